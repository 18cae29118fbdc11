// What a new connection costs the server: one client asking for the share plug-in's style sheet
// on a new connection for every request (each one from this machine, so the server looks up
// who owns it), against one client asking on one kept-alive connection, from the same morvathd
// in alternated rounds.
#include "BenchServer.h"
#include "support/BenchReport.h"
#include "support/KeepAliveClient.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

const int ROUNDS = 3;
const double SECONDS = 3.0;

} // namespace

int main() {
    try {
        Bench::Server server(0, 1);
        const std::string target = "/app/fenwyk/fenwyk.css";
        const std::string keptAlive = Bench::getRequest(target);
        // The server closes after the answer; the client connects anew for the next request.
        const std::string closing = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (Bench::requestsPerSecond(server.port(), closing, 1, 0.2) <= 0) {
            std::cerr << "connect_benchmark: the server does not answer " << target << std::endl;
            return 1;
        }
        double fresh = 0;
        double kept = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            const double freshRound = Bench::requestsPerSecond(server.port(), closing, 1, SECONDS);
            const double keptRound = Bench::requestsPerSecond(server.port(), keptAlive, 1, SECONDS);
            std::printf("round %d: a new connection each %8.0f requests/s, one kept-alive connection %8.0f requests/s\n",
                        round + 1, freshRound, keptRound);
            std::fflush(stdout);
            fresh = std::max(fresh, freshRound);
            kept = std::max(kept, keptRound);
        }
        Bench::Report::get().ratio("connect", "fenwyk.css, one client, a new connection per request", fresh, "requests/s",
                                   "one kept-alive connection", kept, kept > 0 ? fresh / kept : 0, 0.25);
    } catch (std::exception& e) {
        std::cerr << "connect_benchmark: " << e.what() << std::endl;
        return 1;
    }
    return Bench::Report::get().exitStatus();
}
