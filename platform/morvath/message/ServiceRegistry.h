#pragma once

#include "morvath/Api.h"
#include "morvath/message/Message.h"
#include "morvath/message/MessageEventInfo.h"
#include "morvath/message/Service.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace Nerova {
namespace System {

// The services known to a dispatcher, by name, with the deliveries running into each. Many
// threads deliver at once; they share the lock of the name table and count themselves in and
// out of a service without taking one.
class MORVATH_API ServiceRegistry {
public:
    enum Delivered { DELIVERED, NOT_ON_POSTING_THREAD, NO_SERVICE };

    bool add(Service* service, const boost::shared_ptr<MessageEventInfo>& event, bool onPostingThread = false);
    // Waits until deliveries to the service on other threads have returned.
    bool remove(Service* service);
    // Raises the target service's event; false when no such service is registered.
    bool deliver(const void* sender, boost::shared_ptr<Data::Message> msg);
    // As deliver, for a service added to be delivered on the posting thread; any other is left
    // to the caller's pool.
    Delivered deliverIfOnPostingThread(const void* sender, boost::shared_ptr<Data::Message> msg);
    bool contains(const std::string& name) const;

private:
    struct Entry {
        Service* service;
        boost::shared_ptr<MessageEventInfo> event;
        bool onPostingThread;
        // Apart from the entry, so that a delivery can count itself out after letting go of the
        // entry, whoever frees it.
        std::shared_ptr<std::atomic<int>> inFlight = std::make_shared<std::atomic<int>>(0);
    };

    Delivered deliverTo(const void* sender, boost::shared_ptr<Data::Message>& msg, bool postingThreadOnly);

    mutable std::shared_mutex m_mutex;
    std::map<std::string, std::shared_ptr<Entry>> m_entries;
    // remove() waits on m_returned while m_removing is above 0; deliveries leaving then wake it.
    std::mutex m_returnMutex;
    std::condition_variable m_returned;
    std::atomic<int> m_removing{0};
};

} // namespace System
} // namespace Nerova
