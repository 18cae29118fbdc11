/*
 * Hands requests to a bounded set of threads. submit() classifies a connection, queues it and
 * wakes or starts a thread; run() loops over take(), which picks a job and books it with
 * acquire(), and serve(), which keeps the connection as long as the rules allow and then requeues
 * it, hands it back or ends it. m_mutex guards the queues and the counters, while the failed
 * logins have a mutex of their own. Each acquire() needs a release() with the same standing, or
 * the limits drift.
 */
#include "morvath/http/RequestWorkers.h"

#include "morvath/http/HTTPConnection.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <chrono>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("HTTP"); }

// A thread with nothing to do this long ends, down to a few.
const std::chrono::seconds IDLE_EXIT(60);
const int KEPT_THREADS = 2;
// Credentials that give no login this often within the window make their peer a stranger for it.
const int FAILED_LOGINS = 5;
const Poco::Timestamp::TimeDiff FAILED_LOGIN_WINDOW_US = 600LL * 1000000;
const std::size_t FAILED_LOGIN_PEERS = 4096;

} // namespace

// The pool may hold one thread more than the limit because run() lowers m_threads before its
// pooled thread is free again, and a start in that moment needs another.
RequestWorkers::RequestWorkers(const Limits& limits, HasLogin hasLogin, HandBack handBack)
    : m_limits(limits), m_hasLogin(std::move(hasLogin)), m_handBack(std::move(handBack)), m_pool("HTTP", 1, limits.threads + 1) {}

RequestWorkers::~RequestWorkers() { stop(); }

void RequestWorkers::submit(const std::shared_ptr<HTTPConnection>& connection) {
    Job job{connection, classify(*connection)};
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped) {
        lock.unlock();
        connection->close();
        return;
    }
    // Asked before the job is moved into the queue. A job that may not run yet wakes nobody: a
    // thread that finishes finds it in take().
    const bool runs = mayRun(job);
    if (!enqueue(std::move(job))) {
        lock.unlock();
        connection->refuse(503);
        return;
    }
    if (runs) wakeOrGrow();
}

void RequestWorkers::stop() {
    std::vector<std::shared_ptr<HTTPConnection>> waiting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        for (Job& job : m_logins) waiting.push_back(job.connection);
        for (Job& job : m_unchecked) waiting.push_back(job.connection);
        for (auto& peer : m_strangers)
            for (Job& job : peer.second) waiting.push_back(job.connection);
        m_logins.clear();
        m_unchecked.clear();
        m_strangers.clear();
        m_turns.clear();
        m_waiting = 0;
        // The busy connections are cut under the lock, so none can leave m_busy meanwhile; the
        // waiting ones are closed after it, and joinAll() must run without it because the threads
        // need it to end.
        for (const std::shared_ptr<HTTPConnection>& connection : m_busy) connection->abort();
        m_wake.notify_all();
    }
    for (const std::shared_ptr<HTTPConnection>& connection : waiting) connection->close();
    m_pool.joinAll();
}

void RequestWorkers::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    --m_starting;
    Job job;
    while (take(lock, job)) {
        lock.unlock();
        serve(std::move(job));
        job = Job();
        lock.lock();
    }
    --m_threads;
}

bool RequestWorkers::take(std::unique_lock<std::mutex>& lock, Job& job) {
    bool idleLong = false;
    for (;;) {
        if (m_stopped) return false;
        if (pick(job)) {
            acquire(job);
            return true;
        }
        // Reached only after one more look at the queues, so a job that came with the timeout is
        // still taken. With three threads, one that idled for 60 seconds ends and the other two
        // stay.
        if (idleLong && m_threads > KEPT_THREADS) return false;
        ++m_idle;
        idleLong = m_wake.wait_for(lock, IDLE_EXIT) == std::cv_status::timeout;
        --m_idle;
        if (m_signalled > 0) --m_signalled;
    }
}

bool RequestWorkers::mayRun(const Job& job) const {
    if (job.standing == Standing::LOGIN) return true;
    // With the defaults, 16 - 4 = 12 jobs without a known login may run; a thirteenth waits even
    // if the other threads are idle. The count can pass the limit when serve() demotes a job,
    // hence >= and not ==.
    if (m_strangersBusy >= m_limits.threads - m_limits.reserved) return false;
    if (job.standing == Standing::UNCHECKED) return true;
    auto busy = m_peerBusy.find(job.connection->peerKey());
    return busy == m_peerBusy.end() || busy->second < m_limits.perPeer;
}

