// A logged-in guest's list page of a private share's folder of 10,000 and of 100,000 files from
// the server program, against nginx's autoindex of the same folder: each side under wrk on one
// kept-alive connection, the sides alternated in three rounds, medians reported.
#include "BenchServer.h"
#include "support/BenchReport.h"
#include "support/KeepAliveClient.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const BENCH = "share_page_benchmark";
const int ROUNDS = 3;
const int SIZES[] = {10000, 100000};
// The list page may take at most this many times autoindex's time.
const double GOAL = 1.5;

// Milliseconds per answer that wrk reached on one kept-alive connection; 0 when it failed.
double msPerPage(const std::string& url, const std::string& authorization, int seconds) {
    const double perSecond = Bench::wrkRate({"-t1", "-c1", "-d" + std::to_string(seconds) + "s", url}, authorization);
    return perSecond > 0 ? 1000 / perSecond : 0;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main() {
    try {
        Bench::Server server(0, 1);
        std::map<int, std::string> folders;
        for (int size : SIZES) {
            const std::string name = "files" + std::to_string(size);
            Poco::File(server.folder() + "/" + name).createDirectories();
            for (int i = 0; i < size; ++i)
                std::ofstream(server.folder() + "/" + name + "/file number " + std::to_string(i) + " <&>.txt") << i;
            folders[size] = name;
        }
        Bench::Nginx nginx(server.folder(), "text/html html;", "autoindex on;");
        if (!nginx.running()) throw std::runtime_error("nginx did not start; is it installed (scripts/benchmark.sh)?");

        // Each page lists every file once before anything is timed.
        for (int size : SIZES) {
            const TestSupport::Reply page = server.guest("/app/fenwyk/share/Album/" + folders[size] + "/");
            const std::size_t rows = occurrences(page.body, "?action=download ");
            if (page.status != 200 || rows != static_cast<std::size_t>(size))
                throw std::runtime_error("the list page of " + std::to_string(size) + " files has " + std::to_string(rows) +
                                         " rows, status " + std::to_string(page.status));
        }

        const std::string authorization = "Basic " + Bench::basicCredentials("ann", Bench::GUEST_PASSWORD);
        const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/app/fenwyk/share/Album/";
        std::map<int, std::vector<double>> ours;
        std::map<int, std::vector<double>> reference;
        for (int round = 0; round < ROUNDS; ++round) {
            for (int size : SIZES) {
                const int seconds = size > 10000 ? 5 : 3;
                ours[size].push_back(msPerPage(base + folders[size] + "/", authorization, seconds));
                reference[size].push_back(msPerPage(nginx.url("/" + folders[size] + "/"), "", seconds));
            }
        }

        Bench::Report& report = Bench::Report::get();
        std::map<int, double> oursMs;
        std::map<int, double> referenceMs;
        for (int size : SIZES) {
            oursMs[size] = median(ours[size]);
            referenceMs[size] = median(reference[size]);
            if (oursMs[size] <= 0 || referenceMs[size] <= 0) throw std::runtime_error("wrk failed");
            report.ratio(BENCH, "guest's list page of " + std::to_string(size) + " files", oursMs[size], "ms",
                         "nginx autoindex", referenceMs[size], referenceMs[size] / oursMs[size], 1 / GOAL);
        }
        // Linear: the time per file at 100,000 files no more above that at 10,000 than autoindex's.
        const double growth = (oursMs[100000] / 100000) / (oursMs[10000] / 10000);
        const double referenceGrowth = (referenceMs[100000] / 100000) / (referenceMs[10000] / 10000);
        report.ratio(BENCH, "time per file at 100,000 over at 10,000 files", growth, "x", "nginx autoindex", referenceGrowth,
                     referenceGrowth / growth, 1 / 1.25);
        return report.exitStatus();
    } catch (std::exception& e) {
        std::cerr << BENCH << ": " << e.what() << std::endl;
        return 2;
    }
}
