// The server under attack on 127.0.0.1: heads that trickle in, crowds of kept-alive clients,
// anonymous bodies, bodies and answers that move too slowly. Each test is bounded in time and
// fails by a missing answer, not by speed.
#include "platform/morvath/ServerFixture.h"

#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/util/PathUtil.h"

#include "support/LogCapture.h"
#include "support/Multipart.h"
#include "support/RawHttp.h"

#include <Poco/File.h>
#include <Poco/Thread.h>
#include <Poco/URI.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

using TestSupport::RawReply;
using TestSupport::Request;

namespace {

std::string requestHead(int port, const std::string& line, const std::string& extra = "") {
    return line + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

// Far enough away that the other requests are answered before it on a busy machine too.
const long HEAD_DEADLINE_MS = 10000;

class SlowHeadTest : public TestSupport::ServerFixture {
protected:
    void extraSettings() override {
        setting(Nerova::System::ServerSettings::REQUEST_HEAD_TIMEOUT_MS, std::to_string(HEAD_DEADLINE_MS));
    }
};

class CrowdTest : public TestSupport::ServerFixture {
protected:
    void extraSettings() override {
        setting("MaxNetworkConnections", "16");
        setting(Nerova::System::ServerSettings::KEEP_ALIVE_TIMEOUT_MS, "300");
    }
};

using BodyCapTest = TestSupport::ServerFixture;

class BodyPaceTest : public TestSupport::ServerFixture {
protected:
    void extraSettings() override {
        // A body has a second to get going, must then come at 200 bytes a second, and may take
        // three seconds in all.
        setting(Nerova::System::ServerSettings::REQUEST_HEAD_TIMEOUT_MS, "1000");
        setting(Nerova::System::ServerSettings::MIN_BODY_BYTES_PER_SECOND, "200");
        setting(Nerova::System::ServerSettings::REQUEST_BODY_TIMEOUT_MS, "3000");
        setting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_dir.path());
    }
};

class AnswerPaceTest : public TestSupport::ServerFixture {
protected:
    void extraSettings() override {
        // An answer has a second to get going and must then be taken at 100,000 bytes a second.
        setting(Nerova::System::ServerSettings::REQUEST_HEAD_TIMEOUT_MS, "1000");
        // Time enough to build a large answer on a slow build.
        setting(Nerova::System::ServerSettings::REPLY_TIMEOUT_MS, "30000");
        setting(Nerova::System::ServerSettings::MIN_SEND_BYTES_PER_SECOND, "100000");
    }
};

bool waitFor(const std::function<bool()>& done, long timeoutMs) {
    const Poco::Timestamp start;
    while (!done() && start.elapsed() < timeoutMs * 1000) Poco::Thread::sleep(10);
    return done();
}

// Every byte that comes until the connection ends, or timeoutMs passes.
std::size_t drain(Poco::Net::StreamSocket& socket, long timeoutMs) {
    std::size_t received = 0;
    char buffer[65536];
    const Poco::Timestamp start;
    for (;;) {
        const long left = timeoutMs - static_cast<long>(start.elapsed() / 1000);
        if (left <= 0 || !socket.poll(Poco::Timespan(left * 1000), Poco::Net::Socket::SELECT_READ)) return received;
        int n = 0;
        try {
            n = socket.receiveBytes(buffer, sizeof buffer);
        } catch (Poco::Exception&) {
            return received;
        }
        if (n <= 0) return received;
        received += static_cast<std::size_t>(n);
    }
}

} // namespace

TEST_F(SlowHeadTest, AHundredTricklingHeadsNeitherHoldOthersUpNorOutliveTheirDeadline) {
    std::vector<Poco::Net::StreamSocket> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(TestSupport::connectLoopback(m_port));
        ASSERT_TRUE(TestSupport::sendText(slow.back(), "GET /app/probe/xml HTTP/1.1\r\nX-Slow: "));
    }
    // A byte every 100 ms each: no single read ever waits long, only the head as a whole does.
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (Poco::Net::StreamSocket& socket : slow) TestSupport::sendText(socket, "a");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A server held up by the heads would answer only once they have had their 408.
    const auto headsAnswered = [&] {
        int answered = 0;
        for (Poco::Net::StreamSocket& socket : slow) answered += socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ) ? 1 : 0;
        return answered;
    };
    for (int i = 0; i < 3; ++i) {
        Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_port);
        EXPECT_TRUE(TestSupport::sendText(socket, requestHead(m_port, "GET /app/probe/xml HTTP/1.1")));
        const RawReply reply = TestSupport::readReply(socket, HEAD_DEADLINE_MS);
        EXPECT_EQ(200, reply.status) << "a normal request while a hundred heads trickle in";
        EXPECT_EQ(0, headsAnswered()) << "a normal request was held up until the heads' deadline";
    }
    int timedOut = 0;
    const Poco::Timestamp waiting;
    for (Poco::Net::StreamSocket& socket : slow) {
        const long left = HEAD_DEADLINE_MS + 30000 - static_cast<long>(waiting.elapsed() / 1000);
        if (TestSupport::readReply(socket, left > 0 ? left : 1).status == 408) ++timedOut;
    }
    done = true;
    trickle.join();
    EXPECT_EQ(100, timedOut) << "every trickling head ends at its deadline with 408";
}

