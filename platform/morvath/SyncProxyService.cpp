/*
 * Lets a thread block until the reply to its own message arrives over the dispatcher. A caller
 * announces a token with expect, posts its message and then calls wait; onMessage stores the reply
 * in the token's entry and wakes the waiters. One mutex guards the entries, the closed flag and
 * the dispatcher pointer, and one condition serves all tokens.
 */
#include "morvath/SyncProxyService.h"

#include "morvath/MessageDispatcher.h"

#include "common/Constants.h"

#include <Poco/Delegate.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("SyncProxyService"); }

} // namespace

SyncProxyService::SyncProxyService() : m_name(SVC_SYNC_PROXY_SERVICE) {}

SyncProxyService::~SyncProxyService() { stop(); }

bool SyncProxyService::init(const std::string&) { return true; }

const std::string& SyncProxyService::name() const { return m_name; }

bool SyncProxyService::startup(MessageDispatcher* dispatcher) { return start(dispatcher); }

bool SyncProxyService::shutdown() {
    stop();
    return true;
}

// Returns false for a null dispatcher or when already started; the second case leaves the running
// registration untouched.
bool SyncProxyService::start(MessageDispatcher* dispatcher) {
    if (!dispatcher) return false;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        if (m_dispatcher) return false;
        m_dispatcher = dispatcher;
        m_closed = false;
    }
    boost::shared_ptr<MessageEventInfo> event(new MessageEventInfo);
    event->m_event += Poco::Delegate<SyncProxyService, boost::shared_ptr<Data::Message>, true>(this, &SyncProxyService::onMessage);
    // Called without the lock held, because onMessage takes the same non-recursive mutex.
    if (!dispatcher->registerService(this, event)) {
        logger().error("Cannot register the sync proxy");
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_dispatcher = nullptr;
        return false;
    }
    return true;
}

// Waiters are released first, then the service is unregistered outside the lock. The pointer is
// swapped for null under the lock, so a repeated stop, such as the destructor's after shutdown,
// unregisters nothing.
void SyncProxyService::stop() {
    cancelAll();
    MessageDispatcher* dispatcher = nullptr;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        dispatcher = m_dispatcher;
        m_dispatcher = nullptr;
    }
    if (dispatcher) dispatcher->unregisterService(this);
}

// Entries are only marked here; each is erased by its own wait. A reply that was stored before the
// cancel is still handed out.
void SyncProxyService::cancelAll() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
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
    // While closed, the entry starts out cancelled, so the wait that follows returns empty at once
    // instead of running to its timeout.
    m_pending[token].cancelled = m_closed;
}

boost::shared_ptr<Data::Message> SyncProxyService::wait(const std::string& token, long timeoutMs) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // Poco timestamps count microseconds, so 1500 ms becomes 1500000; the cast comes first so that
    // the product is computed in 64 bits.
    const Poco::Timestamp deadline = Poco::Timestamp() + static_cast<Poco::Timestamp::TimeDiff>(timeoutMs) * 1000;
    boost::shared_ptr<Data::Message> reply;
    for (;;) {
        // Looked up afresh on every pass, since the mutex is released during tryWait and the map
        // may change meanwhile. A token that was never announced ends the loop with an empty
        // reply.
        auto it = m_pending.find(token);
        if (it == m_pending.end()) break;
        if (it->second.reply || it->second.cancelled) {
            reply = it->second.reply;
            break;
        }
        const Poco::Timestamp::TimeDiff left = deadline - Poco::Timestamp();
        if (left <= 0) break;
        // Rounded up to whole milliseconds: 300 microseconds left gives 1, where plain division
        // would give 0 and make the loop spin until the deadline.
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
    // All waiters share the condition, so each must wake and check its own token; waking just one
    // might pick the wrong thread.
    m_replied.broadcast();
}

} // namespace System
} // namespace Nerova
