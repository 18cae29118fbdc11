#pragma once

#include "morvath/Api.h"
#include "morvath/message/DeliveryPool.h"
#include "morvath/message/Message.h"
#include "morvath/message/MessageEventInfo.h"
#include "morvath/message/Service.h"
#include "morvath/message/ServiceRegistry.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

namespace Nerova {
namespace System {

// Delivers posted messages to the service named in m_toService, on a pool of threads. A
// deferred dispatcher shares the registry of the dispatcher it was made for and redelivers on
// threads of its own. The dispatcher is the sender of every delivery it makes.
class MORVATH_API MessageDispatcher {
public:
    MessageDispatcher();
    // A deferred dispatcher for the services registered with home.
    explicit MessageDispatcher(MessageDispatcher& home);
    virtual ~MessageDispatcher();

    MessageDispatcher(const MessageDispatcher&) = delete;
    MessageDispatcher& operator=(const MessageDispatcher&) = delete;

    // How a service's messages reach it: on a thread of the pool, or at once on the thread that
    // posts them, for the core's services whose onMessage never blocks.
    enum Delivery { POOLED, ON_POSTING_THREAD };

    bool registerService(Service* service, boost::shared_ptr<MessageEventInfo>& event, Delivery delivery = POOLED);
    // Once it returns, the service is entered no more: deliveries running on other threads have
    // returned and queued ones for it are dropped.
    bool unregisterService(Service* service);
    void postMessage(const boost::shared_ptr<Data::Message>& msg);
    // Delivers on the calling thread, for a caller that would only wait for the delivery; false
    // when no service has the name. What the service hands on to a deferred dispatcher still
    // runs on that dispatcher's own threads, so a handler that blocks never holds the caller.
    bool sendMessage(const boost::shared_ptr<Data::Message>& msg);

    bool isServiceRegistered(const std::string& name) const;
    // Returns when no delivery of this dispatcher is queued or running.
    void waitIdle();

    // Zero for a direct delivery, non-zero when the deferred dispatcher redelivers.
    long m_isDeferred;

private:
    std::shared_ptr<ServiceRegistry> m_registry;
    std::unique_ptr<DeliveryPool> m_pool;
};

} // namespace System

// The core's dispatcher and its deferred dispatcher.
MORVATH_API System::MessageDispatcher* Dispatcher();
MORVATH_API System::MessageDispatcher* DeferredDispatcher();

} // namespace Nerova
