// The server's memory while 32 guests ask at once for the slide of a different picture just under
// "MaxImagePixels" (a 10,000 x 9,999 PNG with alpha, 400 MB decoded, and a JPEG of the same size):
// the peak resident size and what is still resident once every slide is answered, against the
// size before.
#include "BenchServer.h"
#include "support/BenchReport.h"

#include <Poco/Checksum.h>
#include <Poco/DeflatingStream.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

const int REQUESTS = 32;
const int WIDTH = 10000;
const int HEIGHT = 9999;
const double MB = 1024.0 * 1024.0;

std::string bigEndian(std::uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    return out;
}

std::string pngChunk(const std::string& type, const std::string& data) {
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    crc.update(type);
    crc.update(data);
    return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc.checksum());
}

// A w x h PNG with alpha of vertical colour bands: the first row is written out, every other
// row repeats it ("up" filter over zeros), so the file stays small however many pixels it has.
std::string bandedPng(int w, int h) {
    std::ostringstream packed;
    {
        Poco::DeflatingOutputStream deflate(packed, Poco::DeflatingStreamBuf::STREAM_ZLIB, 9);
        std::string row(1 + 4 * static_cast<std::size_t>(w), '\0');
        for (int x = 0; x < w; ++x) {
            row[1 + 4 * x] = static_cast<char>(x * 255 / w);
            row[2 + 4 * x] = static_cast<char>(255 - x * 255 / w);
            row[3 + 4 * x] = static_cast<char>((x / 50) % 2 ? 200 : 40);
            row[4 + 4 * x] = static_cast<char>(x % 3 ? 255 : 128);
        }
        deflate.write(row.data(), static_cast<std::streamsize>(row.size()));
        const std::string same = std::string(1, '\x02') + std::string(4 * static_cast<std::size_t>(w), '\0');
        for (int y = 1; y < h; ++y) deflate.write(same.data(), static_cast<std::streamsize>(same.size()));
        deflate.close();
    }
    const std::string header = bigEndian(static_cast<std::uint32_t>(w)) + bigEndian(static_cast<std::uint32_t>(h)) +
                               std::string("\x08\x06\0\0\0", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", packed.str()) + pngChunk("IEND", "");
}

// A w x h JPEG of smooth gradients, quick to make at any size.
std::string gradientJpeg(int w, int h) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    const int stride = gdk_pixbuf_get_rowstride(p);
    guchar* pixels = gdk_pixbuf_get_pixels(p);
    for (int y = 0; y < h; ++y) {
        guchar* px = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < w; ++x, px += 3) {
            px[0] = static_cast<guchar>(x * 255 / w);
            px[1] = static_cast<guchar>(y * 255 / h);
            px[2] = static_cast<guchar>(((x / 64 + y / 64) % 2) ? 180 : 60);
        }
    }
    return Bench::takeJpeg(p, "85");
}

// A field of /proc/<pid>/status in bytes.
double statusBytes(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stod(line.substr(field.size() + 1)) * 1024;
    return -1;
}

bool resetPeak(int pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.close();
    return static_cast<bool>(clear);
}

int fetch(int port, const std::string& target, std::string& body) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    session.setTimeout(Poco::Timespan(600, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPBasicCredentials("ann", Bench::GUEST_PASSWORD).authenticate(request);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Poco::StreamCopier::copyToString(in, body);
    return response.getStatus();
}

// Every request sent at once; false when one is not answered with a slide.
bool burst(int port, const std::vector<std::string>& targets, double& seconds) {
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::atomic<int> slides{0};
    std::vector<std::thread> clients;
    for (const std::string& target : targets)
        clients.emplace_back([&, target] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return started; });
            }
            std::string body;
            try {
                if (fetch(port, target, body) == 200 && body.compare(0, 2, "\xFF\xD8") == 0) ++slides;
            } catch (Poco::Exception& e) {
                std::cerr << target << ": " << e.displayText() << std::endl;
            }
        });
    const double begun = Bench::seconds();
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread& client : clients) client.join();
    seconds = Bench::seconds() - begun;
    return slides == static_cast<int>(targets.size());
}

// One burst of slides of the named copies; false when it could not be measured.
bool measure(Bench::Server& server, const std::string& label, const std::string& bytes, const std::string& extension) {
    const std::string original = server.file("original." + extension);
    Bench::writeBytes(original, bytes);
    std::vector<std::string> targets;
    for (int i = 0; i < REQUESTS; ++i) {
        // Links of one file under names of their own: each name is a picture of its own to the cache.
        const std::string name = label + std::to_string(100 + i) + "." + extension;
        if (::link(original.c_str(), (server.folder() + "/" + name).c_str()) != 0) {
            std::cerr << "cannot link " << name << std::endl;
            return false;
        }
        targets.push_back("/app/fenwyk/share/Album/" + name + "?viewsize=1");
    }

    const int pid = server.pid();
    const double before = statusBytes(pid, "VmRSS");
    if (!resetPeak(pid)) {
        std::cerr << "cannot reset the server's peak resident size" << std::endl;
        return false;
    }
    double seconds = 0;
    const bool whole = burst(server.port(), targets, seconds);
    const double peak = statusBytes(pid, "VmHWM");
    Poco::Thread::sleep(1000);
    const double after = statusBytes(pid, "VmRSS");
    if (!whole) std::cerr << "not every slide was answered" << std::endl;

    const std::string what = std::to_string(REQUESTS) + " slides of " + std::to_string(WIDTH) + " x " + std::to_string(HEIGHT) + " " +
                             label + "s at once";
    const std::string reference = "RSS before " + Bench::number(before / MB) + " MB";
    Bench::Report::get().limit("image_memory", what + ": peak RSS", peak / MB, "MB", 1536, reference);
    Bench::Report::get().limit("image_memory", what + ": RSS kept after them", (after - before) / MB, "MB", 100, reference);
    Bench::Report::get().info("image_memory", what + ": time for all", seconds, "s");
    return whole;
}

} // namespace

int main() {
    std::cout << "Making the pictures..." << std::flush;
    const std::string png = bandedPng(WIDTH, HEIGHT);
    const std::string jpeg = gradientJpeg(WIDTH, HEIGHT);
    std::cout << " PNG " << png.size() / 1024 << " KB, JPEG " << jpeg.size() / 1024 << " KB" << std::endl;

    // Long enough that every slide is answered, however long the last one waits.
    Bench::Server server(1, 1, "", {{"ReplyTimeoutMs", "600000"}});
    // Loaders and the cache opened once before the size is taken.
    Bench::writeBytes(server.folder() + "/warm.jpg", Bench::photoJpeg(1200, 900, 1));
    std::string body;
    if (fetch(server.port(), "/app/fenwyk/share/Album/warm.jpg?viewsize=1", body) != 200) {
        std::cerr << "no slide of a small picture" << std::endl;
        return 1;
    }
    bool ok = measure(server, "png", png, "png");
    ok = measure(server, "jpeg", jpeg, "jpg") && ok;
    if (!ok) return 1;
    return Bench::Report::get().exitStatus();
}
