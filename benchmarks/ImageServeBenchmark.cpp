// A guest's cached thumbnail from the server against nginx serving the same bytes as a file
// (sendfile on), both under wrk with 16 keep-alive connections for 10 s; and the server's own
// ceiling, a small resource of the share plug-in.
#include "BenchServer.h"

#include "platform/morvath/ServerTestSupport.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <iostream>
#include <sstream>

namespace {

// Requests per second that wrk reached; 0 when it could not run.
double wrk(const std::string& url, const std::string& authorization = "") {
    std::vector<std::string> args = {"-t4", "-c16", "-d10s", url};
    if (!authorization.empty()) {
        args.insert(args.begin(), "Authorization: " + authorization);
        args.insert(args.begin(), "-H");
    }
    Poco::Pipe out;
    Poco::ProcessHandle process = Poco::Process::launch("wrk", args, nullptr, &out, &out);
    Poco::PipeInputStream text(out);
    std::string report;
    Poco::StreamCopier::copyToString(text, report);
    process.wait();
    if (report.find("Non-2xx") != std::string::npos) std::cerr << report;
    const std::string rate = Bench::firstMatch("Requests/sec:\\s*([0-9.]+)", report);
    return rate.empty() ? 0 : std::stod(rate);
}

std::string basic(const std::string& user, const std::string& password) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << user << ":" << password;
    encoder.close();
    return "Basic " + out.str();
}

} // namespace

int main() {
    TestSupport::TempDir plugins;
    const std::string probe = TestSupport::makeProbeFolder(plugins.path(), "probe");
    Bench::Server server(0, 1, probe);
    const std::string photo = server.folder() + "/photo.jpg";
    Bench::writeBytes(photo, Bench::photoJpeg(4000, 3000, 7));

    // The guest's road through the share plug-in when it forwards pictures; else the same road
    // length through the probe plug-in's stamped forward to the core.
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    std::string target = "/app/fenwyk/getfsthumbimage?name=" + Bench::encoded(photo);
    std::string authorization = basic("ann", Bench::GUEST_PASSWORD);
    TestSupport::Reply first = server.guest(target);
    if (first.header("Content-Type") != "image/jpeg") {
        std::cout << "(the share plug-in does not forward a guest's pictures yet: measuring the same road through "
                     "the probe plug-in's stamped forward)"
                  << std::endl;
        target = "/app/probe/touser/getfsthumbimage?name=" + Bench::encoded(photo) + "&stamp=1";
        authorization.clear();
        first = TestSupport::get(server.port(), target);
    }
    if (first.header("Content-Type") != "image/jpeg") {
        std::cerr << "no thumbnail: " << first.status << " " << first.body << std::endl;
        return 1;
    }

    TestSupport::TempDir web;
    Bench::writeBytes(web.file("thumb.jpg"), first.body);
    Bench::Nginx nginx(web.path(), "image/jpeg jpg;");

    const double ours = wrk(base + target, authorization);
    const double file = wrk(nginx.url("/thumb.jpg"));
    const double css = wrk(base + "/app/fenwyk/fenwyk.css");
    if (file == 0) {
        std::cerr << "nginx did not answer; are nginx and wrk installed (scripts/benchmark.sh)?" << std::endl;
        return 1;
    }
    std::cout << "cached thumbnail (" << first.body.size() << " bytes) from the server: " << ours << " requests/s\n"
              << "the same bytes from nginx (sendfile on):          " << file << " requests/s\n"
              << "ratio: " << ours / file << "x nginx (goal >= 0.3x)\n"
              << "fenwyk.css from the server (its own ceiling):     " << css << " requests/s, " << css / file << "x nginx"
              << std::endl;
    return 0;
}