TEST_F(CrowdTest, TwoHundredKeptAliveClientsAreAllAnsweredAndIdleOnesGiveTheirThreadBack) {
    // Sixteen threads: idle connections must make way for the ones waiting behind them.
    std::vector<Poco::Net::StreamSocket> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(TestSupport::connectLoopback(m_port));
        ASSERT_TRUE(TestSupport::sendText(clients.back(), requestHead(m_port, "GET /app/probe/xml HTTP/1.1")));
    }
    const Poco::Timestamp start;
    int answered = 0;
    for (Poco::Net::StreamSocket& socket : clients) {
        const long left = 20000 - static_cast<long>(start.elapsed() / 1000);
        const RawReply reply = TestSupport::readReply(socket, left > 0 ? left : 1);
        if (reply.status == 200 && reply.body.find("<ok>1</ok>") != std::string::npos) ++answered;
    }
    EXPECT_EQ(200, answered);

    // With nobody waiting, an idle connection still ends after the keep-alive time-out.
    Poco::Net::StreamSocket idle = TestSupport::connectLoopback(m_port);
    ASSERT_TRUE(TestSupport::sendText(idle, requestHead(m_port, "GET /app/probe/xml HTTP/1.1")));
    EXPECT_EQ(200, TestSupport::readReply(idle, TestSupport::ANSWER_MS).status);
    EXPECT_TRUE(TestSupport::closedWithin(idle, TestSupport::ANSWER_MS));
}

