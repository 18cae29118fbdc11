#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace Nerova {
namespace Util {

// One operation's lock: held by one thread at a time, as often as that thread takes it again.
// Most handlers hold it only for a moment, so a thread that finds it taken looks again for a
// short while before it goes to sleep, and is spared the sleep and the wake-up that would cost
// more than the wait; only a few look at once, the others sleep at once.
class OperationLock {
public:
    OperationLock() = default;
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;

    void lock() {
        const std::thread::id self = std::this_thread::get_id();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        if (!m_mutex.try_lock()) {
            m_waiters.fetch_add(1, std::memory_order_relaxed);
            if (!spinFor()) m_mutex.lock();
            m_waiters.fetch_sub(1, std::memory_order_relaxed);
        }
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    void unlock() {
        if (--m_depth > 0) return;
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
    }

    // The threads waiting for the lock now.
    const std::atomic<int>& waiters() const { return m_waiters; }

private:
    static constexpr std::chrono::microseconds SPIN_TIME{20};
    static constexpr int MAX_SPINNING = 2;

    // True once the lock is taken while looking.
    bool spinFor() {
        if (m_spinning.fetch_add(1, std::memory_order_relaxed) >= MAX_SPINNING) {
            m_spinning.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        bool taken = false;
        const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
        for (int spin = 1;; ++spin) {
            if (m_owner.load(std::memory_order_relaxed) == std::thread::id() && m_mutex.try_lock()) {
                taken = true;
                break;
            }
            if (spin % 32 == 0 && std::chrono::steady_clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#else
            std::this_thread::yield();
#endif
        }
        m_spinning.fetch_sub(1, std::memory_order_relaxed);
        return taken;
    }

    std::mutex m_mutex;
    // The holder, read by others only to see that it is not themselves, or that nobody holds it.
    std::atomic<std::thread::id> m_owner{};
    // Changed by the holder alone.
    unsigned m_depth = 0;
    std::atomic<int> m_waiters{0};
    std::atomic<int> m_spinning{0};
};

} // namespace Util
} // namespace Nerova
