// How close the request road comes to a bare Poco HTTP server: the share plug-in's style sheet
// and the owner's "getstatus", through morvathd with the real share plug-in, against a bare
// Poco HTTPServer in a process of its own that answers the same bytes, at 1, 10 and 100
// keep-alive clients. For "getstatus" the bare server checks the owner's Basic credentials with
// the core's own checker and its cache over the same profile, as morvathd does. Each side runs
// SECONDS a round, the two taking turns, and each figure is the median of ROUNDS rounds: requests
// per second of each and their ratio (goal: 0.5 or more), and each server's CPU time per request.
// Beside them, what the hand-offs the road must take cost on their own: the same bare server
// making each answer through them, with the core's own parts. The answer is made on a thread of
// a delivery pool, under an operation lock for the owner's operation (one at a time, as the
// plug-in's operation table runs it), and the request's thread waits for it through the core's
// reply service, woken once that lock is let go.
#include "support/BarePocoServer.h"
#include "support/BenchReport.h"
#include "support/KeepAliveClient.h"
#include "support/ProcessCpu.h"

#include "common/Constants.h"
#include "common/OperationLock.h"

#include "morvath/http/CredentialChecker.h"
#include "morvath/http/SyncProxyService.h"
#include "morvath/message/DeliveryPool.h"
#include "morvath/message/Message.h"
#include "morvath/message/WakeupDeferral.h"
#include "morvath/util/ProfileManager.h"

#include "platform/morvathd/MorvathdProcess.h"

#include <Poco/Base64Encoder.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string OWNER_PASSWORD = "bench horse";
// Room for every client's connection on both servers, besides the quarter of morvathd's threads
// that only requests with a login take.
const int MAX_THREADS = 160;
// The two servers take turns, long enough each to be read on a busy machine, so that a moment of
// load elsewhere weighs on neither alone.
const int ROUNDS = 3;
const double SECONDS = 3.0;
const double GOAL = 0.5;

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
        // The clients stand for as many visitors, but on loopback they are one peer: the few
        // requests without a login that one peer may have served at once would be theirs alone.
        settings->setString("MaxAnonymousRequestsPerPeer", std::to_string(MAX_THREADS));
        settings->save(file);
        const std::string line = m_server.start({"--profile", m_profile.path(), "--plugins", FENWYK_PLUGIN_DIR});
        if (m_server.port() == 0) throw std::runtime_error("morvathd did not start: " + line);
    }

    int port() const { return m_server.port(); }
    int pid() const { return m_server.pid(); }
    std::string profile() const { return m_profile.path(); }

private:
    Poco::TemporaryFile m_profile;
    TestSupport::MorvathdServer m_server;
};

struct Target {
    const char* name;
    std::string path;
    std::string request;
    bool ownerOnly;
};

// What morvathd answers, to be answered the same by the bare server.
Bench::BareAnswer answerOf(int port, const Target& target) {
    Bench::KeepAliveClient client(port);
    Bench::BareAnswer answer;
    std::string head;
    if (!client.exchange(target.request, &answer.body, &head)) throw std::runtime_error(std::string("no answer to ") + target.name);
    answer.contentType = Bench::KeepAliveClient::headerValue(head, "Content-Type");
    answer.cacheControl = Bench::KeepAliveClient::headerValue(head, "Cache-Control");
    answer.ownerOnly = target.ownerOnly;
    return answer;
}

struct Figures {
    double rate = 0;
    double cpuMicros = 0; // the server's CPU time per request
};

Figures measure(int port, int pid, const std::string& request, int clients) {
    double cpu = 0;
    Figures figures;
    figures.rate = Bench::requestsPerSecond(port, request, clients, SECONDS, [&](bool ending) {
        cpu = ending ? Bench::cpuSeconds(pid) - cpu : Bench::cpuSeconds(pid);
    });
    figures.cpuMicros = figures.rate > 0 ? cpu * 1e6 / (figures.rate * SECONDS) : 0;
    return figures;
}

// The round in the middle by rate.
Figures median(std::vector<Figures> rounds) {
    std::sort(rounds.begin(), rounds.end(), [](const Figures& a, const Figures& b) { return a.rate < b.rate; });
    return rounds[rounds.size() / 2];
}

const char* const HANDOFFS = "handoffs";

