#include "morvath/message/MessageDispatcher.h"

#include <Poco/Logger.h>

namespace Nerova {
namespace System {

MessageDispatcher::MessageDispatcher()
    : m_isDeferred(0), m_registry(std::make_shared<ServiceRegistry>()), m_pool(new DeliveryPool("Dispatcher")) {}

MessageDispatcher::MessageDispatcher(MessageDispatcher& home)
    : m_isDeferred(1), m_registry(home.m_registry), m_pool(new DeliveryPool("Deferred")) {}

MessageDispatcher::~MessageDispatcher() { m_pool.reset(); }

bool MessageDispatcher::registerService(Service* service, boost::shared_ptr<MessageEventInfo>& event) {
    return m_registry->add(service, event);
}

bool MessageDispatcher::unregisterService(Service* service) { return m_registry->remove(service); }

void MessageDispatcher::postMessage(const boost::shared_ptr<Data::Message>& msg) {
    if (!msg) return;
    std::shared_ptr<ServiceRegistry> registry = m_registry;
    m_pool->start([this, registry, msg] {
        if (!registry->deliver(this, msg)) {
            Poco::Logger::get("Dispatcher").debug("No service \"" + msg->m_toService + "\" for \"" + msg->m_operation + "\"");
        }
    });
}

bool MessageDispatcher::isServiceRegistered(const std::string& name) const { return m_registry->contains(name); }

void MessageDispatcher::waitIdle() { m_pool->waitIdle(); }

} // namespace System

System::MessageDispatcher* Dispatcher() {
    static System::MessageDispatcher dispatcher;
    return &dispatcher;
}

System::MessageDispatcher* DeferredDispatcher() {
    static System::MessageDispatcher deferred(*Dispatcher());
    return &deferred;
}

} // namespace Nerova
