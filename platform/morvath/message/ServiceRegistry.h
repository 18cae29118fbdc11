#pragma once

#include "morvath/Api.h"
#include "morvath/message/Message.h"
#include "morvath/message/MessageEventInfo.h"
#include "morvath/message/Service.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Nerova {
namespace System {

// The services known to a dispatcher, by name, with the deliveries running into each. Many
// threads deliver at once and take no lock: they read the name table as a whole that is
// replaced, never changed, when services come or go, and count themselves in and out of a
// service.
class MORVATH_API ServiceRegistry {
public:
    enum Delivered { DELIVERED, NOT_ON_POSTING_THREAD, NO_SERVICE };

    ServiceRegistry();
    ~ServiceRegistry();
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    bool add(Service* service, const boost::shared_ptr<MessageEventInfo>& event, bool onPostingThread = false);
    // Waits until deliveries to the service on other threads have returned.
    bool remove(Service* service);
    // Raises the target service's event; false when no such service is registered.
    bool deliver(const void* sender, const boost::shared_ptr<Data::Message>& msg);
    // As deliver, for a service added to be delivered on the posting thread; any other is left
    // to the caller's pool.
    Delivered deliverIfOnPostingThread(const void* sender, const boost::shared_ptr<Data::Message>& msg);
    bool contains(const std::string& name) const;

private:
    struct Entry {
        Service* service = nullptr;
        // Let go once the service is removed and its deliveries have returned, so that its
        // delegates never outlive the plug-in that made them.
        boost::shared_ptr<MessageEventInfo> event;
        bool onPostingThread = false;
        std::atomic<int> inFlight{0};
        std::atomic<bool> removed{false};
    };
    using Table = std::unordered_map<std::string, Entry*>;

    Delivered deliverTo(const void* sender, const boost::shared_ptr<Data::Message>& msg, bool postingThreadOnly);
    // Under m_changeMutex.
    void publish(std::unique_ptr<Table> table);

    std::atomic<const Table*> m_table;
    // Every table and entry there ever was, freed with the registry: a delivery may still read
    // one that was replaced a moment ago. Services come and go a few times in a run.
    std::vector<std::unique_ptr<Table>> m_tables;
    std::vector<std::unique_ptr<Entry>> m_entries;
    mutable std::mutex m_changeMutex;
    // remove() waits on m_returned while m_removing is above 0; deliveries leaving then wake it.
    std::mutex m_returnMutex;
    std::condition_variable m_returned;
    std::atomic<int> m_removing{0};
};

} // namespace System
} // namespace Nerova
