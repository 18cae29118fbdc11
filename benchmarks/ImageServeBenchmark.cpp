// A guest's cached thumbnail through the share page's thumbnail address of a private share,
// with the guest's login, against nginx serving the same bytes as a file (sendfile on): both
// under wrk on 16 kept-alive connections, the two sides alternated in rounds; and the server's
// own ceiling, a small resource of the share plug-in, for the record. The server's CPU time per
// request is printed beside its rates.
#include "BenchServer.h"
#include "support/BenchReport.h"
#include "support/KeepAliveClient.h"
#include "support/ProcessCpu.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

const int ROUNDS = 3;
const int ROUND_SECONDS = 5;
const std::string BENCHMARK = "image_serve_benchmark";

// Requests per second that wrk reached; 0 when it could not run or an answer was not 2xx.
double wrk(const std::string& url, const std::string& authorization = "") {
    return Bench::wrkRate({"-t4", "-c16", "-d" + std::to_string(ROUND_SECONDS) + "s", url}, authorization);
}

struct Round {
    double rate = 0;
    double cpuMicros = 0; // the server's CPU time per request
};

Round serverRound(int pid, const std::string& url, const std::string& authorization = "") {
    Round round;
    const double before = Bench::cpuSeconds(pid);
    round.rate = wrk(url, authorization);
    const double used = Bench::cpuSeconds(pid) - before;
    if (round.rate > 0) round.cpuMicros = used * 1e6 / (round.rate * ROUND_SECONDS);
    return round;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return (values[values.size() / 2] + values[(values.size() - 1) / 2]) / 2;
}

} // namespace

int main() {
    Bench::Server server(0, 1);
    Bench::writeBytes(server.folder() + "/photo.jpg", Bench::photoJpeg(4000, 3000, 7));

    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string target = "/app/fenwyk/share/Album/photo.jpg?thumbsize=1";
    const std::string authorization = "Basic " + Bench::basicCredentials("ann", Bench::GUEST_PASSWORD);
    // The first answer renders the thumbnail into the cache; every later one is a hit.
    const TestSupport::Reply first = server.guest(target);
    if (first.status != 200 || first.header("Content-Type") != "image/jpeg") {
        std::cerr << "no thumbnail: " << first.status << " " << first.body << std::endl;
        return 1;
    }

    TestSupport::TempDir web;
    Bench::writeBytes(web.file("thumb.jpg"), first.body);
    Bench::Nginx nginx(web.path(), "image/jpeg jpg;");
    if (!nginx.running()) {
        std::cerr << "nginx did not answer; are nginx and wrk installed (scripts/benchmark.sh)?" << std::endl;
        return 1;
    }

    std::vector<double> ours;
    std::vector<double> oursCpu;
    std::vector<double> reference;
    for (int round = 0; round < ROUNDS; ++round) {
        const Round thumb = serverRound(server.pid(), base + target, authorization);
        ours.push_back(thumb.rate);
        oursCpu.push_back(thumb.cpuMicros);
        reference.push_back(wrk(nginx.url("/thumb.jpg")));
        std::cout << "round " << round + 1 << ": server " << ours.back() << " requests/s (" << thumb.cpuMicros
                  << " us of CPU each), nginx " << reference.back() << " requests/s" << std::endl;
    }
    const Round css = serverRound(server.pid(), base + "/app/fenwyk/fenwyk.css");
    std::cout << "fenwyk.css: " << css.rate << " requests/s (" << css.cpuMicros << " us of CPU each)" << std::endl;
    const double oursRate = median(ours);
    const double nginxRate = median(reference);
    if (nginxRate == 0) {
        std::cerr << "nginx did not answer under wrk" << std::endl;
        return 1;
    }
    Bench::Report& report = Bench::Report::get();
    report.ratio(BENCHMARK, "cached 128-pixel thumbnail of a private share, guest login, 16 kept-alive connections", oursRate,
                 "req/s", "nginx, same bytes", nginxRate, oursRate / nginxRate, 0.1);
    report.info(BENCHMARK, "fenwyk.css from the server (its own ceiling)", css.rate, "req/s", "nginx thumbnail", css.rate / nginxRate);
    report.info(BENCHMARK, "server CPU per cached thumbnail", median(oursCpu), "us",
                "fenwyk.css " + Bench::number(css.cpuMicros) + " us");
    return report.exitStatus();
}
