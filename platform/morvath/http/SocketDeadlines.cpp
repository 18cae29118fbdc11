#include "morvath/http/SocketDeadlines.h"

#include <Poco/Exception.h>

#include <algorithm>

namespace Nerova {
namespace System {

SocketDeadlines::SocketDeadlines() : m_worker(this, &SocketDeadlines::run) {}

SocketDeadlines::~SocketDeadlines() { stop(); }

void SocketDeadlines::start() { m_worker.start(); }

void SocketDeadlines::stop() {
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_worker.stop();
        m_changed.broadcast();
    }
    m_worker.wait();
}

SocketDeadlines::Ticket SocketDeadlines::arm(const Poco::Net::StreamSocket& socket, const Poco::Timestamp& deadline) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const Ticket ticket = m_next++;
    Entry& entry = m_entries[ticket];
    entry.socket = socket;
    entry.deadline = deadline;
    // The watch sleeps until the earliest deadline, a second at most; only a deadline before it
    // wakes needs to wake it. Every request arms one, and most come long after that.
    if (deadline < m_wakeAt) m_changed.signal();
    m_waiting.emplace(deadline, ticket);
    return ticket;
}

bool SocketDeadlines::disarm(Ticket ticket) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = m_entries.find(ticket);
    if (it == m_entries.end()) return false;
    const bool fired = it->second.fired;
    if (!fired) m_waiting.erase(std::make_pair(it->second.deadline, ticket));
    m_entries.erase(it);
    return fired;
}

void SocketDeadlines::run() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    while (!m_worker.isStopped()) {
        const Poco::Timestamp now;
        while (!m_waiting.empty() && m_waiting.begin()->first <= now) {
            Entry& entry = m_entries[m_waiting.begin()->second];
            m_waiting.erase(m_waiting.begin());
            entry.fired = true;
            try {
                entry.socket.shutdownReceive();
            } catch (Poco::Exception&) {
                // Already closed by its peer: nothing left to cut.
            }
        }
        const long waitMs = m_waiting.empty() ? 1000 : std::min(1000L, static_cast<long>((m_waiting.begin()->first - now + 999) / 1000));
        m_wakeAt = now + static_cast<Poco::Timestamp::TimeDiff>(waitMs) * 1000;
        m_changed.tryWait(m_mutex, waitMs);
        m_wakeAt = Poco::Timestamp::TIMEVAL_MIN;
    }
}

} // namespace System
} // namespace Nerova
