#pragma once

#include "morvath/Api.h"
#include "morvath/message/Message.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace System {

class MessageDispatcher;

// What every plug-in implements. The core calls init, startup, then delivers messages through
// the event the service registered, and finally calls shutdown and destroys the object.
class MORVATH_API Service {
public:
    virtual ~Service();
    virtual bool init(const std::string& pluginDir) = 0;
    virtual const std::string& name() const = 0;
    virtual bool startup(MessageDispatcher* dispatcher) = 0;
    virtual bool shutdown() = 0;
    virtual void onMessage(const void* sender, boost::shared_ptr<Data::Message>& msg) = 0;
};

} // namespace System
} // namespace Nerova
