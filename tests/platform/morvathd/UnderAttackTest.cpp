// Strangers without a login attack the HTTP front of the real server program on 127.0.0.1, with
// three times as many connections as it has threads: bodies that trickle in, readers that hardly
// read, heads that trickle in again and again, and requests the share plug-in leaves unanswered.
// While each attack holds its connections, the owner's "getstatus" is answered within a generous
// bound, and every attacking connection is still open or was ended by the rule it broke.
#include "MorvathdProcess.h"
#include "support/FormText.h"
#include "support/RawHttp.h"
#include "support/TempDir.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

namespace {

using TestSupport::RawReply;

const std::string OWNER_PASSWORD = "tea for two";
const int THREADS = 32;
const int ATTACKERS = 3 * THREADS;
// Far above the owner's usual wait on a busy machine (tens of milliseconds), far below what each
// attack cost before (ten seconds and more).
const long OWNER_BOUND_MS = 5000;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Whether an answer has begun to come, without waiting for one.
bool answered(Poco::Net::StreamSocket& socket) { return socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ); }

class UnderAttackTest : public ::testing::Test {
protected:
    void start(const std::map<std::string, std::string>& extra = {}) {
        m_profile = m_dir.file("profile");
        m_shared = m_dir.file("shared");
        Poco::File(m_shared + "/Pub").createDirectories();
        std::ofstream(m_shared + "/Pub/big.bin") << std::string(8 << 20, 'b');
        ASSERT_EQ(0, TestSupport::runMorvathd({"--profile", m_profile, "set-password"}, OWNER_PASSWORD + "\n"));
        const std::string file = Poco::Path(Poco::Path::forDirectory(m_profile), "profile.properties").toString();
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration(file));
        settings->setString("HttpPort", "0");
        settings->setString("AllowedRoots", m_shared);
        settings->setString("MaxNetworkConnections", std::to_string(THREADS));
        for (const auto& setting : extra) settings->setString(setting.first, setting.second);
        settings->save(file);
        const std::string line = m_server.start({"--profile", m_profile, "--plugins", FENWYK_PLUGIN_DIR});
        ASSERT_NE(0, m_server.port()) << line;
        // The owner has logged in before the attack begins, as a browser keeps its login.
        ASSERT_LT(slowestOwnerAnswerMs(1, 0), 10 * OWNER_BOUND_MS);
    }

    std::string head(const std::string& line, const std::string& fields = "") const {
        return line + "\r\nHost: 127.0.0.1:" + std::to_string(m_server.port()) + "\r\n" + fields;
    }

    TestSupport::Reply owner(TestSupport::Request request) { return m_server.send(request.as("owner", OWNER_PASSWORD)); }

    // A share of the folder "Pub" that anyone may read.
    void sharePublicly() {
        const TestSupport::Reply added = owner(TestSupport::Request().post(
            "/app/fenwyk/addshare", TestSupport::formText({{"sharelocation", m_shared + "/Pub"}, {"sharename", "Pub"}})));
        Poco::RegularExpression id("<shareid>([0-9]+)</shareid>");
        std::vector<std::string> match;
        ASSERT_EQ(2, id.split(added.body, match)) << added.body;
        ASSERT_NE(std::string::npos, owner(TestSupport::Request().get("/app/fenwyk/setallowpublicaccess?shareid=" + match[1] +
                                                                      "&allowpublicaccess=1"))
                                         .body.find("<ok>1</ok>"));
    }

    // The owner's "getstatus", each time on a connection of its own; the slowest answer's time.
    long slowestOwnerAnswerMs(int times, int everyMs) {
        Poco::Net::HTTPRequest credentials;
        Poco::Net::HTTPBasicCredentials("owner", OWNER_PASSWORD).authenticate(credentials);
        const std::string request = head("GET /app/fenwyk/getstatus HTTP/1.1", "Authorization: " + credentials.get("Authorization") + "\r\n") + "\r\n";
        long slowest = 0;
        for (int i = 0; i < times; ++i) {
            const Poco::Timestamp sent;
            Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_server.port());
            EXPECT_TRUE(TestSupport::sendText(socket, request));
            const RawReply reply = TestSupport::readReply(socket, 3 * OWNER_BOUND_MS);
            EXPECT_EQ(200, reply.status) << "the owner's request " << i;
            EXPECT_NE(std::string::npos, reply.body.find("<systemstatus>")) << reply.body;
            slowest = std::max(slowest, static_cast<long>(sent.elapsed() / 1000));
            pause(everyMs);
        }
        std::cout << "The owner's slowest answer: " << slowest << " ms" << std::endl;
        return slowest;
    }

    // Forms for a listing, a byte a second each, with these header fields.
    void trickleBodies(const std::string& fields) {
        std::vector<Poco::Net::StreamSocket> attackers;
        const std::string post = head("POST /app/fenwyk/getfilelist HTTP/1.1", fields +
                                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n") + "\r\npath=";
        for (int i = 0; i < ATTACKERS; ++i) {
            attackers.push_back(TestSupport::connectLoopback(m_server.port()));
            ASSERT_TRUE(TestSupport::sendText(attackers.back(), post));
        }
        std::atomic<bool> done{false};
        std::thread trickle([&] {
            for (int tick = 0; !done; ++tick) {
                if (tick % 20 == 0)
                    for (Poco::Net::StreamSocket& socket : attackers) TestSupport::sendText(socket, "a");
                pause(50);
            }
        });
        pause(500);
        const long slowest = slowestOwnerAnswerMs(5, 200);
        int openOrEnded = 0;
        for (Poco::Net::StreamSocket& socket : attackers)
            if (!answered(socket) || TestSupport::readReply(socket, 1000).status == 408) ++openOrEnded;
        done = true;
        trickle.join();
        EXPECT_LT(slowest, OWNER_BOUND_MS);
        EXPECT_EQ(ATTACKERS, openOrEnded) << "each stranger still sends its body or was ended for its slowness";
    }

    TestSupport::TempDir m_dir;
    std::string m_profile;
    std::string m_shared;
    TestSupport::MorvathdServer m_server;
};

} // namespace

