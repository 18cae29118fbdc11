#pragma once

#include "morvath/Api.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Nerova {
namespace System {

// Something a thread wakes, such as a request waiting for its reply.
class MORVATH_API Wakeup {
public:
    virtual ~Wakeup();
    virtual void wake() noexcept = 0;
};

// Marks, on the thread that makes it, a stretch during which the thread holds a lock that
// others may be waiting for. A wake-up made meanwhile while one of them waits is put off until
// the outermost such stretch ends, so that the lock is let go before the system call that wakes
// (the waiters behind it would otherwise wait for that call too); with nobody waiting it is made
// at once. Stretches nest.
class MORVATH_API WakeupDeferral {
public:
    // waiters: how many threads wait for what this thread holds until the deferral ends.
    explicit WakeupDeferral(const std::atomic<int>& waiters);
    // Makes the wake-ups put off until now.
    ~WakeupDeferral();

    WakeupDeferral(const WakeupDeferral&) = delete;
    WakeupDeferral& operator=(const WakeupDeferral&) = delete;

    // Wakes now, or once the outermost deferral of this thread whose lock is waited for ends.
    static void wake(const std::shared_ptr<Wakeup>& wakeup);

private:
    const std::atomic<int>& m_waiters;
    WakeupDeferral* m_outer;
    std::vector<std::shared_ptr<Wakeup>> m_deferred;
};

} // namespace System
} // namespace Nerova
