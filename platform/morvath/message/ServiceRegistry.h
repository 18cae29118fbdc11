#pragma once

#include "morvath/Api.h"
#include "morvath/message/Message.h"
#include "morvath/message/MessageEventInfo.h"
#include "morvath/message/Service.h"

#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/Thread.h>

#include <boost/shared_ptr.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Nerova {
namespace System {

// The services known to a dispatcher, by name, with the deliveries running into each.
class MORVATH_API ServiceRegistry {
public:
    bool add(Service* service, const boost::shared_ptr<MessageEventInfo>& event);
    // Waits until deliveries to the service on other threads have returned.
    bool remove(Service* service);
    // Raises the target service's event; false when no such service is registered.
    bool deliver(const void* sender, boost::shared_ptr<Data::Message> msg);
    bool contains(const std::string& name) const;

private:
    struct Entry {
        Service* service;
        boost::shared_ptr<MessageEventInfo> event;
        std::vector<Poco::Thread::TID> inFlight;
    };

    mutable Poco::Mutex m_mutex;
    Poco::Condition m_returned;
    std::map<std::string, std::shared_ptr<Entry>> m_entries;
};

} // namespace System
} // namespace Nerova
