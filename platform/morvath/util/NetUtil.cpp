/*
 * Answers questions about network addresses and finds which user owns a TCP connection. The owner
 * is asked from the kernel over a netlink socket opened for each question, unless a replacement
 * lookup is installed in the one shared atomic pointer. Addresses pass through plain() before the
 * owner, loopback and login-key decisions, so a peer seen as mapped IPv6 is treated like the same
 * IPv4 peer.
 */
#include "morvath/util/NetUtil.h"

#include "morvath/util/FileDescriptor.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetworkInterface.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Nerova {
namespace Util {

namespace {

// The kernel's state of a connection that is only half open yet (not in netinet/tcp.h).
constexpr int TCP_NEW_SYN_RECV_STATE = 12;

// IPv4 addresses reached over IPv6 compare as the IPv4 address.
Poco::Net::IPAddress plain(const Poco::Net::IPAddress& address) {
    if (address.family() == Poco::Net::IPAddress::IPv6 && address.isIPv4Mapped()) {
        const unsigned char* bytes = static_cast<const unsigned char*>(address.addr());
        return Poco::Net::IPAddress(bytes + 12, 4);
    }
    return address;
}

// An address as the kernel's socket id holds it: four 32-bit words in network order, IPv4 in
// the first.
void putAddress(const Poco::Net::IPAddress& address, __be32 (&words)[4]) {
    // Cleared first, as an IPv4 address fills just 4 of the 16 bytes.
    std::memset(words, 0, sizeof words);
    std::memcpy(words, address.addr(), address.length());
}

// The reverse of putAddress(), made plain as well so that it compares with the hosts asked for.
Poco::Net::IPAddress takeAddress(int family, const __be32 (&words)[4]) {
    return plain(Poco::Net::IPAddress(words, family == AF_INET ? 4 : 16));
}

// For when the question could not be answered, as opposed to an answer that no owner was found.
SocketOwner refused(int error) {
    SocketOwner owner;
    owner.answer = SocketOwner::REFUSED;
    owner.reason = std::strerror(error);
    return owner;
}

// One request for one socket, named by both its ends, and the kernel's one answer.
SocketOwner kernelSocketOwner(const Poco::Net::SocketAddress& local, const Poco::Net::SocketAddress& remote) {
    // Returned untouched wherever no matching socket is found.
    SocketOwner owner;
    const Poco::Net::IPAddress localHost = plain(local.host());
    const Poco::Net::IPAddress remoteHost = plain(remote.host());
    // One connection cannot have an IPv4 and an IPv6 end, so the kernel need not be asked.
    if (localHost.family() != remoteHost.family()) return owner;
    const int family = localHost.family() == Poco::Net::IPAddress::IPv4 ? AF_INET : AF_INET6;

    FileDescriptor channel(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (channel.get() < 0) return refused(errno);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask;
    std::memset(&ask, 0, sizeof ask);
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    // An IPv4 peer of a dual-stack socket is found this way too: the kernel looks IPv4 up alike.
    ask.request.sdiag_family = static_cast<__u8>(family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    // Every state bit is set, leaving the choice of states to the check on the answer.
    ask.request.idiag_states = ~0u;
    ask.request.id.idiag_sport = htons(local.port());
    ask.request.id.idiag_dport = htons(remote.port());
    putAddress(localHost, ask.request.id.idiag_src);
    putAddress(remoteHost, ask.request.id.idiag_dst);
    // The kernel compares cookies unless both words hold this value; we know none for the socket.
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(channel.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    // A short send carries no errno of its own, hence EIO.
    if (sent != static_cast<ssize_t>(sizeof ask)) return refused(sent < 0 ? errno : EIO);

    // Aligned because the bytes are read in place as netlink headers.
    alignas(nlmsghdr) char answer[4096];
    ssize_t got;
    do {
        got = ::recv(channel.get(), answer, sizeof answer, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return refused(errno);
    int left = static_cast<int>(got);
    for (const nlmsghdr* part = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(part, left); part = NLMSG_NEXT(part, left)) {
        if (part->nlmsg_type == NLMSG_ERROR) {
            if (part->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return refused(EIO);
            // The kernel sends errors as negative numbers. ENOENT means no such socket; 0 is a
            // bare acknowledgement without socket data and counts as a refusal.
            const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(part))->error;
            if (error == ENOENT) return owner;
            return refused(error == 0 ? EIO : error);
        }
        if (part->nlmsg_type != SOCK_DIAG_BY_FAMILY || part->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        const inet_diag_msg& found = *static_cast<const inet_diag_msg*>(NLMSG_DATA(part));
        // A closing connection's trace belongs to nobody any more, and the kernel names root for
        // it; a listener of the same port is some other socket.
        if (found.idiag_state == TCP_TIME_WAIT || found.idiag_state == TCP_LISTEN || found.idiag_state == TCP_NEW_SYN_RECV_STATE)
            return owner;
        // The kernel's lookup may settle on another socket, so both ports and both addresses must
        // match before its uid is believed.
        if (ntohs(found.id.idiag_sport) != local.port() || ntohs(found.id.idiag_dport) != remote.port() ||
            takeAddress(found.idiag_family, found.id.idiag_src) != localHost ||
            takeAddress(found.idiag_family, found.id.idiag_dst) != remoteHost)
            return owner;
        owner.answer = SocketOwner::FOUND;
        owner.uid = found.idiag_uid;
        return owner;
    }
    return owner;
}

// Null means the kernel is asked.
std::atomic<SocketOwnerLookup> g_lookup{nullptr};

} // namespace

bool isPrivateIPv4(const std::string& address) {
    Poco::Net::IPAddress ip;
    if (!Poco::Net::IPAddress::tryParse(address, ip) || ip.family() != Poco::Net::IPAddress::IPv4) return false;
    return ip.isSiteLocal();
}

bool getPrivateIPAddress(std::string& address, bool /*flag*/) {
    try {
        // Only interfaces that are up and have an IP address are listed. The first private IPv4
        // address found wins; with none, or on a Poco exception, the result is false and address
        // stays as it was.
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
    // Text that is no address serves as its own key.
    if (!Poco::Net::IPAddress::tryParse(address, ip)) return address;
    ip = plain(ip);
    if (ip.isLoopback()) return "loopback";
    if (ip.family() == Poco::Net::IPAddress::IPv4) return ip.toString();
    // IPv6 peers are grouped by their first 64 bits, since one host can usually pick the rest
    // freely: 2001:db8:1:2:3:4:5:6 becomes "2001:db8:1:2::/64".
    return (ip & Poco::Net::IPAddress(64, Poco::Net::IPAddress::IPv6)).toString() + "/64";
}

SocketOwner tcpSocketOwner(const Poco::Net::SocketAddress& local, const Poco::Net::SocketAddress& remote) {
    // Loaded once, so the pointer tested is the pointer called even if it is replaced in between.
    const SocketOwnerLookup lookup = g_lookup.load();
    return lookup ? lookup(local, remote) : kernelSocketOwner(local, remote);
}

// Null brings the kernel's answer back. The function must stay callable, as a lookup under way may
// still use it after a change.
void setSocketOwnerLookup(SocketOwnerLookup lookup) { g_lookup.store(lookup); }

} // namespace Util
} // namespace Nerova
