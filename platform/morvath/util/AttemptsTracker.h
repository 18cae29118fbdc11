#pragma once

#include "morvath/Api.h"

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include <deque>
#include <functional>
#include <map>
#include <string>

namespace Nerova {
namespace Util {

// Counts failed logins per key (a peer address, an account, or "" for one counter). A key
// that fails maxAttempts times within windowSeconds is locked for lockSeconds. Safe from
// several threads.
class MORVATH_API AttemptsTracker {
public:
    using Clock = std::function<Poco::Timestamp()>;

    AttemptsTracker(int maxAttempts, int windowSeconds, int lockSeconds);

    AttemptsTracker(const AttemptsTracker&) = delete;
    AttemptsTracker& operator=(const AttemptsTracker&) = delete;

    // Records one failure; a key already locked stays locked until its time is up.
    void addAttempt(const std::string& key = "");
    bool isLocked(const std::string& key = "") const;
    // How many seconds the key's lock still lasts, rounded up; 0 when it is not locked.
    long secondsLocked(const std::string& key = "") const;
    // Forgets the key's failures and lifts its lock, as after a good login.
    void clear(const std::string& key = "");

    // Tests replace the clock so that nothing waits for the window or the lock to pass.
    void setClock(Clock clock);

private:
    struct Entry {
        std::deque<Poco::Timestamp> failures;
        Poco::Timestamp lockedUntil{0};
    };

    Poco::Timestamp now() const;
    // Drops failures that left the window and keys with nothing left to remember.
    void prune(const Poco::Timestamp& now);

    const int m_maxAttempts;
    const Poco::Timestamp::TimeDiff m_window;
    const Poco::Timestamp::TimeDiff m_lock;
    mutable Poco::FastMutex m_mutex;
    Clock m_clock;
    std::map<std::string, Entry> m_entries;
};

} // namespace Util
} // namespace Nerova
