#include "morvath/http/SyncProxyService.h"

#include "morvath/http/RequestNotices.h"

#include "common/Constants.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <chrono>

namespace Nerova {
namespace System {

SyncProxyService::SyncProxyService()
    : InternalService(SVC_SYNC_PROXY_SERVICE, "Cannot register the sync proxy", MessageDispatcher::ON_POSTING_THREAD) {}

SyncProxyService::~SyncProxyService() { stop(); }

void SyncProxyService::onStart() { m_closed = false; }

std::shared_ptr<void> SyncProxyService::onStop() {
    cancelLocked();
    return nullptr;
}

void SyncProxyService::cancelAll() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    cancelLocked();
}

void SyncProxyService::cancelLocked() {
    m_closed = true;
    for (auto& entry : m_pending) {
        Pending& pending = *entry.second;
        {
            std::lock_guard<std::mutex> lock(pending.mutex);
            pending.cancelled = true;
        }
        pending.answered.notify_one();
    }
}

void SyncProxyService::reopen() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_closed = false;
}

void SyncProxyService::expect(const std::string& token) {
    std::shared_ptr<Pending> pending = std::make_shared<Pending>();
    Poco::FastMutex::ScopedLock lock(m_mutex);
    pending->cancelled = m_closed;
    m_pending[token] = pending;
}

std::shared_ptr<SyncProxyService::Pending> SyncProxyService::find(const std::string& token) const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = m_pending.find(token);
    return it == m_pending.end() ? nullptr : it->second;
}

boost::shared_ptr<Data::Message> SyncProxyService::wait(const std::string& token, long timeoutMs, Outcome* outcome,
                                                        const std::function<bool()>& clientGone) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Outcome why = TIMED_OUT;
    boost::shared_ptr<Data::Message> reply;
    if (std::shared_ptr<Pending> pending = find(token)) {
        std::unique_lock<std::mutex> lock(pending->mutex);
        auto answered = [&] { return pending->reply || pending->cancelled; };
        while (!answered() && Clock::now() < deadline) {
            const Clock::time_point until =
                clientGone ? std::min(deadline, Clock::now() + std::chrono::milliseconds(CLIENT_CHECK_MS)) : deadline;
            if (pending->answered.wait_until(lock, until, answered) || !clientGone) continue;
            lock.unlock();
            const bool gone = clientGone();
            lock.lock();
            if (gone && !answered()) {
                why = CLIENT_GONE;
                break;
            }
        }
        pending->closed = true;
        reply = pending->reply;
        if (answered()) why = reply ? REPLIED : CANCELLED;
        lock.unlock();
        Poco::FastMutex::ScopedLock mapLock(m_mutex);
        m_pending.erase(token);
    }
    if (outcome) *outcome = why;
    return reply;
}

std::size_t SyncProxyService::pendingCount() const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_pending.size();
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
            if (!pending->closed && !pending->reply && !pending->cancelled) {
                pending->reply = msg;
                taken = true;
            }
        }
        if (taken) {
            pending->answered.notify_one();
            return;
        }
    }
    MessageDispatcher* dispatcher = nullptr;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        dispatcher = m_dispatcher;
    }
    logger().debug("Dropped a reply from \"" + msg->m_fromService + "\" for a request that is no longer waiting");
    // Its service keeps the transfer it named until it hears that it ended.
    RequestNotices::transferEnded(dispatcher, *msg);
}

} // namespace System
} // namespace Nerova
