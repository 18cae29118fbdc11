/*
 * Checks that the owner of a TCP socket on this machine can be found from the two addresses of its
 * connection. Connection makes a real loopback connection, and tcpSocketOwner is asked with
 * addresses taken from the accepted socket: the peer's first, then the server's own. The tests put
 * to it a live connection, pairs of addresses that no connection has, a client socket of another
 * user and a connection closed at both ends.
 */
#include "morvath/util/NetUtil.h"

#include "support/RawHttp.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <unistd.h>

using Poco::Net::SocketAddress;

namespace {

// A connection on this machine: the client's end, and the server's end as accept gave it.
struct Connection {
    Poco::Net::ServerSocket listener;
    Poco::Net::StreamSocket client;
    Poco::Net::StreamSocket served;

    // The order matters: port 0 lets the kernel pick a free port, so the port to connect to is
    // known only after bind. One thread can serve both ends because the kernel completes the
    // handshake for a listening socket, so connect returns before acceptConnection is called. The
    // caller makes the client's socket, which settles its family and its user beforehand.
    Connection(const std::string& listenHost, const std::string& connectHost, Poco::Net::StreamSocket socket) : client(socket) {
        listener.bind(SocketAddress(listenHost, 0), true, false);
        listener.listen();
        client.connect(SocketAddress(connectHost, listener.address().port()));
        served = listener.acceptConnection();
    }
};

} // namespace

TEST(NetUtilTest, ThePeerOfALoopbackConnectionIsFoundWithItsUser) {
    using Nerova::Util::SocketOwner;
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
        const SocketOwner owner = Nerova::Util::tcpSocketOwner(connection.served.peerAddress(), connection.served.address());
        ASSERT_EQ(SocketOwner::FOUND, owner.answer) << c.name << ": " << owner.reason;
        EXPECT_EQ(::geteuid(), owner.uid) << c.name;
        EXPECT_TRUE(Nerova::Util::isLoopbackAddress(connection.served.peerAddress().host())) << c.name;
        EXPECT_EQ(SocketOwner::NO_SUCH_SOCKET,
                  Nerova::Util::tcpSocketOwner(connection.served.address(), connection.served.address()).answer)
            << c.name << ": no socket is connected to itself";
        // Asked for a connection that is not there, the kernel would name the listener instead.
        EXPECT_EQ(SocketOwner::NO_SUCH_SOCKET,
                  Nerova::Util::tcpSocketOwner(connection.served.address(), SocketAddress(connection.served.peerAddress().host(), 1)).answer)
            << c.name << ": the listener is not the connection";
    }
    // The loop above has run by now, so without root only the part below is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a socket of another user";
    // This part runs as user 0, so an answer of 65534 can come only from the client's socket and
    // not from the process that asks.
    Connection other("127.0.0.1", "127.0.0.1", TestSupport::socketOfUser(65534));
    const SocketOwner owner = Nerova::Util::tcpSocketOwner(other.served.peerAddress(), other.served.address());
    ASSERT_EQ(SocketOwner::FOUND, owner.answer) << owner.reason;
    EXPECT_EQ(65534u, owner.uid);
}

TEST(NetUtilTest, AClosedConnectionBelongsToNobody) {
    using Nerova::Util::SocketOwner;
    Connection connection("127.0.0.1", "127.0.0.1", Poco::Net::StreamSocket(Poco::Net::IPAddress::IPv4));
    // Both addresses are taken while the connection stands, since a closed socket can no longer be
    // asked for them.
    const SocketAddress peer = connection.served.peerAddress();
    const SocketAddress own = connection.served.address();
    // Without this check a lookup that never finds anything would pass the test.
    ASSERT_EQ(SocketOwner::FOUND, Nerova::Util::tcpSocketOwner(peer, own).answer);
    // The side that closes first keeps the connection's trace (TIME_WAIT), which the kernel
    // reports as root's.
    connection.client.close();
    // The client closed first, so the trace stays under the very pair of addresses asked for
    // below, and it must not be taken for a socket of root.
    connection.served.close();
    SocketOwner owner = Nerova::Util::tcpSocketOwner(peer, own);
    // The kernel may need a moment to end the connection, so the question is repeated every 2 ms
    // while the answer is FOUND, for at most 10 seconds. Timestamps count microseconds: 10 *
    // 1000000.
    for (const Poco::Timestamp start; owner.answer == SocketOwner::FOUND && start.elapsed() < 10 * Poco::Timestamp::resolution();
         owner = Nerova::Util::tcpSocketOwner(peer, own))
        ::usleep(2000);
    EXPECT_EQ(SocketOwner::NO_SUCH_SOCKET, owner.answer) << "still owned by " << owner.uid;
}
