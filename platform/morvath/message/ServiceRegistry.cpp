#include "morvath/message/ServiceRegistry.h"

#include <algorithm>

namespace Nerova {
namespace System {

namespace {

// The services this thread is delivering into, innermost last: a service may unregister from
// inside one of its own deliveries, and that one is not waited for.
thread_local std::vector<const void*> t_delivering;

} // namespace

ServiceRegistry::ServiceRegistry() {
    m_tables.emplace_back(new Table);
    m_table.store(m_tables.back().get());
}

ServiceRegistry::~ServiceRegistry() = default;

void ServiceRegistry::publish(std::unique_ptr<Table> table) {
    m_table.store(table.get());
    m_tables.push_back(std::move(table));
}

bool ServiceRegistry::add(Service* service, const boost::shared_ptr<MessageEventInfo>& event, bool onPostingThread) {
    if (!service || !event) return false;
    std::lock_guard<std::mutex> lock(m_changeMutex);
    const std::string& name = service->name();
    const Table& current = *m_table.load();
    if (current.count(name)) return false;
    std::unique_ptr<Entry> entry(new Entry);
    entry->service = service;
    entry->event = event;
    entry->onPostingThread = onPostingThread;
    std::unique_ptr<Table> changed(new Table(current));
    (*changed)[name] = entry.get();
    m_entries.push_back(std::move(entry));
    publish(std::move(changed));
    return true;
}

bool ServiceRegistry::remove(Service* service) {
    if (!service) return false;
    Entry* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_changeMutex);
        const Table& current = *m_table.load();
        auto it = current.find(service->name());
        if (it == current.end() || it->second->service != service) return false;
        entry = it->second;
        std::unique_ptr<Table> changed(new Table(current));
        changed->erase(service->name());
        publish(std::move(changed));
    }
    // A delivery that found the entry in an older table counts itself in before it looks at
    // this mark, and backs out when it is set; so once the count has fallen, none is left.
    entry->removed.store(true);
    const int own = static_cast<int>(std::count(t_delivering.begin(), t_delivering.end(), entry));
    ++m_removing;
    {
        std::unique_lock<std::mutex> lock(m_returnMutex);
        m_returned.wait(lock, [&] { return entry->inFlight.load() <= own; });
    }
    --m_removing;
    // A delivery of its own that is still running holds the event itself.
    entry->event.reset();
    return true;
}

ServiceRegistry::Delivered ServiceRegistry::deliverTo(const void* sender, const boost::shared_ptr<Data::Message>& msg,
                                                      bool postingThreadOnly) {
    const Table& table = *m_table.load();
    auto it = table.find(msg->m_toService);
    if (it == table.end()) return NO_SERVICE;
    Entry* entry = it->second;
    if (postingThreadOnly && !entry->onPostingThread) return NOT_ON_POSTING_THREAD;
    ++entry->inFlight;
    struct Leave {
        ServiceRegistry& registry;
        Entry* entry;
        ~Leave() {
            entry->inFlight.fetch_sub(1);
            if (registry.m_removing.load() > 0) {
                std::lock_guard<std::mutex> lock(registry.m_returnMutex);
                registry.m_returned.notify_all();
            }
        }
    } leave{*this, entry};
    if (entry->removed.load()) return NO_SERVICE;
    // The event stays while this delivery counts: remove() lets it go only after.
    boost::shared_ptr<MessageEventInfo> event = entry->event;
    t_delivering.push_back(entry);
    struct Unwind {
        ~Unwind() { t_delivering.pop_back(); }
    } unwind;
    boost::shared_ptr<Data::Message> args = msg;
    event->m_event.notify(sender, args);
    return DELIVERED;
}

bool ServiceRegistry::deliver(const void* sender, const boost::shared_ptr<Data::Message>& msg) {
    return deliverTo(sender, msg, false) == DELIVERED;
}

ServiceRegistry::Delivered ServiceRegistry::deliverIfOnPostingThread(const void* sender,
                                                                    const boost::shared_ptr<Data::Message>& msg) {
    return deliverTo(sender, msg, true);
}

bool ServiceRegistry::contains(const std::string& name) const { return m_table.load()->count(name) != 0; }

} // namespace System
} // namespace Nerova
