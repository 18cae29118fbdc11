#include "morvath/http/SyncProxyService.h"

#include "common/Constants.h"

#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

namespace Nerova {
namespace System {

SyncProxyService::SyncProxyService() : InternalService(SVC_SYNC_PROXY_SERVICE, "Cannot register the sync proxy") {}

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
    for (auto& pending : m_pending) pending.second.cancelled = true;
    m_replied.broadcast();
}

void SyncProxyService::reopen() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_closed = false;
}

void SyncProxyService::expect(const std::string& token) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_pending[token].cancelled = m_closed;
}

boost::shared_ptr<Data::Message> SyncProxyService::wait(const std::string& token, long timeoutMs) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const Poco::Timestamp deadline = Poco::Timestamp() + static_cast<Poco::Timestamp::TimeDiff>(timeoutMs) * 1000;
    boost::shared_ptr<Data::Message> reply;
    for (;;) {
        auto it = m_pending.find(token);
        if (it == m_pending.end()) break;
        if (it->second.reply || it->second.cancelled) {
            reply = it->second.reply;
            break;
        }
        const Poco::Timestamp::TimeDiff left = deadline - Poco::Timestamp();
        if (left <= 0) break;
        m_replied.tryWait(m_mutex, static_cast<long>((left + 999) / 1000));
    }
    m_pending.erase(token);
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
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = m_pending.find(token);
    if (it == m_pending.end() || it->second.reply || it->second.cancelled) {
        logger().debug("Dropped a reply from \"" + msg->m_fromService + "\" for a request that is no longer waiting");
        return;
    }
    it->second.reply = msg;
    m_replied.broadcast();
}

} // namespace System
} // namespace Nerova
