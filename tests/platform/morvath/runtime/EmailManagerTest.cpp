/*
 * Checks that a mail goes to the configured SMTP server, or into the profile's outbox folder when
 * none is set, and that bad addresses are refused before either. A small server on its own thread
 * plays the other end of the SMTP talk. The last two tests cover the text checks and the web
 * server settings. Profile settings are static, so the tests that change them reset them for the
 * next one.
 */
#include "morvath/runtime/EmailManager.h"
#include "morvath/util/NetUtil.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/StringUtil.h"
#include "support/TempDir.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/FileStream.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

#include <thread>

using Nerova::API::EmailManager;
using Nerova::API::ProfileManager;

namespace {

class EmailManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ProfileManager::setProfileRootDir(m_profile.path()); }
    void TearDown() override { ProfileManager::reset(); }

    // Returns the full text of the mails in the folder. The folder need not exist, which counts as
    // no mail. The iterator promises no order, so tests should not rely on one.
    std::vector<std::string> outbox() {
        std::vector<std::string> mails;
        Poco::File dir(m_profile.file("outbox"));
        if (!dir.exists()) return mails;
        for (Poco::DirectoryIterator it(dir), end; it != end; ++it) {
            Poco::FileInputStream in(it->path());
            std::string text;
            Poco::StreamCopier::copyToString(in, text);
            mails.push_back(text);
        }
        return mails;
    }

    TestSupport::TempDir m_profile;
};

// Speaks just enough SMTP to take one mail, and keeps what it was sent.
class OneMailServer {
public:
    // The socket already listens when the constructor returns, so a client can connect before the
    // thread reaches acceptConnection.
    OneMailServer() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)), m_thread([this] { serve(); }) {}
    // A thread that is still joinable when destroyed ends the program, so it is joined here unless
    // received has done so. The join waits for a client to come and finish, so a test has to send
    // a mail.
    ~OneMailServer() {
        if (m_thread.joinable()) m_thread.join();
    }
    int port() const { return m_socket.address().port(); }
    // Joining first means the thread has finished writing m_data before it is read. Call this
    // once: a second join would throw.
    std::string received() {
        m_thread.join();
        return m_data;
    }

private:
    void serve() {
        Poco::Net::StreamSocket peer = m_socket.acceptConnection();
        Poco::Net::SocketStream io(peer);
        // In SMTP the server speaks first, and the client waits for this greeting before it sends
        // a command.
        io << "220 test\r\n" << std::flush;
        std::string line;
        bool inData = false;
        while (std::getline(io, line)) {
            if (inData) {
                // getline removes the "\n" but leaves the "\r", so the lone dot that ends a mail
                // arrives as ".\r".
                if (line == ".\r") {
                    inData = false;
                    io << "250 ok\r\n" << std::flush;
                } else {
                    // The "\r" is still in the line, so adding "\n" restores the line end as it
                    // was sent.
                    m_data += line + "\n";
                }
                continue;
            }
            // Four letters tell the commands apart. What is not DATA or QUIT, such as the
            // greeting, sender and recipient, is answered with a plain ok.
            std::string command = Poco::toUpper(line.substr(0, 4));
            if (command == "DATA") {
                inData = true;
                io << "354 go\r\n" << std::flush;
            } else if (command == "QUIT") {
                io << "221 bye\r\n" << std::flush;
                break;
            } else {
                io << "250 ok\r\n" << std::flush;
            }
        }
    }

    Poco::Net::ServerSocket m_socket;
    std::string m_data;
    // Must stay the last member: members are built in this order, and the thread uses the socket
    // and m_data as soon as it starts.
    std::thread m_thread;
};

} // namespace

TEST_F(EmailManagerTest, WithoutAServerTheMailGoesIntoTheOutbox) {
    std::string error = "preset";
    ASSERT_TRUE(EmailManager::sendHTMLEmail("Ann Owner", "friend@example.org", "Ann has shared files with you",
                                            "<p>Hello <b>there</b></p>", "ann@example.org", error));
    auto mails = outbox();
    ASSERT_EQ(1u, mails.size());
    const std::string& mail = mails[0];
    EXPECT_NE(std::string::npos, mail.find("To: <friend@example.org>"));
    EXPECT_NE(std::string::npos, mail.find("Reply-To: ann@example.org"));
    EXPECT_NE(std::string::npos, mail.find("Subject: Ann has shared files with you"));
    EXPECT_NE(std::string::npos, mail.find("text/html"));
    EXPECT_NE(std::string::npos, mail.find("Hello <b>there</b>"));
}