TEST_F(UnderAttackTest, BodiesTricklingInFromStrangersLeaveTheOwnerAnswered) {
    start();
    trickleBodies("");
}

TEST_F(UnderAttackTest, BodiesTricklingInWithCredentialsThatGiveNoLoginLeaveTheOwnerAnswered) {
    start();
    // Another site's page cannot write with the credentials it sends: they are never checked.
    Poco::Net::HTTPRequest credentials;
    Poco::Net::HTTPBasicCredentials("mallory", "guess").authenticate(credentials);
    trickleBodies("Authorization: " + credentials.get("Authorization") + "\r\nOrigin: http://evil.example\r\n");
}

TEST_F(UnderAttackTest, ReadersTakingAPublicFileSlowlyLeaveTheOwnerAnswered) {
    start();
    sharePublicly();
    // Each takes 2,000 bytes every two seconds through a small window.
    std::vector<Poco::Net::StreamSocket> readers;
    const std::string request = head("GET /app/fenwyk/share/Pub/big.bin HTTP/1.1") + "\r\n";
    for (int i = 0; i < ATTACKERS; ++i) {
        Poco::Net::StreamSocket socket(Poco::Net::IPAddress::IPv4);
        socket.setReceiveBufferSize(4096);
        readers.push_back(TestSupport::connectLoopback(m_server.port(), socket));
        ASSERT_TRUE(TestSupport::sendText(readers.back(), request));
    }
    std::atomic<bool> done{false};
    std::atomic<int> reading{0};
    std::thread take([&] {
        std::vector<bool> began(readers.size(), false);
        for (int tick = 0; !done; ++tick) {
            if (tick % 40 == 0) {
                for (std::size_t i = 0; i < readers.size(); ++i) {
                    if (!answered(readers[i])) continue;
                    char buffer[2000];
                    try {
                        if (readers[i].receiveBytes(buffer, sizeof buffer) > 0 && !began[i]) {
                            began[i] = true;
                            ++reading;
                        }
                    } catch (Poco::Exception&) {
                        // Ended by the server.
                    }
                }
            }
            pause(50);
        }
    });
    for (int i = 0; i < 200 && reading == 0; ++i) pause(50);
    ASSERT_GT(reading, 0) << "the file is on its way to the readers";
    const long slowest = slowestOwnerAnswerMs(5, 200);
    done = true;
    take.join();
    EXPECT_LT(slowest, OWNER_BOUND_MS);
}

TEST_F(UnderAttackTest, HeadsTricklingInAgainAndAgainLeaveTheOwnerAnswered) {
    start({{"RequestHeadTimeoutMs", "5000"}});
    const std::string begun = "GET /app/fenwyk/getstatus HTTP/1.1\r\nX-Slow: ";
    std::vector<Poco::Net::StreamSocket> attackers;
    for (int i = 0; i < ATTACKERS; ++i) {
        attackers.push_back(TestSupport::connectLoopback(m_server.port()));
        ASSERT_TRUE(TestSupport::sendText(attackers.back(), begun));
    }
    // A byte every 200 ms each; a head ended at its deadline begins again on a new connection.
    std::atomic<bool> done{false};
    std::atomic<int> timedOut{0};
    std::atomic<int> otherwise{0};
    std::thread trickle([&] {
        while (!done) {
            for (Poco::Net::StreamSocket& socket : attackers) {
                if (answered(socket)) {
                    if (TestSupport::readReply(socket, 1000).status == 408)
                        ++timedOut;
                    else
                        ++otherwise;
                    socket = TestSupport::connectLoopback(m_server.port());
                    TestSupport::sendText(socket, begun);
                } else {
                    TestSupport::sendText(socket, "a");
                }
            }
            pause(200);
        }
    });
    pause(500);
    // Over more than one head deadline, so that the strangers come back meanwhile.
    const long slowest = slowestOwnerAnswerMs(13, 500);
    done = true;
    trickle.join();
    EXPECT_LT(slowest, OWNER_BOUND_MS);
    EXPECT_GT(timedOut, 0) << "the heads end at their deadline";
    EXPECT_EQ(0, otherwise) << "a late head ends with 408 and nothing else";
}

TEST_F(UnderAttackTest, RequestsThePlugInLeavesUnansweredLeaveTheOwnerAnswered) {
    start();
    // Downloads a stranger may not make: refused without an answer, so each waits for the
    // reply time-out.
    std::vector<Poco::Net::StreamSocket> attackers;
    const std::string request = head("GET /app/fenwyk/downloadfile?filepath=%2Fetc%2Fhostname HTTP/1.1") + "\r\n";
    for (int i = 0; i < ATTACKERS; ++i) {
        attackers.push_back(TestSupport::connectLoopback(m_server.port()));
        ASSERT_TRUE(TestSupport::sendText(attackers.back(), request));
    }
    pause(500);
    const long slowest = slowestOwnerAnswerMs(5, 200);
    int waiting = 0;
    for (Poco::Net::StreamSocket& socket : attackers)
        if (!answered(socket)) ++waiting;
    EXPECT_LT(slowest, OWNER_BOUND_MS);
    EXPECT_EQ(ATTACKERS, waiting) << "the strangers' requests still wait for their answer";
}
