/*
 * Runs an epoll loop on one thread that takes new connections, reads request heads and ends what
 * is late. A connection enters through accept or watch, is kept in m_watched with its time in
 * m_deadlines, and leaves when its head is whole or bad, its deadline passes or stop clears both.
 * These two and m_wakeAt are shared with callers of watch, so m_mutex guards them; the pause of
 * accepting belongs to the thread alone. The ready callback and the refusals run without the
 * mutex.
 */
#include "morvath/http/ConnectionPoller.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/SocketAddress.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("HTTP"); }

const int EVENTS = 128;
// Connections accepted in one go before the others get their look.
const int ACCEPTS_AT_ONCE = 64;
const Poco::Timestamp::TimeDiff ACCEPT_REST_US = 100000;
const long LONGEST_SLEEP_MS = 60000;
// One shot: after an event the descriptor stays registered but silent until arm sets it again, so
// the poller is not woken for a connection it has handed on.
const std::uint32_t WATCHED_EVENTS = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

} // namespace

ConnectionPoller::ConnectionPoller(int listenFd, HTTPConnection::Shared& shared, Ready ready)
    : m_listenFd(listenFd), m_shared(shared), m_ready(std::move(ready)), m_wakeAt(Poco::Timestamp::TIMEVAL_MIN),
      m_worker(this, &ConnectionPoller::run) {}

ConnectionPoller::~ConnectionPoller() {
    stop();
    // The thread must have ended before the descriptors it waits on are closed.
    if (m_epoll >= 0) ::close(m_epoll);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void ConnectionPoller::start() {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wakeFd < 0) throw Poco::SystemException("The connection poller cannot be set up");
    ::fcntl(m_listenFd, F_SETFL, ::fcntl(m_listenFd, F_GETFL) | O_NONBLOCK);
    epoll_event event{};
    // Level-triggered and not one shot: connections still queued after one round of accept are
    // reported again by the next epoll_wait.
    event.events = EPOLLIN;
    event.data.fd = m_listenFd;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listenFd, &event);
    event.data.fd = m_wakeFd;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &event);
    m_worker.start();
}

void ConnectionPoller::stop() {
    {
        // The order matters: m_stopped comes first so that watch arms nothing more, then the
        // worker's flag, then the wake-up that makes the loop look at it. Without the wake-up the
        // thread could sleep on for up to 60 seconds.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_worker.stop();
    if (m_wakeFd >= 0) wakeUp();
    m_worker.wait();
    std::vector<std::shared_ptr<HTTPConnection>> watched;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_watched) watched.push_back(std::move(entry.second.connection));
        m_watched.clear();
        m_deadlines.clear();
    }
    for (const std::shared_ptr<HTTPConnection>& connection : watched) connection->close();
}

// The connection must have come through accept, since arm is told here to modify an epoll entry
// that already exists.
void ConnectionPoller::watch(const std::shared_ptr<HTTPConnection>& connection) {
    bool wake = false;
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopped = m_stopped;
        if (!stopped) {
            arm(connection, false);
            // The thread sleeps until the earliest deadline; only an earlier one needs to wake it.
            wake = connection->deadline() < m_wakeAt;
        }
    }
    if (stopped) {
        connection->close();
        return;
    }
    if (wake) wakeUp();
}

// added is true for a descriptor new to epoll and false for one that is enabled again after its
// one shot.
void ConnectionPoller::arm(const std::shared_ptr<HTTPConnection>& connection, bool added) {
    const int fd = connection->fd();
    const Poco::Timestamp deadline = connection->deadline();
    epoll_event event{};
    event.events = WATCHED_EVENTS;
    event.data.fd = fd;
    if (::epoll_ctl(m_epoll, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) != 0) {
        // Only a broken descriptor gets here: the connection ends at once.
        m_watched[fd] = Watched{connection, Poco::Timestamp::TIMEVAL_MIN};
        m_deadlines.emplace(Poco::Timestamp::TIMEVAL_MIN, fd);
        return;
    }
    m_watched[fd] = Watched{connection, deadline};
    // The set is ordered by deadline, so its first element is the next one due; the descriptor
    // tells equal deadlines apart.
    m_deadlines.emplace(deadline, fd);
}

void ConnectionPoller::wakeUp() {
    // Adds one to the eventfd's counter. Several wake-ups before the thread reads merge into one,
    // and a write that fails on a full counter loses nothing, as the descriptor is readable then
    // anyway.
    const std::uint64_t one = 1;
    const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    (void)written;
}

