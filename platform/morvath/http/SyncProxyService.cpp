/*
 * Lets a request thread block until a service answers it. expect() must register the token before
 * the request is posted; wait() then waits on that entry and removes it, while onMessage() puts
 * the reply into it and wakes the waiter. Entries are spread over parts with a mutex each, and an
 * entry has its own mutex for its result. Where locks are nested, the order is m_mutex, part,
 * entry.
 */
#include "morvath/http/SyncProxyService.h"

#include "morvath/http/RequestNotices.h"

#include "common/Constants.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <chrono>

namespace Nerova {
namespace System {

namespace {

// How long a waiter looks for its reply before it sleeps, and how many look at once: a handler
// that answers within this time spares the request its wake-up.
const std::chrono::microseconds SPIN_TIME(30);
const int MAX_SPINNING = 2;

} // namespace

SyncProxyService::SyncProxyService()
    : InternalService(SVC_SYNC_PROXY_SERVICE, "Cannot register the sync proxy", MessageDispatcher::ON_POSTING_THREAD) {}

SyncProxyService::~SyncProxyService() { stop(); }

void SyncProxyService::onStart() { m_closed = false; }

std::shared_ptr<void> SyncProxyService::onStop() {
    cancelLocked();
    return nullptr;
}

SyncProxyService::Part& SyncProxyService::partOf(const std::string& token) {
    return m_parts[std::hash<std::string>()(token) % PARTS];
}

void SyncProxyService::cancelAll() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    cancelLocked();
}

// Needs m_mutex held by the caller. Closing comes before the walk: an expect() that gets a part's
// lock first is found by the walk, and one that gets it later sees m_closed and is born cancelled.
void SyncProxyService::cancelLocked() {
    m_closed = true;
    for (Part& part : m_parts) {
        std::lock_guard<std::mutex> partLock(part.mutex);
        for (auto& entry : part.pending) {
            Pending& pending = *entry.second;
            {
                std::lock_guard<std::mutex> lock(pending.mutex);
                pending.cancelled = true;
                pending.settled = true;
            }
            pending.answered.notify_one();
        }
    }
}

void SyncProxyService::reopen() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // Applies to tokens expected from now on; entries already cancelled stay so.
    m_closed = false;
}

void SyncProxyService::expect(const std::string& token) {
    std::shared_ptr<Pending> pending = std::make_shared<Pending>();
    Part& part = partOf(token);
    std::lock_guard<std::mutex> lock(part.mutex);
    pending->cancelled = m_closed.load();
    pending->settled = pending->cancelled;
    part.pending[token] = pending;
}

std::shared_ptr<SyncProxyService::Pending> SyncProxyService::find(const std::string& token) {
    Part& part = partOf(token);
    std::lock_guard<std::mutex> lock(part.mutex);
    auto it = part.pending.find(token);
    return it == part.pending.end() ? nullptr : it->second;
}

boost::shared_ptr<Data::Message> SyncProxyService::wait(const std::string& token, long timeoutMs, Outcome* outcome,
                                                        const std::function<bool()>& clientGone) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Outcome why = TIMED_OUT;
    boost::shared_ptr<Data::Message> reply;
    // A token without an entry returns at once as TIMED_OUT.
    if (std::shared_ptr<Pending> pending = find(token)) {
        // A quick answer is taken without going to sleep and being woken for it.
        const Clock::time_point started = Clock::now();
        // The counter is raised even when the test fails, which is why it is lowered
        // unconditionally below.
        if (++m_spinning <= MAX_SPINNING && m_replyMicros.load(std::memory_order_relaxed) < SPIN_TIME.count()) {
            const Clock::time_point until = std::min(deadline, started + SPIN_TIME);
            for (int spin = 1; !pending->settled.load(); ++spin) {
                if (spin % 32 == 0 && Clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
        --m_spinning;
        std::unique_lock<std::mutex> lock(pending->mutex);
        auto answered = [&] { return pending->reply || pending->cancelled; };
        while (!answered() && Clock::now() < deadline) {
            const Clock::time_point until =
                clientGone ? std::min(deadline, Clock::now() + std::chrono::milliseconds(CLIENT_CHECK_MS)) : deadline;
            if (pending->answered.wait_until(lock, until, answered) || !clientGone) continue;
            lock.unlock();
            // Asked without the lock, so a reply can be stored meanwhile; it then wins over the
            // client being gone.
            const bool gone = clientGone();
            lock.lock();
            if (gone && !answered()) {
                why = CLIENT_GONE;
                break;
            }
        }
        // Set under the entry's lock, so a reply is either returned here or treated by onMessage()
        // as too late, not lost between the two.
        pending->closed = true;
        reply = pending->reply;
        if (answered()) why = reply ? REPLIED : CANCELLED;
        // Must be let go before the part's lock is taken: cancelLocked() holds the part while it
        // locks the entry, and the opposite order could deadlock.
        lock.unlock();
        if (reply) {
            const long took = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
            const long mean = m_replyMicros.load(std::memory_order_relaxed);
            // A moving mean with weight 1/8: from 24, a reply that took 200 microseconds gives 24
            // + 176 / 8 = 46, above the 30 of SPIN_TIME, so the next waiter sleeps at once.
            m_replyMicros.store(mean + (took - mean) / 8, std::memory_order_relaxed);
        }
        Part& part = partOf(token);
        std::lock_guard<std::mutex> partLock(part.mutex);
        part.pending.erase(token);
    }
    if (outcome) *outcome = why;
    return reply;
}

// Locks one part at a time, so the sum is no snapshot while requests come and go.
std::size_t SyncProxyService::pendingCount() const {
    std::size_t count = 0;
    for (const Part& part : m_parts) {
        std::lock_guard<std::mutex> lock(part.mutex);
        count += part.pending.size();
    }
    return count;
}

void SyncProxyService::onMessage(const void*, boost::shared_ptr<Data::Message>& msg) {
    if (msg->m_operation != SYNC) {
        logger().debug("Ignored \"" + msg->m_operation + "\" from \"" + msg->m_fromService + "\"");
        return;
    }
    if (std::shared_ptr<Pending> pending = find((*msg)[SYNC_PROXY_SERVICE].get(SYNC_TOKEN).getString())) {
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(pending->mutex);
            // Only the first reply is taken; a second, or one after the wait has ended, falls
            // through to the notice below.
            if (!pending->closed && !pending->reply && !pending->cancelled) {
                pending->reply = msg;
                pending->settled = true;
                taken = true;
            }
        }
        if (taken) {
            WakeupDeferral::wake(pending);
            return;
        }
    }
    MessageDispatcher* dispatcher = nullptr;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        // Copied so that the notice is sent without holding m_mutex.
        dispatcher = m_dispatcher;
    }
    logger().debug("Dropped a reply from \"" + msg->m_fromService + "\" for a request that is no longer waiting");
    // Its service keeps the transfer it named until it hears that it ended.
    RequestNotices::transferEnded(dispatcher, *msg);
}

} // namespace System
} // namespace Nerova