TEST_F(EmailManagerTest, HeaderTextFromOutsideIsRefused) {
    // A line break in an address or name would start a header of its own, such as the Bcc here,
    // and a comma or semicolon would add a second recipient. An empty recipient is refused too.
    struct Case {
        const char* from;
        const char* to;
        const char* replyTo;
    } cases[] = {{"Ann", "a@example.org\r\nBcc: x@example.org", "b@example.org"},
                 {"Ann", "a@example.org, x@example.org", "b@example.org"},
                 {"Ann", "a@example.org;x@example.org", "b@example.org"},
                 {"Ann", "a@example.org", "b@example.org\nBcc: x@example.org"},
                 {"Ann\r\nBcc: x@example.org", "a@example.org", "b@example.org"},
                 {"Ann", "", "b@example.org"}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(EmailManager::sendHTMLEmail(c.from, c.to, "s", "<p/>", c.replyTo, error)) << c.to;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(outbox().empty());
}

TEST_F(EmailManagerTest, SendsThroughTheConfiguredServer) {
    OneMailServer server;
    ProfileManager::setSetting(EmailManager::SMTP_SERVER_SETTING, "127.0.0.1:" + std::to_string(server.port()));
    std::string error;
    ASSERT_TRUE(EmailManager::sendHTMLEmail("Ann", "friend@example.org", "subject", "<p>link</p>", "ann@example.org", error))
        << error;
    const std::string data = server.received();
    EXPECT_NE(std::string::npos, data.find("To: <friend@example.org>"));
    EXPECT_NE(std::string::npos, data.find("<p>link</p>"));
    // A mail the server has taken must not be left in the outbox as well.
    EXPECT_TRUE(outbox().empty());
}

TEST_F(EmailManagerTest, AnUnreachableServerGivesTheReason) {
    int port;
    {
        // Binding and then closing gives a port that was free a moment ago, so the connection
        // should be turned down.
        Poco::Net::ServerSocket closed(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = closed.address().port();
    }
    ProfileManager::setSetting(EmailManager::SMTP_SERVER_SETTING, "127.0.0.1:" + std::to_string(port));
    std::string error = "preset";
    EXPECT_FALSE(EmailManager::sendHTMLEmail("Ann", "friend@example.org", "s", "<p/>", "ann@example.org", error));
    EXPECT_NE("preset", error);
}

TEST(TextCheckTest, LettersAddressesAndNumbers) {
    using namespace Nerova::Util;
    for (const char* ok : {"Ann", "Ann Owner", "A"}) EXPECT_TRUE(isAlphaSpace(ok)) << ok;
    // An empty text fails, and so do the bytes of a UTF-8 letter: just ASCII letters and spaces
    // pass.
    for (const char* bad : {"", "Ann2", "Ann-Marie", "Ann\xc3\xa9", "Ann\t"}) EXPECT_FALSE(isAlphaSpace(bad)) << bad;
    for (const char* ok : {"a@example.org", "first.last+tag@mail.example.co.uk"}) EXPECT_TRUE(isEmailID(ok)) << ok;
    for (const char* bad : {"", "a", "a@b", "@example.org", "a@@example.org", "a b@example.org", "a@example.org\r\n"})
        EXPECT_FALSE(isEmailID(bad)) << bad;
    for (const char* ok : {"0", "12345"}) EXPECT_TRUE(isNumeric(ok)) << ok;
    for (const char* bad : {"", "-1", " 5", "1.5", "7x"}) EXPECT_FALSE(isNumeric(bad)) << bad;
    EXPECT_TRUE(isPrivateIPv4("192.168.1.20"));
    EXPECT_TRUE(isPrivateIPv4("10.0.0.1"));
    EXPECT_FALSE(isPrivateIPv4("8.8.8.8"));
    // Loopback does not count as a private network address.
    EXPECT_FALSE(isPrivateIPv4("127.0.0.1"));
}

TEST(ProfileManagerTest, WebServerSettings) {
    ProfileManager::reset();
    EXPECT_FALSE(ProfileManager::isHTTPS());
    EXPECT_EQ(8480, ProfileManager::getHTTPPort());
    ProfileManager::setSetting("SSLAccess", "1");
    ProfileManager::setSetting("HttpPort", "9000");
    EXPECT_TRUE(ProfileManager::isHTTPS());
    EXPECT_EQ(9000, ProfileManager::getHTTPPort());
    // 99999 is above 65535, the highest port, so the default of 8480 comes back instead.
    ProfileManager::setSetting("HttpPort", "99999");
    EXPECT_EQ(8480, ProfileManager::getHTTPPort());
    ProfileManager::reset();
}
