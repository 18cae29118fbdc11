#pragma once

// What the picture benchmarks share: the real server program on a temp profile with the share
// plug-in, an owner, a guest and one private share of a folder; and photo-like pictures.

#include "MorvathdProcess.h"
#include "support/TempDir.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/RegularExpression.h>
#include <Poco/URI.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Bench {

const std::string OWNER_PASSWORD = "bench owner";
const std::string GUEST_PASSWORD = "bench guest";

inline double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline std::string encoded(const std::string& text) {
    std::string out;
    Poco::URI::encode(text, "&=+#;?%", out);
    return out;
}

inline std::string firstMatch(const std::string& pattern, const std::string& text) {
    Poco::RegularExpression re(pattern);
    std::vector<std::string> match;
    return re.split(text, match) == 2 ? match[1] : "";
}

// Requests per second that wrk reached with these arguments, the URL last, and the request
// header field given; 0 when it could not run or an answer was not 2xx (its report goes to stderr).
inline double wrkRate(std::vector<std::string> args, const std::string& authorization = "") {
    if (!authorization.empty()) args.insert(args.begin(), {"-H", "Authorization: " + authorization});
    Poco::Pipe out;
    Poco::ProcessHandle process = Poco::Process::launch("wrk", args, nullptr, &out, &out);
    Poco::PipeInputStream text(out);
    std::string report;
    Poco::StreamCopier::copyToString(text, report);
    process.wait();
    if (report.find("Non-2xx") != std::string::npos || report.find("Socket errors") != std::string::npos) {
        std::cerr << report;
        return 0;
    }
    const std::string rate = firstMatch("Requests/sec:\\s*([0-9.]+)", report);
    return rate.empty() ? 0 : std::stod(rate);
}

// The picture as a JPEG of that quality; the picture is let go.
inline std::string takeJpeg(GdkPixbuf* p, const char* quality) {
    gchar* bytes = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(p, &bytes, &size, "jpeg", nullptr, "quality", quality, nullptr);
    std::string out(bytes, size);
    g_free(bytes);
    g_object_unref(p);
    return out;
}

