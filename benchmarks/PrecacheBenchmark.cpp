// The pre-cache job through the server against vipsthumbnail making the same two sizes of the
// same photos (quality 85, metadata stripped), in images per second (goal: at least half of
// vipsthumbnail's rate). The owner starts and polls the job on one kept-alive connection.
#include "BenchServer.h"
#include "support/BenchReport.h"
#include "support/KeepAliveClient.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <iostream>

namespace {

// Both rates count photos, not files written: each photo yields a thumbnail and a slide but adds
// one to the figure. The polling loop also waits for exactly this number.
const int PHOTOS = 40;

// Sends the child's output and errors into one pipe and reads it to the end before waiting.
// Waiting first could hang, since a child that fills the pipe stops until someone reads. The text
// is dropped; the exit code is the result.
int run(const std::vector<std::string>& args) {
    Poco::Pipe out;
    Poco::ProcessHandle process = Poco::Process::launch("vipsthumbnail", args, nullptr, &out, &out);
    Poco::PipeInputStream text(out);
    std::string ignored;
    Poco::StreamCopier::copyToString(text, ignored);
    return process.wait();
}

} // namespace

int main() {
    Bench::Server server(0, 1);
    std::cout << "Making " << PHOTOS << " photo-like 12 MP JPEGs..." << std::flush;
    std::vector<std::string> files;
    long long bytes = 0;
    for (int i = 0; i < PHOTOS; ++i) {
        const std::string photo = Bench::photoJpeg(4000, 3000, static_cast<unsigned>(i));
        bytes += static_cast<long long>(photo.size());
        // Counting from 100 keeps the names equally long, photo100.jpg to photo139.jpg.
        files.push_back(server.folder() + "/photo" + std::to_string(100 + i) + ".jpg");
        Bench::writeBytes(files.back(), photo);
    }
    std::cout << " " << bytes / PHOTOS / 1024 << " KB each" << std::endl;

    server.owner("/app/fenwyk/clearcache");
    Bench::KeepAliveClient owner(server.port());
    const std::string authorization = Bench::basicCredentials("owner", Bench::OWNER_PASSWORD);
    // The clock starts before the request, so starting the job is part of the measured time.
    const double started = Bench::seconds();
    if (!owner.exchange(Bench::getRequest("/app/fenwyk/startcaching?sharename=Album", authorization))) {
        std::cerr << "the pre-cache job did not start" << std::endl;
        return 1;
    }
    // The status starts empty and cannot match, so at least one poll is made. The 20 ms pause
    // limits the load of polling but can show the end that much late: a job of 4 s read as 4.02 s
    // gives 9.95 images/s instead of 10.
    for (std::string status; Bench::firstMatch("<completed>([0-9]+)</completed>", status) != std::to_string(PHOTOS);) {
        Poco::Thread::sleep(20);
        if (!owner.exchange(Bench::getRequest("/app/fenwyk/getcachestatus", authorization), &status)) {
            std::cerr << "no status of the pre-cache job" << std::endl;
            return 1;
        }
    }
    const double ours = PHOTOS / (Bench::seconds() - started);

    TestSupport::TempDir out;
    const double vipsStarted = Bench::seconds();
    for (const char* size : {"128x128", "800x600"}) {
        // vipsthumbnail puts the input's base name for %s. The size in the name keeps the second
        // run from overwriting the first, as in photo100_128x128.jpg.
        std::vector<std::string> args = {"-s", size, "-o", out.path() + "/%s_" + size + ".jpg[Q=85,strip]"};
        args.insert(args.end(), files.begin(), files.end());
        if (run(args) != 0) {
            std::cerr << "vipsthumbnail failed; is libvips-tools installed (scripts/benchmark.sh)?" << std::endl;
            return 1;
        }
    }
    // Covers both runs, one per size, each reading every photo again.
    const double vips = PHOTOS / (Bench::seconds() - vipsStarted);

    std::cout << "pre-cache through the server: " << ours << " images/s (thumbnail 128 x 128 and slide 800 x 600)\n"
              << "vipsthumbnail, same sizes:    " << vips << " images/s" << std::endl;
    // For example, 5 images/s against 8 is a ratio of 0.625, above the goal of 0.5.
    Bench::Report::get().ratio("precache", std::to_string(PHOTOS) + " 12 MP photos, thumbnail and slide", ours, "images/s",
                               "vipsthumbnail", vips, ours / vips, 0.5);
    return Bench::Report::get().exitStatus();
}