TEST_F(BodyCapTest, BodiesAreCappedByWhoIsAskingBeforeTheyAreRead) {
    ASSERT_GT(Nerova::API::GuestUserManager::guestUserAdd("ann", "ann pw"), 0);
    // Thirty-two anonymous heads announcing 16 MiB each, and no body: answered without waiting for one.
    std::vector<Poco::Net::StreamSocket> posts;
    const std::string head = requestHead(m_port, "POST /app/probe/whoami HTTP/1.1",
                                         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 16777216\r\n");
    for (int i = 0; i < 32; ++i) {
        posts.push_back(TestSupport::connectLoopback(m_port));
        ASSERT_TRUE(TestSupport::sendText(posts.back(), head));
    }
    int refused = 0;
    const Poco::Timestamp waiting;
    for (Poco::Net::StreamSocket& socket : posts) {
        const long left = 5000 - static_cast<long>(waiting.elapsed() / 1000);
        if (TestSupport::readReply(socket, left > 0 ? left : 1).status == 413) ++refused;
    }
    EXPECT_EQ(32, refused);

    Poco::Net::StreamSocket continued = TestSupport::connectLoopback(m_port);
    ASSERT_TRUE(TestSupport::sendText(continued, requestHead(m_port, "POST /app/probe/whoami HTTP/1.1",
                                                             "Content-Length: 70000\r\nExpect: 100-continue\r\n")));
    const RawReply refusal = TestSupport::readReply(continued, TestSupport::ANSWER_MS);
    EXPECT_EQ(413, refusal.status);
    EXPECT_EQ(0, refusal.continues) << "no body is asked for that will be refused";

    struct Case {
        const char* who;
        const char* user;
        const char* password;
        std::size_t size;
        int status;
    } cases[] = {
        {"anonymous at the cap", "", "", 64 * 1024, 200},
        {"anonymous over the cap", "", "", 64 * 1024 + 1, 413},
        {"a wrong password is anonymous", "owner", "wrong", 64 * 1024 + 1, 413},
        {"the owner", "owner", "right horse", 1 << 20, 200},
        {"a guest", "ann", "ann pw", 1 << 20, 200},
    };
    for (const Case& c : cases) {
        Request request;
        request.post("/app/probe/whoami", std::string(c.size, 'x'));
        if (*c.user) request.as(c.user, c.password);
        const TestSupport::Reply reply = send(request);
        EXPECT_EQ(c.status, reply.status) << c.who;
        if (c.status == 200) {
            EXPECT_EQ(c.size, reply.fields()["body"].size()) << c.who;
        }
    }

    // Without a declared length the anonymous cap holds as well, and the owner's does not apply.
    EXPECT_EQ(413, send(Request().post("/app/probe/whoami", std::string(70000, 'y')).chunked()).status);
    EXPECT_EQ(200, send(Request().post("/app/probe/whoami", std::string(70000, 'y')).chunked().as("owner", "right horse")).status);
}

TEST_F(BodyPaceTest, BodiesThatComeTooSlowlyOrForEverAreEndedWith408) {
    const std::string folder = m_dir.file("uploads");
    Poco::File(folder).createDirectories();
    std::string approve;
    Poco::URI::encode(folder, "&=+#;?%", approve);
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        const char* name;
        std::string head;
        // Sent every 100 ms after the head, pieces times or for ever (0).
        std::string piece;
        int pieces;
        int status;
    } cases[] = {
        {"under the minimum rate", requestHead(m_port, "POST /app/probe/whoami HTTP/1.1", form + "Content-Length: 60000\r\n"), "x", 0, 408},
        {"at the rate, for ever", requestHead(m_port, "POST /app/probe/whoami HTTP/1.1", form + "Content-Length: 60000\r\n"),
         std::string(60, 'x'), 0, 408},
        {"chunked under the rate", requestHead(m_port, "POST /app/probe/whoami HTTP/1.1", form + "Transfer-Encoding: chunked\r\n"),
         "1\r\nx\r\n", 0, 408},
        {"an upload under the rate",
         requestHead(m_port, "POST /app/probe/upload?allow=1&dirname=" + approve + " HTTP/1.1",
                     "Content-Type: " + TestSupport::multipartType() + "\r\nContent-Length: 60000\r\n") +
             "--" + TestSupport::FORM_BOUNDARY + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"slow.txt\"\r\n\r\n",
         "x", 0, 408},
        {"a body that keeps the pace", requestHead(m_port, "POST /app/probe/whoami HTTP/1.1", form + "Content-Length: 600\r\n"),
         std::string(100, 'y'), 6, 200},
    };
    std::vector<Poco::Net::StreamSocket> sockets;
    for (const Case& c : cases) {
        sockets.push_back(TestSupport::connectLoopback(m_port));
        ASSERT_TRUE(TestSupport::sendText(sockets.back(), c.head)) << c.name;
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        std::vector<bool> open(sockets.size(), true);
        for (int round = 1; !done; ++round) {
            for (std::size_t i = 0; i < sockets.size(); ++i)
                if (open[i] && (cases[i].pieces == 0 || round <= cases[i].pieces)) open[i] = TestSupport::sendText(sockets[i], cases[i].piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const Poco::Timestamp start;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        const long left = 20000 - static_cast<long>(start.elapsed() / 1000);
        const RawReply reply = TestSupport::readReply(sockets[i], left > 0 ? left : 1);
        EXPECT_EQ(cases[i].status, reply.status) << cases[i].name;
        if (cases[i].status == 200) {
            EXPECT_NE(std::string::npos, reply.body.find("body=" + std::string(600, 'y'))) << cases[i].name;
        } else {
            EXPECT_TRUE(TestSupport::closedWithin(sockets[i], 5000)) << cases[i].name;
        }
    }
    done = true;
    trickle.join();
    EXPECT_FALSE(Poco::File(folder + "/slow.txt").exists()) << "a file of a body ended early is not stored";
}

TEST_F(AnswerPaceTest, AnAnswerTheClientTakesTooSlowlyIsCutOff) {
    TestSupport::LogCapture log("HTTP");
    const std::size_t size = 32 << 20;
    std::ofstream(m_dir.file("big.bin")) << std::string(size, 'f');
    struct Case {
        const char* name;
        std::string target;
        // What the server logs once it has given up on the client.
        const char* logged;
    } cases[] = {
        {"a file", "/app/probe/sendfile?tag=slow&path=" + m_dir.file("big.bin"), "aborted"},
        {"an answer of a service", "/app/probe/bulk?size=" + std::to_string(size), "cut off"},
    };
    for (const Case& c : cases) {
        Poco::Net::StreamSocket socket(Poco::Net::IPAddress::IPv4);
        socket.setReceiveBufferSize(4096);
        TestSupport::connectLoopback(m_port, socket);
        ASSERT_TRUE(TestSupport::sendText(socket, requestHead(m_port, "GET " + c.target + " HTTP/1.1")));
        // The answer begins, and then the client stops taking it.
        char buffer[4096];
        ASSERT_TRUE(socket.poll(Poco::Timespan(10, 0), Poco::Net::Socket::SELECT_READ)) << c.name;
        const int first = socket.receiveBytes(buffer, sizeof buffer);
        ASSERT_GT(first, 0) << c.name;
        EXPECT_TRUE(waitFor([&] { return log.all().find(c.logged) != std::string::npos; }, 20000)) << c.name;
        // What was on its way still comes, and then the end, short of the whole answer.
        EXPECT_LT(static_cast<std::size_t>(first) + drain(socket, 20000), size) << c.name;
    }
    // A client that takes the answer at its pace gets all of it.
    const TestSupport::Reply whole = get("/app/probe/bulk?size=" + std::to_string(size));
    EXPECT_EQ(200, whole.status);
    EXPECT_EQ(size, whole.body.size());
}
