#pragma once

#include "morvath/Api.h"

#include <Poco/Net/SocketAddress.h>

#include <string>

namespace Nerova {
namespace Util {

// The machine's first private IPv4 address (10/8, 172.16/12, 192.168/16) in address; false
// when it has none. The flag is not used.
MORVATH_API bool getPrivateIPAddress(std::string& address, bool flag = false);
// Whether an IPv4 address text lies in a private range.
MORVATH_API bool isPrivateIPv4(const std::string& address);

// Whether the address is one of this machine's loopback addresses, IPv4 ones reached over
// IPv6 (::ffff:127.x.x.x) included.
MORVATH_API bool isLoopbackAddress(const Poco::Net::IPAddress& address);

// The key under which a peer's failed logins count: every loopback address is one peer, and
// an IPv6 peer counts by its /64, which one machine may fill with addresses at will.
MORVATH_API std::string loginPeerKey(const std::string& address);

// What the kernel says of the process owning one TCP socket of this machine.
struct SocketOwner {
    enum Answer { FOUND, NO_SUCH_SOCKET, REFUSED };
    Answer answer = NO_SUCH_SOCKET;
    unsigned uid = 0;
    // Why the kernel would not say, when REFUSED.
    std::string reason;
};

// The owner of the TCP socket bound to local and connected to remote, from one exact look-up
// of that socket (socket diagnostics over netlink). A connection that is closing and no longer
// belongs to anybody (TIME_WAIT) is no such socket.
MORVATH_API SocketOwner tcpSocketOwner(const Poco::Net::SocketAddress& local, const Poco::Net::SocketAddress& remote);

using SocketOwnerLookup = SocketOwner (*)(const Poco::Net::SocketAddress& local, const Poco::Net::SocketAddress& remote);
// Puts another look-up in the kernel's place for every caller of tcpSocketOwner, so that a test
// can show a connection of another user or a refusal; nullptr gives the kernel's back.
MORVATH_API void setSocketOwnerLookup(SocketOwnerLookup lookup);

} // namespace Util
} // namespace Nerova
