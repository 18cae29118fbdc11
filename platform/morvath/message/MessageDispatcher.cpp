/*
 * Routes messages to services through a registry that a dispatcher and its deferred one share.
 * postMessage offers the message for delivery on the posting thread and otherwise queues it on the
 * pool; sendMessage bypasses the pool.
 */
#include "morvath/message/MessageDispatcher.h"

#include <Poco/Logger.h>

#include <functional>

namespace Nerova {
namespace System {

MessageDispatcher::MessageDispatcher()
    : m_isDeferred(0), m_registry(std::make_shared<ServiceRegistry>()), m_pool(new DeliveryPool("Dispatcher")) {}

MessageDispatcher::MessageDispatcher(MessageDispatcher& home)
    : m_isDeferred(1), m_registry(home.m_registry), m_pool(new DeliveryPool("Deferred")) {}

// The pool runs what is still queued before it ends, and those tasks reach m_registry through
// this, so it must go first.
MessageDispatcher::~MessageDispatcher() { m_pool.reset(); }

bool MessageDispatcher::registerService(Service* service, boost::shared_ptr<MessageEventInfo>& event, Delivery delivery) {
    return m_registry->add(service, event, delivery == ON_POSTING_THREAD);
}

bool MessageDispatcher::unregisterService(Service* service) { return m_registry->remove(service); }

void MessageDispatcher::postMessage(const boost::shared_ptr<Data::Message>& msg) {
    if (!msg) return;
    if (m_registry->deliverIfOnPostingThread(this, msg) == ServiceRegistry::DELIVERED) return;
    // The registry is asked again when the task runs: a service that has gone by then costs only a
    // debug line.
    std::function<void()> delivery = [this, msg] {
        if (!m_registry->deliver(this, msg)) {
            Poco::Logger::get("Dispatcher").debug("No service \"" + msg->m_toService + "\" for \"" + msg->m_operation + "\"");
        }
    };
    m_pool->start(std::move(delivery), msg->m_sequence);
}

bool MessageDispatcher::sendMessage(const boost::shared_ptr<Data::Message>& msg) {
    return msg && m_registry->deliver(this, msg);
}

bool MessageDispatcher::isServiceRegistered(const std::string& name) const { return m_registry->contains(name); }

void MessageDispatcher::waitIdle() { m_pool->waitIdle(); }

} // namespace System

System::MessageDispatcher* Dispatcher() {
    static System::MessageDispatcher dispatcher;
    return &dispatcher;
}

System::MessageDispatcher* DeferredDispatcher() {
    // Calling Dispatcher() here completes its static first, so it is destroyed after this one.
    static System::MessageDispatcher deferred(*Dispatcher());
    return &deferred;
}

} // namespace Nerova
