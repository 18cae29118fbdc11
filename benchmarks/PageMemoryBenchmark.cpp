// The server's memory around big answers, each case on a server of its own:
// - resident after 16 list pages of a folder of 100,000 files, asked for 8 at a time by a guest;
// - at its peak while 64 strangers ask at once for the list page of a public folder of 50,000;
// - at its peak during 100 downloads at once of a 64 MiB file.
#include "BenchServer.h"
#include "support/BenchReport.h"
#include "support/KeepAliveClient.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const BENCH = "page_memory_benchmark";

// A line of /proc/<pid>/status, in MB.
double statusMB(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
    return 0;
}

// Asks for the target and reads the answer through, keeping none of it; the status.
int fetch(int port, const std::string& target, const std::string& authorization) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    session.setTimeout(Poco::Timespan(300, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!authorization.empty()) request.set("Authorization", authorization);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Poco::NullOutputStream sink;
    Poco::StreamCopier::copyStream(in, sink);
    return response.getStatus();
}

// Runs clients threads, each asking for the target the given number of times in a row, and
// samples the server's resident memory meanwhile; the largest sample.
double runClients(int pid, int clients, int each, const std::function<int()>& ask) {
    std::atomic<int> failed{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                try {
                    if (ask() != 200) ++failed;
                } catch (std::exception&) {
                    ++failed;
                }
            }
            ++done;
        });
    double most = 0;
    while (done < clients) {
        most = std::max(most, statusMB(pid, "VmRSS"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (std::thread& thread : threads) thread.join();
    if (failed > 0) throw std::runtime_error(std::to_string(failed.load()) + " answer(s) failed");
    return most;
}

void makeFiles(const std::string& folder, int count) {
    Poco::File(folder).createDirectories();
    for (int i = 0; i < count; ++i) std::ofstream(folder + "/file number " + std::to_string(i) + " <&>.txt") << i;
}

} // namespace

int main() {
    Bench::Report& report = Bench::Report::get();
    const std::string guest = "Basic " + Bench::basicCredentials("ann", Bench::GUEST_PASSWORD);
    try {
        {
            Bench::Server server(0, 1);
            makeFiles(server.folder() + "/big", 100000);
            const int pid = server.pid();
            const double before = statusMB(pid, "VmRSS");
            runClients(pid, 8, 2, [&] { return fetch(server.port(), "/app/fenwyk/share/Album/big/", guest); });
            // The last answer is read; what it took is given back by now.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            report.info(BENCH, "resident before the list pages", before, "MB");
            report.info(BENCH, "peak during 16 list pages of 100,000 files, 8 at a time", statusMB(pid, "VmHWM"), "MB");
            report.limit(BENCH, "resident after 16 list pages of 100,000 files, 8 at a time", statusMB(pid, "VmRSS"), "MB", 150);
        }
        {
            Bench::Server server(0, 1);
            makeFiles(server.folder() + "/public", 50000);
            const TestSupport::Reply added =
                server.owner("/app/fenwyk/addshare", "sharelocation=" + Bench::encoded(server.folder() + "/public") + "&sharename=Open");
            const std::string id = Bench::firstMatch("<shareid>([0-9]+)</shareid>", added.body);
            server.owner("/app/fenwyk/setallowpublicaccess?shareid=" + id + "&allowpublicaccess=1");
            if (fetch(server.port(), "/app/fenwyk/share/Open/", "") != 200) throw std::runtime_error("the public share does not answer");
            const int pid = server.pid();
            runClients(pid, 64, 1, [&] { return fetch(server.port(), "/app/fenwyk/share/Open/", ""); });
            report.limit(BENCH, "peak while 64 strangers ask for the list page of 50,000 files", statusMB(pid, "VmHWM"), "MB", 300);
        }
        {
            Bench::Server server(0, 1, "", {{"MaxNetworkConnections", "256"}});
            {
                std::ofstream out(server.folder() + "/big.bin", std::ios::binary);
                const std::string block(1 << 20, 'x');
                for (int i = 0; i < 64; ++i) out << block;
            }
            const int pid = server.pid();
            const double most = runClients(pid, 100, 1, [&] { return fetch(server.port(), "/app/fenwyk/share/Album/big.bin", guest); });
            report.limit(BENCH, "resident during 100 downloads at once of 64 MiB", most, "MB", 100);
        }
    } catch (std::exception& e) {
        std::cerr << BENCH << ": " << e.what() << std::endl;
        return 2;
    }
    return report.exitStatus();
}