bool RequestWorkers::pick(Job& job) {
    if (!m_logins.empty()) {
        job = std::move(m_logins.front());
        m_logins.pop_front();
        --m_waiting;
        return true;
    }
    if (m_strangersBusy >= m_limits.threads - m_limits.reserved) return false;
    if (!m_unchecked.empty()) {
        job = std::move(m_unchecked.front());
        m_unchecked.pop_front();
        --m_waiting;
        return true;
    }
    // Peers at their limit are passed over but keep their place. A served peer goes to the back:
    // if A has three jobs waiting and B one, the order is A, B, A, A. A key stands in m_turns
    // once, exactly as long as its queue in m_strangers is not empty.
    for (auto turn = m_turns.begin(); turn != m_turns.end(); ++turn) {
        auto busy = m_peerBusy.find(*turn);
        if (busy != m_peerBusy.end() && busy->second >= m_limits.perPeer) continue;
        auto peer = m_strangers.find(*turn);
        job = std::move(peer->second.front());
        peer->second.pop_front();
        --m_waiting;
        const std::string key = *turn;
        m_turns.erase(turn);
        if (peer->second.empty())
            m_strangers.erase(peer);
        else
            m_turns.push_back(key);
        return true;
    }
    return false;
}

// Must follow the same rules as pick(): true exactly when pick() would find a job, but it takes
// none.
bool RequestWorkers::othersWaiting() const {
    if (!m_logins.empty()) return true;
    if (m_strangersBusy >= m_limits.threads - m_limits.reserved) return false;
    if (!m_unchecked.empty()) return true;
    for (const std::string& key : m_turns) {
        auto busy = m_peerBusy.find(key);
        if (busy == m_peerBusy.end() || busy->second < m_limits.perPeer) return true;
    }
    return false;
}

void RequestWorkers::acquire(const Job& job) {
    m_busy.insert(job.connection);
    if (job.standing == Standing::LOGIN) return;
    ++m_strangersBusy;
    if (job.standing == Standing::STRANGER) ++m_peerBusy[job.connection->peerKey()];
}

void RequestWorkers::release(const Job& job) {
    m_busy.erase(job.connection);
    if (job.standing == Standing::LOGIN) return;
    --m_strangersBusy;
    if (job.standing != Standing::STRANGER) return;
    auto busy = m_peerBusy.find(job.connection->peerKey());
    if (busy != m_peerBusy.end() && --busy->second <= 0) m_peerBusy.erase(busy);
}

bool RequestWorkers::enqueue(Job job) {
    if (m_waiting >= static_cast<std::size_t>(m_limits.queued)) return false;
    ++m_waiting;
    if (job.standing != Standing::STRANGER) {
        (job.standing == Standing::LOGIN ? m_logins : m_unchecked).push_back(std::move(job));
        return true;
    }
    const std::string key = job.connection->peerKey();
    std::deque<Job>& waiting = m_strangers[key];
    if (waiting.empty()) m_turns.push_back(key);
    waiting.push_back(std::move(job));
    return true;
}

bool RequestWorkers::coverWaiting() {
    // Counts threads already on their way: with three jobs waiting, two signals and one start
    // under way are enough.
    if (m_signalled + m_starting >= static_cast<int>(m_waiting.load())) return true;
    return wakeOrGrow();
}

bool RequestWorkers::wakeOrGrow() {
    // m_idle still counts sleepers that were signalled but have not woken. With 2 idle and 2
    // signalled both are spoken for, so a new thread is started if the limit allows.
    if (m_idle > m_signalled) {
        ++m_signalled;
        m_wake.notify_one();
        return true;
    }
    if (m_threads >= m_limits.threads) return false;
    ++m_threads;
    ++m_starting;
    try {
        m_pool.start(*this, "HTTP");
        return true;
    } catch (Poco::Exception& e) {
        --m_threads;
        --m_starting;
        logger().error("No thread for a request: " + e.displayText());
        return false;
    }
}

RequestWorkers::Standing RequestWorkers::classify(HTTPConnection& connection) { return m_hasLogin(connection, distrusted(connection.peerKey())); }

bool RequestWorkers::distrusted(const std::string& peer) {
    if (!m_anyFailedLogins) return false;
    std::lock_guard<std::mutex> lock(m_failedMutex);
    auto failed = m_failedLogins.find(peer);
    if (failed == m_failedLogins.end()) return false;
    if (failed->second.since.elapsed() > FAILED_LOGIN_WINDOW_US) {
        m_failedLogins.erase(failed);
        return false;
    }
    return failed->second.count >= FAILED_LOGINS;
}

