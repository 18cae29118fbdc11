/*
 * Holds a queue of failure times per key and turns it into a lock once enough of them fall within
 * the window. One mutex guards the map and the clock; now and prune expect it to be held already.
 * A replaced clock is called under that mutex, so it must not call back into the tracker.
 */
#include "morvath/util/AttemptsTracker.h"

namespace Nerova {
namespace Util {

// A limit below 1 counts as 1, so the first failure locks.
AttemptsTracker::AttemptsTracker(int maxAttempts, int windowSeconds, int lockSeconds)
    : m_maxAttempts(maxAttempts < 1 ? 1 : maxAttempts),
      m_window(static_cast<Poco::Timestamp::TimeDiff>(windowSeconds) * Poco::Timestamp::resolution()),
      m_lock(static_cast<Poco::Timestamp::TimeDiff>(lockSeconds) * Poco::Timestamp::resolution()) {}

Poco::Timestamp AttemptsTracker::now() const { return m_clock ? m_clock() : Poco::Timestamp(); }

void AttemptsTracker::setClock(Clock clock) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_clock = std::move(clock);
}

// Times are queued oldest first, so checking the front is enough. A failure exactly one window old
// is dropped.
void AttemptsTracker::prune(const Poco::Timestamp& now) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry& entry = it->second;
        while (!entry.failures.empty() && now - entry.failures.front() >= m_window) entry.failures.pop_front();
        if (entry.failures.empty() && entry.lockedUntil <= now)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

void AttemptsTracker::addAttempt(const std::string& key) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const Poco::Timestamp t = now();
    prune(t);
    Entry& entry = m_entries[key];
    // Failures during a lock are not recorded, so they do not lengthen it.
    if (entry.lockedUntil > t) return;
    entry.failures.push_back(t);
    if (static_cast<int>(entry.failures.size()) >= m_maxAttempts) {
        entry.lockedUntil = t + m_lock;
        // After the lock the key starts again from no failures.
        entry.failures.clear();
    }
}

bool AttemptsTracker::isLocked(const std::string& key) const { return secondsLocked(key) > 0; }

long AttemptsTracker::secondsLocked(const std::string& key) const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return 0;
    const Poco::Timestamp::TimeDiff left = it->second.lockedUntil - now();
    if (left <= 0) return 0;
    // With 1,200,000 microseconds left this gives 2,199,999 / 1,000,000 = 2 seconds.
    return static_cast<long>((left + Poco::Timestamp::resolution() - 1) / Poco::Timestamp::resolution());
}

void AttemptsTracker::clear(const std::string& key) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_entries.erase(key);
}

} // namespace Util
} // namespace Nerova
