#pragma once

#include "morvath/Api.h"
#include "morvath/message/CloningStrategy.h"
#include "morvath/message/Message.h"

#include <Poco/AbstractDelegate.h>
#include <Poco/AbstractEvent.h>
#include <Poco/Mutex.h>

#include <boost/shared_ptr.hpp>

#include <atomic>

namespace Nerova {
namespace System {

using MessageArgs = boost::shared_ptr<Data::Message>;

// A service's event. Delegates come and go under the event's lock; a notification takes no
// lock, since every delivery to the service raises it.
class MessageEvent
    : public Poco::AbstractEvent<MessageArgs, CloningStrategy<MessageArgs, Poco::AbstractDelegate<MessageArgs>>,
                                 Poco::AbstractDelegate<MessageArgs>, Poco::FastMutex> {
public:
    void notify(const void* sender, MessageArgs& args) {
        if (m_enabled.load()) _strategy.notify(sender, args);
    }
    void operator()(const void* sender, MessageArgs& args) { notify(sender, args); }
    void enable() {
        AbstractEvent::enable();
        m_enabled.store(true);
    }
    void disable() {
        AbstractEvent::disable();
        m_enabled.store(false);
    }

private:
    std::atomic<bool> m_enabled{true};
};

// The event through which the dispatcher delivers a service's messages. A plug-in adds a
// Poco::Delegate of its onMessage to m_event and registers the event with the dispatcher.
class MORVATH_API MessageEventInfo {
public:
    MessageEventInfo();
    ~MessageEventInfo();

    MessageEvent m_event;
};

} // namespace System
} // namespace Nerova