void RequestWorkers::noteFailedLogin(const std::string& peer) {
    std::lock_guard<std::mutex> lock(m_failedMutex);
    // Keeps the table bounded: expired entries go first, and if all 4096 are recent the table is
    // emptied and counting starts anew.
    if (m_failedLogins.size() >= FAILED_LOGIN_PEERS) {
        for (auto it = m_failedLogins.begin(); it != m_failedLogins.end();)
            it = it->second.since.elapsed() > FAILED_LOGIN_WINDOW_US ? m_failedLogins.erase(it) : std::next(it);
        if (m_failedLogins.size() >= FAILED_LOGIN_PEERS) m_failedLogins.clear();
    }
    m_anyFailedLogins = true;
    FailedLogins& failed = m_failedLogins[peer];
    // For failures at minutes 0, 2, 4, 6 and 8 the fifth moves the start to minute 8, so the peer
    // is distrusted until minute 18. Further failures raise the count but leave the start alone.
    if (failed.count == 0 || failed.since.elapsed() > FAILED_LOGIN_WINDOW_US) {
        failed.count = 0;
        failed.since = Poco::Timestamp();
    }
    // From the failure that makes the peer a stranger, the window runs whole.
    if (++failed.count == FAILED_LOGINS) failed.since = Poco::Timestamp();
}

void RequestWorkers::serve(Job job) {
    for (;;) {
        job.connection->onLogin([this, &job](bool carried, bool held) {
            const Standing now = held ? Standing::LOGIN : Standing::STRANGER;
            // What is left moves an UNCHECKED job to LOGIN, or an UNCHECKED or LOGIN one to
            // STRANGER. A job that began as a stranger's stays one until a later request is
            // classified.
            if (job.standing == now || (held && job.standing == Standing::STRANGER)) return;
            // Credentials that gave a login give back the thread they held among the strangers';
            // those that gave none count from now on as a stranger's, and against their peer.
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                release(job);
                job.standing = now;
                acquire(job);
            }
            if (!held && carried) noteFailedLogin(job.connection->peerKey());
        });
        bool again = false;
        try {
            again = job.connection->serveOne();
        } catch (std::exception& e) {
            logger().error(std::string("Connection failed: ") + e.what());
        }
        // The handler refers to the local job, so it must be gone before the connection is passed
        // on.
        job.connection->onLogin(nullptr);
        HTTPConnection::Head next = again ? job.connection->head() : HTTPConnection::GONE;
        if (next == HTTPConnection::PARTIAL) {
            bool othersWait = false;
            if (m_waiting > 0) {
                // Counted as if this thread had let its turn go already.
                std::lock_guard<std::mutex> lock(m_mutex);
                const bool runnableBeside = othersWaiting();
                release(job);
                othersWait = othersWaiting();
                acquire(job);
                // Those that may run beside this connection need an idle or a new thread, not
                // this one; only those that need this connection's turn take it.
                if (othersWait && runnableBeside && coverWaiting()) othersWait = false;
            }
            if (!othersWait) next = job.connection->nextHead(m_limits.graceMs);
        }
        // While nobody waits, the connection keeps its thread and its turn as they are.
        if (next == HTTPConnection::WHOLE && m_waiting == 0 && !m_stopped) continue;

        Job following;
        if (next == HTTPConnection::WHOLE) following = Job{job.connection, classify(*job.connection)};
        std::unique_lock<std::mutex> lock(m_mutex);
        release(job);
        // stop() may have run since the check above; the connection has just left m_busy, so this
        // thread has to close it.
        if (m_stopped) next = HTTPConnection::GONE;
        if (next == HTTPConnection::WHOLE) {
            if (mayRun(following)) {
                const bool others = othersWaiting();
                // Booked on trial, so that othersWaiting() then tells who could run beside it. If
                // the peer has 8 running, this one included, and only that peer waits, release()
                // makes 7, acquire() makes 8 again and nobody else may run, so this connection
                // goes behind.
                acquire(following);
                // As above: others that may run beside it get a thread of their own.
                if (!others || (othersWaiting() && coverWaiting())) {
                    job = std::move(following);
                    continue;
                }
                release(following);
            }
            // Behind the others; this thread takes the first turn that is due.
            if (enqueue(std::move(following))) return;
            lock.unlock();
            job.connection->refuse(503);
            return;
        }
        // Let go first: m_mutex is not recursive, and a hand-back that leads to submit() takes it
        // again.
        lock.unlock();
        if (next == HTTPConnection::PARTIAL)
            m_handBack(job.connection);
        else if (next == HTTPConnection::TOO_LARGE)
            job.connection->refuse(400);
        else
            job.connection->close();
        return;
    }
}

} // namespace System
} // namespace Nerova