int ConnectionPoller::timeoutMs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Poco::Timestamp next(Poco::Timestamp::TIMEVAL_MAX);
    if (!m_deadlines.empty()) next = m_deadlines.begin()->first;
    if (m_acceptPaused && m_acceptAgain < next) next = m_acceptAgain;
    const Poco::Timestamp now;
    long long ms = LONGEST_SLEEP_MS;
    // Rounds up to whole milliseconds: a deadline 1500 us away gives (1500 + 999) / 1000 = 2 ms.
    // Rounded down, the thread would wake before the deadline and find nothing to expire.
    if (next < now + LONGEST_SLEEP_MS * 1000) ms = std::max<long long>(0, (next - now + 999) / 1000);
    // Set under the same lock that read the deadlines: a connection armed earlier is already
    // counted in this sleep, and one armed later compares itself with this time.
    m_wakeAt = now + ms * 1000;
    return static_cast<int>(ms);
}

void ConnectionPoller::run() {
    epoll_event events[EVENTS];
    while (!m_worker.isStopped()) {
        const int count = ::epoll_wait(m_epoll, events, EVENTS, timeoutMs());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // While the thread is awake no ordinary deadline is earlier than this, so watch skips
            // the wake-up; timeoutMs sees the new deadline before the next sleep.
            m_wakeAt = Poco::Timestamp::TIMEVAL_MIN;
        }
        if (count < 0 && errno != EINTR) {
            logger().error("Waiting for connections failed: errno " + std::to_string(errno));
            ::usleep(10000);
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_listenFd) {
                accept();
            } else if (fd == m_wakeFd) {
                std::uint64_t value = 0;
                const ssize_t got = ::read(m_wakeFd, &value, sizeof value);
                (void)got;
            } else {
                readable(fd);
            }
        }
        expire();
        // The pause is over: the listening socket goes back into epoll, which reports at once if
        // connections are queued.
        if (m_acceptPaused && Poco::Timestamp() >= m_acceptAgain) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = m_listenFd;
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listenFd, &event);
            m_acceptPaused = false;
        }
    }
}

void ConnectionPoller::accept() {
    for (int i = 0; i < ACCEPTS_AT_ONCE; ++i) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0) {
            // These concern a single connection attempt or a signal, so the next one is tried. An
            // empty queue gives EAGAIN and ends the round below.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                logger().warning("Out of descriptors: new connections wait a moment");
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listenFd, nullptr);
                // The socket has just left epoll, because the queue stays readable and would
                // otherwise wake the loop without rest. timeoutMs counts m_acceptAgain, so the
                // sleep ends in time to resume.
                m_acceptPaused = true;
                m_acceptAgain = Poco::Timestamp() + ACCEPT_REST_US;
            }
            return;
        }
        sockaddr_storage local{};
        socklen_t localLength = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
        // An answer's head and its body may leave apart; neither waits for the other's ack.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::shared_ptr<HTTPConnection> connection;
        try {
            connection = std::make_shared<HTTPConnection>(fd, Poco::Net::SocketAddress(reinterpret_cast<sockaddr*>(&peer), peerLength),
                                                          Poco::Net::SocketAddress(reinterpret_cast<sockaddr*>(&local), localLength),
                                                          m_shared);
        } catch (std::exception& e) {
            logger().error(std::string("A connection could not be taken: ") + e.what());
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // stop may have begun since the loop last looked; a connection accepted meanwhile is
        // closed instead of watched.
        if (m_stopped) {
            connection->close();
            return;
        }
        arm(connection, true);
    }
}

void ConnectionPoller::readable(int fd) {
    std::shared_ptr<HTTPConnection> connection;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_watched.find(fd);
        if (it == m_watched.end()) return;
        connection = it->second.connection;
    }
    // Read outside the mutex, so that threads calling watch do not wait for the socket.
    const HTTPConnection::Head head = connection->readHead();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_watched.find(fd);
        if (it == m_watched.end()) return;
        // The key needs the deadline stored at arming, as the connection may report another one by
        // now. It must be erased before the entry that holds it.
        m_deadlines.erase(std::make_pair(it->second.deadline, fd));
        m_watched.erase(it);
        // More of the head is to come: the connection is armed again with its current deadline. In
        // the other cases it has left the maps before anyone else gets it, so the receiver may
        // pass it back to watch.
        if (head == HTTPConnection::PARTIAL) {
            arm(connection, false);
            return;
        }
    }
    if (head == HTTPConnection::WHOLE)
        m_ready(connection);
    else if (head == HTTPConnection::TOO_LARGE)
        connection->refuse(400);
    else
        connection->close();
}

void ConnectionPoller::expire() {
    std::vector<std::shared_ptr<HTTPConnection>> late;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Poco::Timestamp now;
        while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
            auto it = m_watched.find(m_deadlines.begin()->second);
            if (it != m_watched.end()) {
                // Moved out under the mutex and ended after it, so that closing and refusing hold
                // up no caller of watch.
                late.push_back(std::move(it->second.connection));
                m_watched.erase(it);
            }
            m_deadlines.erase(m_deadlines.begin());
        }
    }
    // A head begun and not finished in time gets 408; a silent connection just ends.
    for (const std::shared_ptr<HTTPConnection>& connection : late) {
        if (connection->idle())
            connection->close();
        else
            connection->refuse(408);
    }
}

} // namespace System
} // namespace Nerova
