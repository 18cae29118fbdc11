#include "morvath/util/NetUtil.h"

#include <Poco/FileStream.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/NumberParser.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace Nerova {
namespace Util {

namespace {

// IPv4 addresses reached over IPv6 compare as the IPv4 address.
Poco::Net::IPAddress plain(const Poco::Net::IPAddress& address) {
    if (address.family() == Poco::Net::IPAddress::IPv6 && address.isIPv4Mapped()) {
        const unsigned char* bytes = static_cast<const unsigned char*>(address.addr());
        return Poco::Net::IPAddress(bytes + 12, 4);
    }
    return address;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6): the kernel prints the address as
// 32-bit words in the machine's own byte order, so the words' bytes in memory are the address.
bool parseEndpoint(const std::string& text, Poco::Net::IPAddress& address, unsigned& port) {
    const std::string::size_type colon = text.find(':');
    if (colon == std::string::npos || (colon != 8 && colon != 32)) return false;
    if (!Poco::NumberParser::tryParseHex(text.substr(colon + 1), port)) return false;
    unsigned char bytes[16];
    for (std::string::size_type word = 0; word * 8 < colon; ++word) {
        unsigned value = 0;
        if (!Poco::NumberParser::tryParseHex(text.substr(word * 8, 8), value)) return false;
        const Poco::UInt32 native = value;
        std::memcpy(bytes + word * 4, &native, 4);
    }
    address = Poco::Net::IPAddress(bytes, colon / 2);
    return true;
}

std::string readFile(const std::string& path) {
    try {
        Poco::FileInputStream in(path);
        std::string text;
        Poco::StreamCopier::copyToString(in, text);
        return text;
    } catch (Poco::Exception&) {
        return "";
    }
}

} // namespace

bool isPrivateIPv4(const std::string& address) {
    Poco::Net::IPAddress ip;
    if (!Poco::Net::IPAddress::tryParse(address, ip) || ip.family() != Poco::Net::IPAddress::IPv4) return false;
    return ip.isSiteLocal();
}

bool getPrivateIPAddress(std::string& address, bool /*flag*/) {
    try {
        for (const Poco::Net::NetworkInterface& nic : Poco::Net::NetworkInterface::list(true, true)) {
            if (nic.isLoopback()) continue;
            for (const auto& entry : nic.addressList()) {
                const Poco::Net::IPAddress& ip = entry.get<Poco::Net::NetworkInterface::IP_ADDRESS>();
                if (ip.family() == Poco::Net::IPAddress::IPv4 && ip.isSiteLocal()) {
                    address = ip.toString();
                    return true;
                }
            }
        }
    } catch (Poco::Exception&) {
    }
    return false;
}

bool isLoopbackAddress(const Poco::Net::IPAddress& address) { return plain(address).isLoopback(); }

std::string loginPeerKey(const std::string& address) {
    Poco::Net::IPAddress ip;
    if (!Poco::Net::IPAddress::tryParse(address, ip)) return address;
    ip = plain(ip);
    if (ip.isLoopback()) return "loopback";
    if (ip.family() == Poco::Net::IPAddress::IPv4) return ip.toString();
    return (ip & Poco::Net::IPAddress(64, Poco::Net::IPAddress::IPv6)).toString() + "/64";
}

bool tcpSocketOwnerIn(const std::string& table, const Poco::Net::SocketAddress& local, const Poco::Net::SocketAddress& remote,
                      unsigned& uid) {
    const Poco::Net::IPAddress localHost = plain(local.host());
    const Poco::Net::IPAddress remoteHost = plain(remote.host());
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line); // the column heads
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::vector<std::string> field;
        for (std::string word; field.size() < 8 && fields >> word;) field.push_back(word);
        // A connection in TIME_WAIT belongs to nobody any more (the table shows uid 0).
        if (field.size() < 8 || field[3] == "06") continue;
        Poco::Net::IPAddress ownHost;
        Poco::Net::IPAddress peerHost;
        unsigned ownPort = 0;
        unsigned peerPort = 0;
        if (!parseEndpoint(field[1], ownHost, ownPort) || !parseEndpoint(field[2], peerHost, peerPort)) continue;
        if (ownPort != local.port() || peerPort != remote.port() || plain(ownHost) != localHost || plain(peerHost) != remoteHost)
            continue;
        return Poco::NumberParser::tryParseUnsigned(field[7], uid);
    }
    return false;
}

bool tcpSocketOwner(const Poco::Net::SocketAddress& local, const Poco::Net::SocketAddress& remote, unsigned& uid) {
    // A dual-stack peer may sit in either table, whatever family the other end sees.
    const bool v4 = plain(local.host()).family() == Poco::Net::IPAddress::IPv4;
    const char* first = v4 ? "/proc/net/tcp" : "/proc/net/tcp6";
    const char* second = v4 ? "/proc/net/tcp6" : "/proc/net/tcp";
    return tcpSocketOwnerIn(readFile(first), local, remote, uid) || tcpSocketOwnerIn(readFile(second), local, remote, uid);
}

} // namespace Util
} // namespace Nerova
