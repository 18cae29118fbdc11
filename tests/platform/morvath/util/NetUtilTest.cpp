#include "morvath/util/NetUtil.h"

#include "support/RawHttp.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

using Poco::Net::SocketAddress;

namespace {

// A connection on this machine: the client's end, and the server's end as accept gave it.
struct Connection {
    Poco::Net::ServerSocket listener;
    Poco::Net::StreamSocket client;
    Poco::Net::StreamSocket served;

    Connection(const std::string& listenHost, const std::string& connectHost, Poco::Net::StreamSocket socket) : client(socket) {
        listener.bind(SocketAddress(listenHost, 0), true, false);
        listener.listen();
        client.connect(SocketAddress(connectHost, listener.address().port()));
        served = listener.acceptConnection();
    }
};

} // namespace

TEST(NetUtilTest, ThePeerOfALoopbackConnectionIsFoundWithItsUser) {
    struct Case {
        const char* name;
        const char* listen;
        const char* connect;
        Poco::Net::IPAddress::Family family;
    } cases[] = {
        {"IPv4", "127.0.0.1", "127.0.0.1", Poco::Net::IPAddress::IPv4},
        {"IPv6", "::1", "::1", Poco::Net::IPAddress::IPv6},
        {"IPv4 to a dual-stack listener", "::", "127.0.0.1", Poco::Net::IPAddress::IPv4},
    };
    for (const Case& c : cases) {
        Connection connection(c.listen, c.connect, Poco::Net::StreamSocket(c.family));
        // What the server sees: the peer's address and its own, as its socket gives them.
        unsigned uid = 12345;
        ASSERT_TRUE(Nerova::Util::tcpSocketOwner(connection.served.peerAddress(), connection.served.address(), uid)) << c.name;
        EXPECT_EQ(::geteuid(), uid) << c.name;
        EXPECT_TRUE(Nerova::Util::isLoopbackAddress(connection.served.peerAddress().host())) << c.name;
        EXPECT_FALSE(Nerova::Util::tcpSocketOwner(connection.served.address(), connection.served.address(), uid))
            << c.name << ": no socket is connected to itself";
    }
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a socket of another user";
    Connection other("127.0.0.1", "127.0.0.1", TestSupport::socketOfUser(65534));
    unsigned uid = 0;
    ASSERT_TRUE(Nerova::Util::tcpSocketOwner(other.served.peerAddress(), other.served.address(), uid));
    EXPECT_EQ(65534u, uid);
}

TEST(NetUtilTest, TableLinesAreMatchedByBothEndsAndOddLinesPassedOver) {
    // As the kernel prints them on a little-endian machine: 127.0.0.1:8480 and 127.0.0.1:40000.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:2120 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:2120 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
        "   2: garbage\n"
        "   3: 0100007F:9C41 0100007F:2120 06 00000000:00000000 03:00000BB4 00000000     0        0 0 3\n"
        "   4: 0100007F:9C40 0100007F:2120 01 00000000:00000000 00:00000000 00000000  1000        0 3 1\n";
    if (htonl(1) == 1) GTEST_SKIP() << "the table is written for a little-endian machine";
    unsigned uid = 0;
    EXPECT_TRUE(Nerova::Util::tcpSocketOwnerIn(table, SocketAddress("127.0.0.1", 40000), SocketAddress("127.0.0.1", 8480), uid));
    EXPECT_EQ(1000u, uid);
    EXPECT_TRUE(Nerova::Util::tcpSocketOwnerIn(table, SocketAddress("::ffff:127.0.0.1", 40000), SocketAddress("::ffff:127.0.0.1", 8480), uid));
    EXPECT_EQ(1000u, uid) << "the addresses of a dual-stack socket";
    EXPECT_TRUE(Nerova::Util::tcpSocketOwnerIn(table, SocketAddress("127.0.0.1", 8480), SocketAddress("127.0.0.1", 40000), uid));
    EXPECT_EQ(0u, uid);
    EXPECT_FALSE(Nerova::Util::tcpSocketOwnerIn(table, SocketAddress("127.0.0.1", 40001), SocketAddress("127.0.0.1", 8480), uid))
        << "a closed connection's trace in TIME_WAIT";
    EXPECT_FALSE(Nerova::Util::tcpSocketOwnerIn(table, SocketAddress("127.0.0.1", 40002), SocketAddress("127.0.0.1", 8480), uid));
    EXPECT_FALSE(Nerova::Util::tcpSocketOwnerIn(table, SocketAddress("127.0.0.2", 40000), SocketAddress("127.0.0.1", 8480), uid));
    EXPECT_FALSE(Nerova::Util::tcpSocketOwnerIn("", SocketAddress("127.0.0.1", 40000), SocketAddress("127.0.0.1", 8480), uid));
}
