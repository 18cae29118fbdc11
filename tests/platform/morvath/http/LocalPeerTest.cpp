// Which connections count as this machine's own user (location 100): the kernel's word on who
// owns the peer's socket, or a stand-in look-up that says what the kernel would for another
// user, or refuses.
#include "platform/morvath/ServerFixture.h"

#include "morvath/util/NetUtil.h"

#include "support/LogCapture.h"
#include "support/RawHttp.h"

#include <unistd.h>

#include <string>

namespace {

using Nerova::Util::SocketOwner;

// Ignores both addresses and reports an owner whose id is one above this process's own, so it can
// never equal it.
SocketOwner ownedByAnotherUser(const Poco::Net::SocketAddress&, const Poco::Net::SocketAddress&) {
    SocketOwner owner;
    owner.answer = SocketOwner::FOUND;
    owner.uid = ::geteuid() + 1;
    return owner;
}

SocketOwner noSuchSocket(const Poco::Net::SocketAddress&, const Poco::Net::SocketAddress&) { return SocketOwner(); }

// The reason given here is the text that the last test looks for in the log.
SocketOwner refusedLookup(const Poco::Net::SocketAddress&, const Poco::Net::SocketAddress&) {
    SocketOwner owner;
    owner.answer = SocketOwner::REFUSED;
    owner.reason = "Operation not permitted";
    return owner;
}

class LocalPeerTest : public TestSupport::ServerFixture {
protected:
    // One socket for both kinds, as a server reachable over IPv6 has.
    void extraSettings() override {
        setting("NetworkAccess", "1");
        setting("NetworkInterface", "::");
    }

    void TearDown() override {
        Nerova::Util::setSocketOwnerLookup(nullptr);
        ServerFixture::TearDown();
    }

    // The location of a request on a new connection of the socket given, or "" without answer.
    std::string locationOver(Poco::Net::StreamSocket socket, const std::string& host) {
        socket.connect(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(m_port)));
        if (!TestSupport::sendText(socket, "GET /app/probe/whoami HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"))
            return "";
        const TestSupport::RawReply reply = TestSupport::readReply(socket, 20000);
        // The text searched for is 10 characters long with its line break, so the value starts at
        // at + 10 and runs to the next line break. On a last line without one, the length becomes
        // huge and substr stops at the end of the body.
        const std::string::size_type at = reply.body.find("\nlocation=");
        if (reply.status != 200 || at == std::string::npos) return "";
        return reply.body.substr(at + 10, reply.body.find('\n', at + 10) - at - 10);
    }

    std::string location(const std::string& host) {
        // The socket is created for one address family before it connects, so the family has to
        // suit the host; a colon occurs only in the IPv6 addresses.
        return locationOver(Poco::Net::StreamSocket(host.find(':') == std::string::npos ? Poco::Net::IPAddress::IPv4
                                                                                         : Poco::Net::IPAddress::IPv6),
                            host);
    }
};

} // namespace

// Each row opens a new connection, so the look-up just set decides it. The last row repeats the
// first to show that a refusal does not stick to the address.
TEST_F(LocalPeerTest, OnlyThisUsersOwnLoopbackConnectionsAreLocal) {
    struct Case {
        const char* what;
        Nerova::Util::SocketOwnerLookup lookup;
        const char* host;
        const char* location;
    } cases[] = {
        {"this user over IPv4", nullptr, "127.0.0.1", "100"},
        {"this user over IPv6", nullptr, "::1", "100"},
        {"another user", ownedByAnotherUser, "127.0.0.1", "0"},
        {"another user over IPv6", ownedByAnotherUser, "::1", "0"},
        {"a socket the kernel does not know", noSuchSocket, "127.0.0.1", "0"},
        {"this user again", nullptr, "127.0.0.1", "100"},
    };
    for (const Case& c : cases) {
        Nerova::Util::setSocketOwnerLookup(c.lookup);
        EXPECT_EQ(c.location, location(c.host)) << c.what;
    }
}

TEST_F(LocalPeerTest, ASocketOfAnotherAccountOfThisMachineIsNotLocal) {
    // Here the real look-up runs against a socket that really belongs to another user id, which an
    // ordinary user cannot create.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a socket of another user";
    EXPECT_EQ("0", locationOver(TestSupport::socketOfUser(65534), "127.0.0.1"));
    EXPECT_EQ("100", location("127.0.0.1"));
}

TEST_F(LocalPeerTest, WhereTheKernelWillNotSayNoConnectionIsLocalAndTheLogSaysWhyOnce) {
    TestSupport::LogCapture log("HTTP");
    Nerova::Util::setSocketOwnerLookup(refusedLookup);
    // Three refused look-ups over both address families must leave a single log line, so that a
    // system which always refuses does not fill the log.
    for (const char* host : {"127.0.0.1", "::1", "127.0.0.1"}) EXPECT_EQ("0", location(host)) << host;
    int said = 0;
    for (const std::string& line : log.texts())
        if (line.find("Operation not permitted") != std::string::npos) ++said;
    EXPECT_EQ(1, said) << log.all();
}
