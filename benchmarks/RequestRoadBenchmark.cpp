// How close the request road comes to a bare Poco HTTP server: the share plug-in's style sheet
// and the owner's "getstatus", through morvathd with the real share plug-in, against a bare
// Poco HTTPServer in a process of its own that answers the same bytes, at 1, 10 and 100
// keep-alive clients. Prints requests per second of each and their ratio (goal: 0.5 or more),
// and each server's CPU time per request.
#include "support/BarePocoServer.h"
#include "support/KeepAliveClient.h"

#include "platform/morvathd/MorvathdProcess.h"

#include <Poco/Base64Encoder.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string OWNER_PASSWORD = "bench horse";
const int MAX_THREADS = 128; // room for every client's connection on both servers
// Each figure is the best of a few short runs, the two servers taking turns, so that a moment of
// load elsewhere on the machine weighs on neither alone.
const int ROUNDS = 3;
const double SECONDS = 1.0;

std::string base64(const std::string& text) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder << text;
    encoder.close();
    return out.str();
}

// morvathd with a fresh profile, the owner's password set and the share plug-in loaded.
class Morvathd {
public:
    Morvathd() {
        Poco::File(m_profile.path()).createDirectories();
        std::string said;
        if (TestSupport::runMorvathd({"--profile", m_profile.path(), "set-password"}, OWNER_PASSWORD + "\n", &said) != 0)
            throw std::runtime_error("morvathd set-password failed: " + said);
        const std::string file = Poco::Path(Poco::Path::forDirectory(m_profile.path()), "profile.properties").toString();
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration(file));
        settings->setString("HttpPort", "0");
        settings->setString("MaxNetworkConnections", std::to_string(MAX_THREADS));
        settings->save(file);
        const std::string line = m_server.start({"--profile", m_profile.path(), "--plugins", FENWYK_PLUGIN_DIR});
        if (m_server.port() == 0) throw std::runtime_error("morvathd did not start: " + line);
    }

    int port() const { return m_server.port(); }
    int pid() const { return m_server.pid(); }

private:
    Poco::TemporaryFile m_profile;
    TestSupport::MorvathdServer m_server;
};

struct Target {
    const char* name;
    std::string path;
    std::string request;
};

// What morvathd answers, to be answered the same by the bare server.
Bench::BareAnswer answerOf(int port, const Target& target) {
    Bench::KeepAliveClient client(port);
    Bench::BareAnswer answer;
    std::string head;
    if (!client.exchange(target.request, &answer.body, &head)) throw std::runtime_error(std::string("no answer to ") + target.name);
    answer.contentType = Bench::KeepAliveClient::headerValue(head, "Content-Type");
    answer.cacheControl = Bench::KeepAliveClient::headerValue(head, "Cache-Control");
    return answer;
}

// CPU seconds a process has used so far, all its threads.
double cpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Figures {
    double rate = 0;
    double cpuMicros = 0; // the server's CPU time per request
};

// The best of ROUNDS runs.
Figures measure(int port, int pid, const std::string& request, int clients, Figures best) {
    double cpu = 0;
    const double rate = Bench::requestsPerSecond(port, request, clients, SECONDS, [&](bool ending) {
        cpu = ending ? cpuSeconds(pid) - cpu : cpuSeconds(pid);
    });
    if (rate > best.rate) {
        best.rate = rate;
        best.cpuMicros = rate > 0 ? cpu * 1e6 / (rate * SECONDS) : 0;
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (Bench::serveBarePocoIfAsked(argc, argv)) return 0;
    try {
        Morvathd road;
        const std::string owner = base64("owner:" + OWNER_PASSWORD);
        const std::vector<Target> targets = {
            {"fenwyk.css", "/app/fenwyk/fenwyk.css", Bench::getRequest("/app/fenwyk/fenwyk.css")},
            {"getstatus (owner)", "/app/fenwyk/getstatus", Bench::getRequest("/app/fenwyk/getstatus", owner)},
        };
        Bench::BareAnswers answers;
        for (const Target& target : targets) answers[target.path] = answerOf(road.port(), target);
        Bench::BareServerProcess bare(answers, MAX_THREADS);

        std::printf("%-20s %8s %14s %14s %8s %16s %16s\n", "request", "clients", "morvathd r/s", "bare Poco r/s", "ratio",
                    "morvathd cpu/req", "bare cpu/req");
        for (const Target& target : targets) {
            for (int clients : {1, 10, 100}) {
                Figures roadBest;
                Figures bareBest;
                for (int round = 0; round < ROUNDS; ++round) {
                    roadBest = measure(road.port(), road.pid(), target.request, clients, roadBest);
                    bareBest = measure(bare.port(), bare.pid(), target.request, clients, bareBest);
                }
                std::printf("%-20s %8d %14.0f %14.0f %7.2fx %13.1f us %13.1f us\n", target.name, clients, roadBest.rate,
                            bareBest.rate, bareBest.rate > 0 ? roadBest.rate / bareBest.rate : 0.0, roadBest.cpuMicros,
                            bareBest.cpuMicros);
                std::fflush(stdout);
            }
        }
    } catch (std::exception& e) {
        std::cerr << "request_road_benchmark: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
