/*
 * Chains the deferrals of a thread from innermost to outermost through a thread-local pointer, and
 * parks wake-ups in the outermost one that has waiters.
 */
#include "morvath/message/WakeupDeferral.h"

namespace Nerova {
namespace System {

namespace {

// The innermost deferral of this thread.
thread_local WakeupDeferral* t_innermost = nullptr;

} // namespace

Wakeup::~Wakeup() = default;

WakeupDeferral::WakeupDeferral(const std::atomic<int>& waiters) : m_waiters(waiters), m_outer(t_innermost) { t_innermost = this; }

WakeupDeferral::~WakeupDeferral() {
    // Unlinked first, so a wake-up made from the loop below cannot join the list being walked.
    t_innermost = m_outer;
    for (const std::shared_ptr<Wakeup>& wakeup : m_deferred) wakeup->wake();
}

void WakeupDeferral::wake(const std::shared_ptr<Wakeup>& wakeup) {
    WakeupDeferral* holder = nullptr;
    // No break: the last match is the outermost.
    for (WakeupDeferral* deferral = t_innermost; deferral; deferral = deferral->m_outer)
        if (deferral->m_waiters.load(std::memory_order_relaxed) > 0) holder = deferral;
    if (!holder) {
        wakeup->wake();
        return;
    }
    try {
        holder->m_deferred.push_back(wakeup);
    } catch (...) {
        // Without memory to park it, waking early beats losing it.
        wakeup->wake();
    }
}

} // namespace System
} // namespace Nerova
