/*
 * Ties a service to a dispatcher and releases it again, with m_dispatcher under m_mutex marking it
 * as started. start sets that mark before registering and takes it back on refusal; stop clears it
 * before unregistering. Both call the dispatcher with the lock free.
 */
#include "morvath/message/InternalService.h"

#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageEventInfo.h"

#include <Poco/Delegate.h>
#include <Poco/Logger.h>

namespace Nerova {
namespace System {

InternalService::InternalService(const std::string& name, const std::string& registerError, MessageDispatcher::Delivery delivery)
    : m_name(name), m_registerError(registerError), m_delivery(delivery) {}

// Each service stops in its own destructor, while its hooks can still run.
InternalService::~InternalService() = default;

bool InternalService::init(const std::string&) { return true; }

const std::string& InternalService::name() const { return m_name; }

bool InternalService::startup(MessageDispatcher* dispatcher) { return start(dispatcher); }

bool InternalService::shutdown() {
    stop();
    return true;
}

Poco::Logger& InternalService::logger() const { return Poco::Logger::get(m_name); }

bool InternalService::start(MessageDispatcher* dispatcher) {
    if (!dispatcher) return false;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        // A second start is refused before onStart, so the hook never runs twice without a stop or
        // a failed registration between.
        if (m_dispatcher) return false;
        onStart();
        m_dispatcher = dispatcher;
    }
    boost::shared_ptr<MessageEventInfo> event(new MessageEventInfo);
    event->m_event += Poco::Delegate<InternalService, boost::shared_ptr<Data::Message>, true>(this, &InternalService::onMessage);
    // Messages may arrive before this returns, so m_dispatcher is already set and the lock is free
    // for handlers.
    if (!dispatcher->registerService(this, event, m_delivery)) {
        logger().error(m_registerError);
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_dispatcher = nullptr;
        onStartFailed();
        return false;
    }
    return true;
}

void InternalService::stop() {
    MessageDispatcher* dispatcher = nullptr;
    std::shared_ptr<void> released;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        released = onStop();
        dispatcher = m_dispatcher;
        m_dispatcher = nullptr;
    }
    // This waits for deliveries running on other threads, and a handler among them may need
    // m_mutex. A repeated stop finds null and skips it, though onStop runs again.
    if (dispatcher) dispatcher->unregisterService(this);
    released.reset();
}

} // namespace System
} // namespace Nerova
