#include "morvath/message/ServiceRegistry.h"

#include <algorithm>
#include <vector>

namespace Nerova {
namespace System {

namespace {

// The services this thread is delivering into, innermost last: a service may unregister from
// inside one of its own deliveries, and that one is not waited for.
thread_local std::vector<const void*> t_delivering;

} // namespace

bool ServiceRegistry::add(Service* service, const boost::shared_ptr<MessageEventInfo>& event, bool onPostingThread) {
    if (!service || !event) return false;
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    const std::string& name = service->name();
    if (m_entries.count(name)) return false;
    std::shared_ptr<Entry> entry = std::make_shared<Entry>();
    entry->service = service;
    entry->event = event;
    entry->onPostingThread = onPostingThread;
    m_entries[name] = entry;
    return true;
}

bool ServiceRegistry::remove(Service* service) {
    if (!service) return false;
    std::shared_ptr<Entry> entry;
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        auto it = m_entries.find(service->name());
        if (it == m_entries.end() || it->second->service != service) return false;
        entry = it->second;
        m_entries.erase(it);
    }
    const int own = static_cast<int>(std::count(t_delivering.begin(), t_delivering.end(), entry.get()));
    ++m_removing;
    {
        std::unique_lock<std::mutex> lock(m_returnMutex);
        m_returned.wait(lock, [&] { return entry->inFlight->load() <= own; });
    }
    --m_removing;
    return true;
}

ServiceRegistry::Delivered ServiceRegistry::deliverTo(const void* sender, boost::shared_ptr<Data::Message>& msg,
                                                      bool postingThreadOnly) {
    std::shared_ptr<Entry> entry;
    std::shared_ptr<std::atomic<int>> inFlight;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        auto it = m_entries.find(msg->m_toService);
        if (it == m_entries.end()) return NO_SERVICE;
        if (postingThreadOnly && !it->second->onPostingThread) return NOT_ON_POSTING_THREAD;
        entry = it->second;
        inFlight = entry->inFlight;
        ++*inFlight;
    }
    t_delivering.push_back(entry.get());
    // Our reference to the entry goes before remove() can return: the service's event and
    // delegates must never be destroyed here after the service may have been unloaded.
    struct Leave {
        ServiceRegistry& registry;
        std::shared_ptr<Entry>& entry;
        std::shared_ptr<std::atomic<int>>& inFlight;
        ~Leave() {
            t_delivering.pop_back();
            entry.reset();
            inFlight->fetch_sub(1);
            if (registry.m_removing.load() > 0) {
                std::lock_guard<std::mutex> lock(registry.m_returnMutex);
                registry.m_returned.notify_all();
            }
        }
    } leave{*this, entry, inFlight};
    entry->event->m_event.notify(sender, msg);
    return DELIVERED;
}

bool ServiceRegistry::deliver(const void* sender, boost::shared_ptr<Data::Message> msg) {
    return deliverTo(sender, msg, false) == DELIVERED;
}

ServiceRegistry::Delivered ServiceRegistry::deliverIfOnPostingThread(const void* sender, boost::shared_ptr<Data::Message> msg) {
    return deliverTo(sender, msg, true);
}

bool ServiceRegistry::contains(const std::string& name) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_entries.count(name) != 0;
}

} // namespace System
} // namespace Nerova
