#pragma once

#include "morvath/Api.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/Service.h"

#include <Poco/Mutex.h>

#include <memory>
#include <string>

namespace Poco {
class Logger;
}

namespace Nerova {
namespace System {

// A service the core runs itself: it registers its onMessage with the dispatcher on start and
// unregisters on stop. Each service adds what it needs around that through the hooks.
class MORVATH_API InternalService : public Service {
public:
    ~InternalService() override;

    bool start(MessageDispatcher* dispatcher);
    void stop();

    bool init(const std::string& pluginDir) override;
    const std::string& name() const override;
    bool startup(MessageDispatcher* dispatcher) override;
    bool shutdown() override;

protected:
    // registerError is logged to the service's logger when the dispatcher refuses it.
    InternalService(const std::string& name, const std::string& registerError,
                    MessageDispatcher::Delivery delivery = MessageDispatcher::POOLED);

    Poco::Logger& logger() const;

    // Run under m_mutex: on start, when registering failed, and on stop.
    virtual void onStart() {}
    virtual void onStartFailed() {}
    // What it hands back is released after unregistering with the lock free, for parts whose
    // teardown waits on a thread that takes the lock.
    virtual std::shared_ptr<void> onStop() { return nullptr; }

    // Guards m_dispatcher and whatever state the service keeps beside it.
    mutable Poco::FastMutex m_mutex;
    MessageDispatcher* m_dispatcher = nullptr;

private:
    const std::string m_name;
    const std::string m_registerError;
    const MessageDispatcher::Delivery m_delivery;
};

} // namespace System
} // namespace Nerova
