#include "morvath/message/ServiceRegistry.h"

#include <Poco/Logger.h>

#include <algorithm>

namespace Nerova {
namespace System {

bool ServiceRegistry::add(Service* service, const boost::shared_ptr<MessageEventInfo>& event) {
    if (!service || !event) return false;
    Poco::Mutex::ScopedLock lock(m_mutex);
    const std::string& name = service->name();
    if (m_entries.count(name)) return false;
    m_entries[name] = std::make_shared<Entry>(Entry{service, event, {}});
    return true;
}

bool ServiceRegistry::remove(Service* service) {
    if (!service) return false;
    const Poco::Thread::TID self = Poco::Thread::currentTid();
    Poco::Mutex::ScopedLock lock(m_mutex);
    auto it = m_entries.find(service->name());
    if (it == m_entries.end() || it->second->service != service) return false;
    std::shared_ptr<Entry> entry = it->second;
    m_entries.erase(it);
    // A service may unregister from inside one of its own deliveries: that one is not waited for.
    auto others = [&] {
        return std::any_of(entry->inFlight.begin(), entry->inFlight.end(),
                           [&](Poco::Thread::TID tid) { return tid != self; });
    };
    while (others()) m_returned.wait(m_mutex);
    return true;
}

bool ServiceRegistry::deliver(const void* sender, boost::shared_ptr<Data::Message> msg) {
    const Poco::Thread::TID self = Poco::Thread::currentTid();
    std::shared_ptr<Entry> entry;
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        auto it = m_entries.find(msg->m_toService);
        if (it == m_entries.end()) return false;
        entry = it->second;
        entry->inFlight.push_back(self);
    }
    // Our reference to the entry goes before unregisterService is woken: the service's event
    // and delegates must never be destroyed here after the service may have been unloaded.
    struct Leave {
        ServiceRegistry& registry;
        std::shared_ptr<Entry>& entry;
        Poco::Thread::TID tid;
        ~Leave() {
            Poco::Mutex::ScopedLock lock(registry.m_mutex);
            entry->inFlight.erase(std::find(entry->inFlight.begin(), entry->inFlight.end(), tid));
            entry.reset();
            registry.m_returned.broadcast();
        }
    } leave{*this, entry, self};
    entry->event->m_event.notify(sender, msg);
    return true;
}

bool ServiceRegistry::contains(const std::string& name) const {
    Poco::Mutex::ScopedLock lock(m_mutex);
    return m_entries.count(name) != 0;
}

} // namespace System
} // namespace Nerova
