#pragma once

#include "morvath/Api.h"
#include "morvath/message/CloningStrategy.h"
#include "morvath/message/Message.h"

#include <Poco/AbstractDelegate.h>
#include <Poco/AbstractEvent.h>
#include <Poco/Mutex.h>

#include <boost/shared_ptr.hpp>

namespace Nerova {
namespace System {

using MessageArgs = boost::shared_ptr<Data::Message>;
using MessageEvent = Poco::AbstractEvent<MessageArgs, CloningStrategy<MessageArgs, Poco::AbstractDelegate<MessageArgs>>,
                                         Poco::AbstractDelegate<MessageArgs>, Poco::FastMutex>;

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