// The bare server's process: answers for the owner only with the owner's login, checked by the
// core's checker over morvathd's profile. With HANDOFFS after the profile, each answer is made
// through the road's hand-offs.
int serveBare(int argc, char** argv) {
    if (argc < 3) return 1;
    Nerova::API::ProfileManager::setProfileRootDir(argv[2]);
    const bool handoffs = argc >= 4 && std::strcmp(argv[3], HANDOFFS) == 0;
    Nerova::System::DeliveryPool pool("Deferred");
    Nerova::Util::OperationLock operation;
    Nerova::System::SyncProxyService replies;
    std::atomic<unsigned long long> tokens{0};
    Bench::BareRoute route = [&](bool ownerOnly, const std::function<void()>& make) {
        const std::string token = std::to_string(++tokens);
        replies.expect(token);
        pool.start([&, token, ownerOnly] {
            auto answer = [&] {
                make();
                boost::shared_ptr<Nerova::Data::Message> reply(new Nerova::Data::Message(SVC_SYNC_PROXY_SERVICE, SYNC));
                (*reply)[SYNC_PROXY_SERVICE][SYNC_TOKEN] = Nerova::Data::VariantField(token);
                replies.onMessage(nullptr, reply);
            };
            if (!ownerOnly) {
                answer();
                return;
            }
            Nerova::System::WakeupDeferral deferral(operation.waiters());
            std::lock_guard<Nerova::Util::OperationLock> hold(operation);
            answer();
        });
        replies.wait(token, 60000);
    };
    Nerova::System::CredentialChecker checker;
    Bench::serveBarePocoIfAsked(argc, argv, [&checker](Poco::Net::HTTPServerRequest& request) {
        if (!request.hasCredentials()) return false;
        std::string scheme;
        std::string info;
        request.getCredentials(scheme, info);
        if (Poco::icompare(scheme, "Basic") != 0) return false;
        try {
            const Poco::Net::HTTPBasicCredentials credentials(info);
            return checker.check(credentials.getUsername() + ":" + credentials.getPassword(), request.clientAddress().host().toString())
                       .role >= 100;
        } catch (Poco::Exception&) {
            return false;
        }
    }, handoffs ? route : nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (Bench::askedToServeBarePoco(argc, argv)) return serveBare(argc, argv);
    try {
        Morvathd road;
        const std::string owner = Bench::basicCredentials("owner", OWNER_PASSWORD);
        const std::vector<Target> targets = {
            {"fenwyk.css", "/app/fenwyk/fenwyk.css", Bench::getRequest("/app/fenwyk/fenwyk.css"), false},
            {"getstatus (owner)", "/app/fenwyk/getstatus", Bench::getRequest("/app/fenwyk/getstatus", owner), true},
        };
        Bench::BareAnswers answers;
        for (const Target& target : targets) answers[target.path] = answerOf(road.port(), target);
        Bench::BareServerProcess bare(answers, MAX_THREADS, {road.profile()});
        Bench::BareServerProcess handedOff(answers, MAX_THREADS, {road.profile(), HANDOFFS});

        std::printf("%-20s %8s %14s %14s %8s %16s %16s %15s %8s\n", "request", "clients", "morvathd r/s", "bare Poco r/s",
                    "ratio", "morvathd cpu/req", "bare cpu/req", "handed off r/s", "ratio");
        for (const Target& target : targets) {
            for (int clients : {1, 10, 100}) {
                std::vector<Figures> roadRounds;
                std::vector<Figures> bareRounds;
                std::vector<Figures> handedOffRounds;
                for (int round = 0; round < ROUNDS; ++round) {
                    // Each side goes first in turn.
                    for (int side = 0; side < 3; ++side) {
                        switch ((round + side) % 3) {
                        case 0: roadRounds.push_back(measure(road.port(), road.pid(), target.request, clients)); break;
                        case 1: bareRounds.push_back(measure(bare.port(), bare.pid(), target.request, clients)); break;
                        default: handedOffRounds.push_back(measure(handedOff.port(), handedOff.pid(), target.request, clients)); break;
                        }
                    }
                }
                const Figures roadMedian = median(roadRounds);
                const Figures bareMedian = median(bareRounds);
                const Figures handedOffMedian = median(handedOffRounds);
                const double ratio = bareMedian.rate > 0 ? roadMedian.rate / bareMedian.rate : 0.0;
                const double handedOffRatio = bareMedian.rate > 0 ? handedOffMedian.rate / bareMedian.rate : 0.0;
                std::printf("%-20s %8d %14.0f %14.0f %7.2fx %13.1f us %13.1f us %15.0f %7.2fx\n", target.name, clients,
                            roadMedian.rate, bareMedian.rate, ratio, roadMedian.cpuMicros, bareMedian.cpuMicros,
                            handedOffMedian.rate, handedOffRatio);
                std::fflush(stdout);
                const std::string figure = std::string(target.name) + ", " + std::to_string(clients) + " keep-alive client" +
                                           (clients == 1 ? "" : "s");
                Bench::Report::get().ratio("request_road", figure, roadMedian.rate, "req/s", "bare Poco", bareMedian.rate, ratio, GOAL);
                Bench::Report::get().info("request_road", figure + ", CPU per request", roadMedian.cpuMicros, "us", "bare Poco " +
                                          Bench::number(bareMedian.cpuMicros) + " us");
                Bench::Report::get().info("request_road",
                                          figure + ", bare Poco making each answer through the road's hand-offs" +
                                              (target.ownerOnly ? " and one operation at a time" : ""),
                                          handedOffMedian.rate, "req/s", "bare Poco " + Bench::number(bareMedian.rate) + " req/s",
                                          handedOffRatio);
            }
        }
    } catch (std::exception& e) {
        std::cerr << "request_road_benchmark: " << e.what() << std::endl;
        return 1;
    }
    return Bench::Report::get().exitStatus();
}
