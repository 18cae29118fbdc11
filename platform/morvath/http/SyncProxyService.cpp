#include "morvath/http/SyncProxyService.h"

#include "morvath/http/RequestNotices.h"

#include "common/Constants.h"

#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include <algorithm>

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
    for (auto& pending : m_pending) {
        pending.second.cancelled = true;
        pending.second.woken.set();
    }
}

void SyncProxyService::reopen() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_closed = false;
}

void SyncProxyService::expect(const std::string& token) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    Pending& pending = m_pending[token];
    if (m_closed) {
        pending.cancelled = true;
        pending.woken.set();
    }
}

boost::shared_ptr<Data::Message> SyncProxyService::wait(const std::string& token, long timeoutMs, Outcome* outcome,
                                                        const std::function<bool()>& clientGone) {
    const Poco::Timestamp deadline = Poco::Timestamp() + static_cast<Poco::Timestamp::TimeDiff>(timeoutMs) * 1000;
    Outcome why = TIMED_OUT;
    boost::shared_ptr<Data::Message> reply;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = m_pending.find(token);
    if (it != m_pending.end()) {
        Pending& pending = it->second;
        for (;;) {
            if (pending.reply || pending.cancelled) {
                reply = pending.reply;
                why = reply ? REPLIED : CANCELLED;
                break;
            }
            const Poco::Timestamp::TimeDiff left = (deadline - Poco::Timestamp() + 999) / 1000;
            if (left <= 0) break;
            m_mutex.unlock();
            const long slice = clientGone ? std::min<long>(static_cast<long>(left), CLIENT_CHECK_MS) : static_cast<long>(left);
            const bool woken = pending.woken.tryWait(slice);
            const bool gone = !woken && clientGone && clientGone();
            m_mutex.lock();
            if (gone && !pending.reply && !pending.cancelled) {
                why = CLIENT_GONE;
                break;
            }
        }
        m_pending.erase(it);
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
    const std::string token = (*msg)[SYNC_PROXY_SERVICE].get(SYNC_TOKEN).getString();
    MessageDispatcher* dispatcher = nullptr;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        auto it = m_pending.find(token);
        if (it != m_pending.end() && !it->second.reply && !it->second.cancelled) {
            it->second.reply = msg;
            it->second.woken.set();
            return;
        }
        dispatcher = m_dispatcher;
    }
    logger().debug("Dropped a reply from \"" + msg->m_fromService + "\" for a request that is no longer waiting");
    // Its service keeps the transfer it named until it hears that it ended.
    RequestNotices::transferEnded(dispatcher, *msg);
}

} // namespace System
} // namespace Nerova
