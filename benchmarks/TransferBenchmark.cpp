// File transfer against the tools that do the same with nothing in between, each the median of
// alternated warm rounds in one run:
// - a guest's 1 GiB download from the server against nginx (sendfile on) serving the same file,
//   both fetched by curl;
// - a guest's 1 GiB upload into a share, sent by curl, against dd bs=1M conv=fsync writing the
//   same file into the same folder;
// - a guest's zip of a folder tree just under 1 GiB through the server, started, polled and
//   downloaded on one kept-alive connection, against zip -0 -r -q of the same tree.
#include "BenchServer.h"
#include "support/BenchReport.h"
#include "support/KeepAliveClient.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/Thread.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <sstream>

namespace {

const long long GIB = 1LL << 30;
const int ROUNDS = 5;

// Runs a command to its end; false when it failed.
bool run(const std::string& command, const std::vector<std::string>& args) {
    Poco::Pipe out;
    Poco::ProcessHandle process = Poco::Process::launch(command, args, nullptr, &out, &out);
    Poco::PipeInputStream text(out);
    std::string output;
    Poco::StreamCopier::copyToString(text, output);
    const int code = process.wait();
    if (code != 0) std::cerr << command << " failed (" << code << "): " << output.substr(0, 400) << std::endl;
    return code == 0;
}

void writeRandom(const std::string& path, long long size, unsigned seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint32_t> block(1 << 18);
    std::uint32_t state = seed * 2654435761u + 1;
    for (long long written = 0; written < size;) {
        for (std::uint32_t& word : block) word = state = state * 1664525u + 1013904223u;
        const long long n = std::min<long long>(size - written, static_cast<long long>(block.size() * 4));
        out.write(reinterpret_cast<const char*>(block.data()), n);
        written += n;
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds of each side, alternated after one warm round of each; the medians.
std::pair<double, double> race(const std::function<bool()>& ours, const std::function<bool()>& theirs,
                               const std::function<void()>& between = [] {}) {
    std::vector<double> a;
    std::vector<double> b;
    for (int round = 0; round <= ROUNDS; ++round) {
        double started = Bench::seconds();
        if (!ours()) throw std::runtime_error("the server's side failed");
        const double oursTook = Bench::seconds() - started;
        between();
        started = Bench::seconds();
        if (!theirs()) throw std::runtime_error("the reference failed");
        const double theirsTook = Bench::seconds() - started;
        between();
        if (round == 0) continue;
        a.push_back(oursTook);
        b.push_back(theirsTook);
    }
    return {median(a), median(b)};
}

// A guest's zip of a share folder as its page makes it: start, poll until done, download; false
// when a step failed or the zip came out short.
bool zipThroughServer(Bench::KeepAliveClient& client, const std::string& page, const std::string& login, long long atLeast) {
    std::string answer;
    std::string head;
    if (!client.exchange(Bench::getRequest(page + "?action=zip", login), &answer, &head)) {
        std::cerr << "the zip's start failed: " << head << answer.substr(0, 400) << std::endl;
        return false;
    }
    const std::string key = Bench::firstMatch("<id>([^<]+)</id>", answer);
    if (key.empty()) {
        std::cerr << "no zip job: " << answer << std::endl;
        return false;
    }
    while (answer.find("<done>1</done>") == std::string::npos) {
        Poco::Thread::sleep(20);
        if (!client.exchange(Bench::getRequest(page + "?action=zip&zipid=" + key, login), &answer, &head)) {
            std::cerr << "a poll failed: " << head << std::endl;
            return false;
        }
    }
    if (answer.find("<error></error>") == std::string::npos) {
        std::cerr << "the zip failed: " << answer << std::endl;
        return false;
    }
    long long received = 0;
    if (!client.exchangeInto(Bench::getRequest(page + "?action=download&zipid=" + key, login),
                             [&](const char*, std::size_t n) { received += static_cast<long long>(n); }, &head)) {
        std::cerr << "the download failed: " << head << std::endl;
        return false;
    }
    const bool whole = received > atLeast && std::to_string(received) == Bench::firstMatch("<result>([0-9]+)</result>", answer);
    if (!whole) std::cerr << "the zip came out short: " << received << " bytes for " << answer.substr(answer.size() > 200 ? answer.size() - 200 : 0) << std::endl;
    return whole;
}

void report(const std::string& what, double ours, double theirs, const std::string& reference, double goal) {
    std::cout << what << ": " << GIB / ours / (1 << 20) << " MiB/s against " << GIB / theirs / (1 << 20) << " MiB/s for "
              << reference << "; ratio " << theirs / ours << "x (goal >= " << goal << "x)" << std::endl;
}

} // namespace

int main() {
    try {
        Bench::Server server(0, 1);
        server.letGuestWrite();
        const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
        const std::string guest = "ann:" + Bench::GUEST_PASSWORD;

        // Download.
        const std::string big = server.folder() + "/big.bin";
        std::cout << "Writing 1 GiB files..." << std::endl;
        writeRandom(big, GIB, 1);
        std::string path = "/app/fenwyk/share/Album/big.bin";
        if (server.guest(path + "?action=download").header("Content-Length") != std::to_string(GIB)) {
            std::cout << "(the share pages do not hand out files yet: the guest's download operation instead)" << std::endl;
            path = "/app/fenwyk/downloadfile?filepath=" + Bench::encoded(big);
        }
        Bench::Nginx nginx(server.folder(), "application/octet-stream bin;");
        if (!nginx.running()) throw std::runtime_error("nginx did not start; is it installed (scripts/benchmark.sh)?");
        const auto download = race([&] { return run("curl", {"-sS", "-f", "-o", "/dev/null", "-u", guest, base + path}); },
                                   [&] { return run("curl", {"-sS", "-f", "-o", "/dev/null", nginx.url("/big.bin")}); });
        report("download of 1 GiB", download.first, download.second, "nginx", 0.7);

        // Upload, into the share's folder where dd writes too.
        TestSupport::TempDir source;
        const std::string upload = source.file("up.bin");
        writeRandom(upload, GIB, 2);
        const std::string stored = server.folder() + "/up.bin";
        const std::string copied = server.folder() + "/dd.bin";
        const auto sent = race(
            [&] {
                return run("curl", {"-sS", "-f", "-o", "/dev/null", "-u", guest, "-F", "file=@" + upload,
                                    base + "/app/fenwyk/upload?sharename=Album&dirname=Album"});
            },
            [&] { return run("dd", {"if=" + upload, "of=" + copied, "bs=1M", "conv=fsync", "status=none"}); },
            [&] {
                for (const std::string& file : {stored, copied})
                    if (Poco::File(file).exists()) Poco::File(file).remove();
            });
        report("upload of 1 GiB", sent.first, sent.second, "dd bs=1M conv=fsync", 0.5);
        Poco::File(big).remove();

        // Zip, of a folder of the share, as a guest's page asks for it.
        const std::string tree = server.folder() + "/tree";
        long long total = 0;
        for (int folder = 0; folder < 8; ++folder) {
            const std::string dir = tree + "/folder" + std::to_string(folder) + "/inner";
            Poco::File(dir).createDirectories();
            for (int file = 0; file < 5; ++file, total += 24 << 20) writeRandom(dir + "/big" + std::to_string(file) + ".bin", 24 << 20, 10 + file);
            for (int file = 0; file < 250; ++file, total += 4096)
                writeRandom(dir + "/../small" + std::to_string(file) + ".txt", 4096, static_cast<unsigned>(file));
        }
        TestSupport::TempDir out;
        const std::string reference = out.file("reference.zip");
        Bench::KeepAliveClient client(server.port());
        const std::string login = Bench::basicCredentials("ann", Bench::GUEST_PASSWORD);
        const auto zipped = race([&] { return zipThroughServer(client, "/app/fenwyk/share/Album/tree/", login, total); },
                                 [&] { return run("sh", {"-c", "cd '" + tree + "' && zip -0 -r -q '" + reference + "' ."}); },
                                 [&] {
                                     if (Poco::File(reference).exists()) Poco::File(reference).remove();
                                 });
        const double mib = static_cast<double>(total) / (1 << 20);
        Bench::Report::get().ratio("transfer", "a guest's zip of a " + std::to_string(total >> 20) + " MiB tree (start, poll, download)",
                                   mib / zipped.first, "MiB/s", "zip -0 -r -q", mib / zipped.second, zipped.second / zipped.first, 0.8);
        return Bench::Report::get().exitStatus();
    } catch (std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
