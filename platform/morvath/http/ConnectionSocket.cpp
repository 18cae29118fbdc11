/*
 * Moves the bytes of one connection between the HTTP session and the kernel under time limits.
 * Reads are served from m_pending first, which takeArrived and unread fill, and only then from the
 * network. Writes are either collected in m_held or go through sendAll, which sends without
 * blocking and waits in wait when the client's side is full. beginExchange must come before each
 * request's transfers, as it replaces both paces; m_inputEnded and m_broken belong to the
 * connection and stay set across exchanges.
 */
#include "morvath/http/ConnectionSocket.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/StreamSocket.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace Nerova {
namespace System {

namespace {

// What one look at the socket takes in at most.
const std::size_t READ_SLICE = 16 * 1024;
// Collected bytes beyond this go back to the system once sent.
const std::size_t KEPT_HOLD_BYTES = 64 * 1024;

} // namespace

ConnectionSocket::ConnectionSocket(poco_socket_t fd, const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local)
    : Poco::Net::StreamSocketImpl(fd), m_peer(peer), m_local(local) {}

ConnectionSocket::~ConnectionSocket() = default;

// Null also when the request is Poco's own kind but its socket is of another class.
ConnectionSocket* ConnectionSocket::of(Poco::Net::HTTPServerRequest& request) {
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    return impl ? dynamic_cast<ConnectionSocket*>(impl->socket().impl()) : nullptr;
}

void ConnectionSocket::unread(const char* data, std::size_t size) {
    if (size == 0) return;
    // Copied before m_pending changes, and only the unread part is kept behind it: with "lo"
    // waiting, unread("hel") makes the next read start with "hello".
    std::string joined(data, size);
    joined.append(pendingData(), pendingSize());
    m_pending.swap(joined);
    m_pendingBegin = 0;
}

bool ConnectionSocket::takeArrived(std::size_t limit) {
    // Drops what was already read, so that the size compared with limit counts waiting bytes only.
    // Pointers from pendingData are invalid after this.
    if (m_pendingBegin > 0) {
        m_pending.erase(0, m_pendingBegin);
        m_pendingBegin = 0;
    }
    char buffer[READ_SLICE];
    while (m_pending.size() < limit) {
        // With nothing waiting and a limit of 20000, the first look asks for 16384 bytes and the
        // second for 3616.
        const std::size_t want = std::min(sizeof buffer, limit - m_pending.size());
        const ssize_t got = ::recv(sockfd(), buffer, want, MSG_DONTWAIT);
        if (got > 0) {
            m_pending.append(buffer, static_cast<std::size_t>(got));
            // Fewer bytes than asked for means the socket is empty for now, which saves a further
            // call.
            if (static_cast<std::size_t>(got) < want) return true;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        m_inputEnded = true;
        return false;
    }
    return true;
}

// Looks at the socket alone; bytes already in m_pending do not count. A failed poll answers true,
// so that the next read meets the error.
bool ConnectionSocket::awaitInput(int timeoutMs) {
    pollfd socket{sockfd(), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&socket, 1, timeoutMs);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return true;
    }
}

void ConnectionSocket::beginExchange(const TransferPace& receiving, const TransferPace& sending) {
    m_receiving = receiving;
    m_sending = sending;
    // An unstarted copy, because sendAll starts the clock of m_sending itself.
    m_sendingPace = sending;
    m_received = 0;
    m_receiveExpired = false;
}

void ConnectionSocket::hold() {
    m_holding = true;
    m_held.clear();
}

bool ConnectionSocket::sendHeld(const char* data, std::size_t size) {
    m_holding = false;
    // The collected bytes go first; a null data counts as no bytes, whatever size says.
    iovec pieces[2] = {{&m_held[0], m_held.size()}, {const_cast<char*>(data), data ? size : 0}};
    const bool sent = sendAll(pieces, 2);
    m_held.clear();
    // clear keeps the capacity, so a large buffer has to be swapped away to release its memory.
    if (m_held.capacity() > KEPT_HOLD_BYTES) std::string().swap(m_held);
    return sent;
}

long long ConnectionSocket::unsentBytes(int fd) {
    int unsent = 0;
    // The bytes in the socket's send queue. When the system cannot tell, 0 is returned and
    // everything sent counts as delivered.
    return ::ioctl(fd, SIOCOUTQ, &unsent) == 0 ? unsent : 0;
}

long long ConnectionSocket::delivered() const { return m_sent - unsentBytes(sockfd()); }

bool ConnectionSocket::wait(short events, const TransferPace& pace, bool sending) {
    pollfd socket{sockfd(), events, 0};
    for (;;) {
        // Worked out anew each round, since delivered grows while the client reads. Earlier
        // answers are left out by subtracting m_deliveredAtStart.
        const Poco::Timestamp deadline = pace.deadline(sending ? delivered() - m_deliveredAtStart : m_received);
        const Poco::Timestamp now;
        if (deadline <= now) return false;
        // Rounded up, so that 250 us left become 1 ms and not a poll that returns at once.
        long long ms = (deadline - now + 999) / 1000;
        // A sender's deadline moves on as the client takes what waits for it: it is looked at
        // again now and then.
        if (sending && ms > 1000) ms = 1000;
        const int ready = ::poll(&socket, 1, static_cast<int>(std::min<long long>(ms, INT_MAX)));
        if (ready > 0) return true;
        // A poll error counts as ready: the caller's send or receive then reports it.
        if (ready < 0 && errno != EINTR) return true;
    }
}

// Changes the pieces in place as bytes leave. False means the connection is broken for good, since
// part of an answer may already be out.
bool ConnectionSocket::sendAll(iovec* pieces, int count) {
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<std::size_t>(count);
    auto skipEmpty = [&message] {
        while (message.msg_iovlen > 0 && message.msg_iov->iov_len == 0) {
            ++message.msg_iov;
            --message.msg_iovlen;
        }
    };
    skipEmpty();
    while (message.msg_iovlen > 0) {
        if (m_broken) return false;
        // A client that is gone gives an error here and no SIGPIPE, and a full socket returns at
        // once so that wait can apply the pace.
        const ssize_t sent = ::sendmsg(sockfd(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            m_sent += sent;
            std::size_t left = static_cast<std::size_t>(sent);
            // With pieces of 200 and 1000 bytes and 500 sent, the first is used up and the second
            // moves on by 300, leaving 700.
            while (left > 0) {
                iovec& first = *message.msg_iov;
                const std::size_t taken = std::min(left, first.iov_len);
                first.iov_base = static_cast<char*>(first.iov_base) + taken;
                first.iov_len -= taken;
                left -= taken;
                skipEmpty();
            }
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The client's side is full: from now on it must take the answer at the pace.
            if (!m_sending.started()) {
                m_sending.start();
                m_deliveredAtStart = delivered();
            }
            if (wait(POLLOUT, m_sending, true)) continue;
        }
        m_broken = true;
        return false;
    }
    return true;
}

int ConnectionSocket::receiveBytes(void* buffer, int length, int flags) {
    if (length <= 0) return 0;
    // Waiting bytes are returned without touching the network or starting the clock, even if fewer
    // than length; the session reads again for more.
    const std::size_t waiting = pendingSize();
    if (waiting > 0) {
        const std::size_t n = std::min(waiting, static_cast<std::size_t>(length));
        std::memcpy(buffer, pendingData(), n);
        m_pendingBegin += n;
        if (m_pendingBegin == m_pending.size()) {
            m_pending.clear();
            m_pendingBegin = 0;
        }
        return static_cast<int>(n);
    }
    // The clock starts at the first read that needs the network, and each such read has to get its
    // bytes before the deadline.
    if (m_receiving.limited()) {
        if (!m_receiving.started()) m_receiving.start();
        if (!wait(POLLIN, m_receiving, false)) {
            m_receiveExpired = true;
            throw Poco::TimeoutException("The request came too slowly");
        }
    }
    for (;;) {
        const ssize_t got = ::recv(sockfd(), buffer, static_cast<std::size_t>(length), flags);
        if (got >= 0) {
            if (got == 0) m_inputEnded = true;
            m_received += got;
            return static_cast<int>(got);
        }
        if (errno == EINTR) continue;
        m_inputEnded = true;
        // On a blocking socket this is how an expired receive time-out shows.
        if (errno == EAGAIN || errno == EWOULDBLOCK) throw Poco::TimeoutException("The request stopped coming");
        error(errno);
    }
}

// Returns the full length or throws, never a part. While holding, a lost client goes unnoticed
// until sendHeld.
int ConnectionSocket::sendBytes(const void* buffer, int length, int) {
    if (length <= 0) return 0;
    if (m_holding) {
        m_held.append(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
        return length;
    }
    iovec piece{const_cast<void*>(buffer), static_cast<std::size_t>(length)};
    if (!sendAll(&piece, 1)) throw Poco::TimeoutException("The answer could not be sent");
    return length;
}

} // namespace System
} // namespace Nerova