// A w x h JPEG with the detail of a photo: gradients, shapes and sensor-like noise.
inline std::string photoJpeg(int w, int h, unsigned seed) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    const int stride = gdk_pixbuf_get_rowstride(p);
    guchar* pixels = gdk_pixbuf_get_pixels(p);
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>((state >> 24) % 29) - 14;
            const double wave = 40 * std::sin(x / 37.0 + seed) * std::cos(y / 53.0);
            guchar* px = pixels + y * stride + x * 3;
            const int base[3] = {60 + 120 * x / w, 90 + 100 * y / h, 160 - 80 * (x + y) / (w + h)};
            for (int c = 0; c < 3; ++c) {
                const int v = base[c] + static_cast<int>(wave) * (c + 1) / 3 + noise;
                px[c] = static_cast<guchar>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    return takeJpeg(p, "92");
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A free loopback port, for a reference server of the benchmark's own.
inline int freePort() {
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const int port = socket.address().port();
    socket.close();
    return port;
}

inline bool answers(int port) {
    try {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
        return true;
    } catch (Poco::Exception&) {
        return false;
    }
}

// nginx serving a folder from files (sendfile on) on a free port, with a configuration of its
// own in a temp folder; stopped when it goes.
class Nginx {
public:
    // types: the body of its "types" block, such as "image/jpeg jpg;"; server: more directives
    // of its server block, such as "autoindex on;".
    Nginx(const std::string& root, const std::string& types, const std::string& server = "") : m_port(freePort()) {
        Poco::File(m_dir.file("logs")).createDirectories();
        std::ofstream conf(m_dir.file("nginx.conf"));
        conf << "daemon off; worker_processes auto; pid " << m_dir.file("nginx.pid") << "; error_log " << m_dir.file("logs/error.log")
             << "; user root;\nevents { worker_connections 1024; }\n"
             << "http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 1000000;"
             << " client_body_temp_path " << m_dir.path() << "; proxy_temp_path " << m_dir.path() << "; fastcgi_temp_path "
             << m_dir.path() << "; uwsgi_temp_path " << m_dir.path() << "; scgi_temp_path " << m_dir.path() << ";\n"
             << "  types { " << types << " }\n"
             << "  server { listen 127.0.0.1:" << m_port << "; root " << root << "; " << server << " } }\n";
        conf.close();
        m_process.reset(new Poco::ProcessHandle(Poco::Process::launch("nginx", {"-p", m_dir.path(), "-c", m_dir.file("nginx.conf")})));
        for (int i = 0; i < 200 && !answers(m_port); ++i) Poco::Thread::sleep(20);
    }
    ~Nginx() {
        // A master killed outright leaves its workers serving; asked to quit, it ends them.
        Poco::Process::requestTermination(m_process->id());
        m_process->wait();
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool running() const { return answers(m_port); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    TestSupport::TempDir m_dir;
    int m_port;
    std::unique_ptr<Poco::ProcessHandle> m_process;
};

// The server with a guest "ann" on the private share "Album" of folder(), at the share's codes.
class Server {
public:
    // extraPlugins: more plug-in folders to load beside the share plug-in's; settings: more of
    // the profile's settings.
    Server(int viewSize, int thumbSize, const std::string& extraPlugins = "",
           const std::map<std::string, std::string>& extraSettings = {}) {
        m_profile = m_dir.file("profile");
        m_folder = m_dir.file("album");
        Poco::File(m_folder).createDirectories();
        if (TestSupport::runMorvathd({"--profile", m_profile, "set-password"}, OWNER_PASSWORD + "\n") != 0)
            throw std::runtime_error("cannot set the owner's password");
        std::string added;
        TestSupport::runMorvathd({"--profile", m_profile, "add-guest", "ann"}, GUEST_PASSWORD + "\n", &added);
        m_guestId = firstMatch("with id ([0-9]+)", added);
        const std::string file = Poco::Path(Poco::Path::forDirectory(m_profile), "profile.properties").toString();
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration(file));
        settings->setString("HttpPort", "0");
        settings->setString("AllowedRoots", m_dir.path());
        settings->setString("MaxNetworkConnections", "64");
        for (const auto& setting : extraSettings) settings->setString(setting.first, setting.second);
        settings->save(file);
        const std::string plugins = std::string(FENWYK_PLUGIN_DIR) + (extraPlugins.empty() ? "" : ";" + extraPlugins);
        m_server.start({"--profile", m_profile, "--plugins", plugins});
        if (m_server.port() == 0) throw std::runtime_error("the server did not start");
        const TestSupport::Reply share =
            owner("/app/fenwyk/addshare", "sharelocation=" + encoded(m_folder) + "&sharename=Album&viewsize=" +
                                              std::to_string(viewSize) + "&thumbsize=" + std::to_string(thumbSize));
        m_shareId = firstMatch("<shareid>([0-9]+)</shareid>", share.body);
        owner("/app/fenwyk/addusertoshare?shareid=" + m_shareId + "&userid=" + m_guestId);
    }

    // Lets the guest write into the share as well.
    void letGuestWrite() {
        owner("/app/fenwyk/setuseraccessforshare?shareid=" + m_shareId + "&userid=" + m_guestId + "&write=1");
    }

    TestSupport::Reply owner(const std::string& target, const std::string& body = "") {
        TestSupport::Request request;
        if (body.empty())
            request.get(target);
        else
            request.post(target, body);
        return m_server.send(request.as("owner", OWNER_PASSWORD));
    }
    TestSupport::Reply guest(const std::string& target) {
        return m_server.send(TestSupport::Request().get(target).as("ann", GUEST_PASSWORD));
    }

    const std::string& folder() const { return m_folder; }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    const std::string& profile() const { return m_profile; }
    int port() const { return m_server.port(); }
    int pid() const { return m_server.pid(); }
    int stop() { return m_server.stop(); }

private:
    TestSupport::TempDir m_dir;
    std::string m_profile;
    std::string m_folder;
    std::string m_guestId;
    std::string m_shareId;
    TestSupport::MorvathdServer m_server;
};

} // namespace Bench
