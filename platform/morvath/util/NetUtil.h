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

// The Unix user owning the TCP socket of this machine that is bound to local and connected to
// remote, from /proc/net/tcp and /proc/net/tcp6; false when there is no such socket.
MORVATH_API bool tcpSocketOwner(const Poco::Net::SocketAddress& local, const Poco::Net::SocketAddress& remote,
                                unsigned& uid);
// The same look-up over the text of one such table.
MORVATH_API bool tcpSocketOwnerIn(const std::string& table, const Poco::Net::SocketAddress& local,
                                  const Poco::Net::SocketAddress& remote, unsigned& uid);

} // namespace Util
} // namespace Nerova
