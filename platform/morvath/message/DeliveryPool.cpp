#include "morvath/message/DeliveryPool.h"

#include <Poco/Logger.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>

namespace Nerova {
namespace System {

namespace {

// Where this thread queues its next task: each thread goes round the parts on its own, so that
// posting threads seldom meet on one part's lock.
thread_local unsigned t_nextPart = static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id()));

// How long an idle thread looks for the next task before it sleeps: long enough to take the
// next request's task at once while requests follow each other, short enough not to hold a
// processor for long that others wait for. One thread spins at a time; the others sleep at once.
const std::chrono::microseconds SPIN_TIME(30);
const long long SPIN_NS = std::chrono::duration_cast<std::chrono::nanoseconds>(SPIN_TIME).count();
const int MAX_SPINNING = 1;

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

DeliveryPool::Wakeups::Wakeups() { ::sem_init(&m_sleepers, 0, 0); }

DeliveryPool::Wakeups::~Wakeups() { ::sem_destroy(&m_sleepers); }

bool DeliveryPool::Wakeups::tryTake() {
    int available = m_available.load(std::memory_order_relaxed);
    while (available > 0) {
        if (m_available.compare_exchange_weak(available, available - 1)) return true;
    }
    return false;
}

void DeliveryPool::Wakeups::wakeOneIfNobodySpins() {
    if (m_spinning.load() > 0) return;
    int sleeping = m_sleeping.load();
    while (sleeping > 0) {
        if (m_sleeping.compare_exchange_weak(sleeping, sleeping - 1)) {
            ::sem_post(&m_sleepers);
            return;
        }
    }
}

void DeliveryPool::Wakeups::post() {
    const long long now = nowNs();
    m_lastGap.store(now - m_lastPost.exchange(now, std::memory_order_relaxed), std::memory_order_relaxed);
    ++m_available;
    wakeOneIfNobodySpins();
}

bool DeliveryPool::Wakeups::wait() {
    for (;;) {
        if (m_stopped.load()) return false;
        if (tryTake()) break;
        // Spinning pays only while tasks come closer after each other than the spin lasts.
        const bool busy = m_lastGap.load(std::memory_order_relaxed) < SPIN_NS;
        if (++m_spinning <= MAX_SPINNING && busy) {
            bool took = false;
            const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
            for (int spin = 1; !(took = tryTake()); ++spin) {
                if (spin % 32 == 0 && std::chrono::steady_clock::now() >= until) break;
                relax();
            }
            --m_spinning;
            if (took) break;
        } else {
            --m_spinning;
        }
        // A post that saw this thread spin woke nobody: the look after counting in as a sleeper
        // finds its task.
        ++m_sleeping;
        if (m_stopped.load()) return false;
        if (tryTake()) {
            // Unless a post has just counted this thread out to wake it.
            int sleeping = m_sleeping.load();
            bool counted = false;
            while (sleeping > 0 && !(counted = m_sleeping.compare_exchange_weak(sleeping, sleeping - 1))) {
            }
            if (!counted) {
                while (::sem_wait(&m_sleepers) != 0 && errno == EINTR) {
                }
            }
            break;
        }
        while (::sem_wait(&m_sleepers) != 0 && errno == EINTR) {
        }
    }
    if (m_available.load() > 0) wakeOneIfNobodySpins();
    return true;
}

void DeliveryPool::Wakeups::stop() {
    m_stopped = true;
    for (int sleeping = m_sleeping.exchange(0); sleeping > 0; --sleeping) ::sem_post(&m_sleepers);
}

DeliveryPool::DeliveryPool(const std::string& name, int maxThreads)
    : m_name(name), m_maxThreads(maxThreads), m_work(*this, &DeliveryPool::work) {}

DeliveryPool::~DeliveryPool() {
    waitIdle();
    m_stopping = true;
    m_wakeups.stop();
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    for (auto& thread : m_threads) thread->join();
}

void DeliveryPool::start(Task task) {
    ++m_unfinished;
    enqueue(std::move(task));
}

void DeliveryPool::start(Task task, const std::shared_ptr<DeliverySequence>& sequence) {
    if (!sequence) {
        start(std::move(task));
        return;
    }
    ++m_unfinished;
    {
        std::lock_guard<std::mutex> lock(sequence->m_mutex);
        DeliverySequence::Lane& lane = sequence->m_lanes[this];
        if (lane.busy) {
            lane.waiting.push_back(std::move(task));
            return;
        }
        lane.busy = true;
    }
    enqueue([this, task = std::move(task), sequence]() mutable { runInSequence(task, sequence); });
}

void DeliveryPool::runInSequence(Task& task, const std::shared_ptr<DeliverySequence>& sequence) {
    run(task);
    task = nullptr;
    Task next;
    {
        std::lock_guard<std::mutex> lock(sequence->m_mutex);
        auto lane = sequence->m_lanes.find(this);
        if (lane->second.waiting.empty()) {
            sequence->m_lanes.erase(lane);
        } else {
            next = std::move(lane->second.waiting.front());
            lane->second.waiting.pop_front();
        }
    }
    // The next one queues behind what others queued meanwhile.
    if (next) enqueue([this, next = std::move(next), sequence]() mutable { runInSequence(next, sequence); });
}

void DeliveryPool::enqueue(Task task) {
    Part& part = m_parts[t_nextPart++ % PARTS];
    {
        std::lock_guard<std::mutex> lock(part.mutex);
        part.tasks.push_back(std::move(task));
        ++part.size;
    }
    ++m_queued;
    startThreadIfNeeded();
    m_wakeups.post();
}

void DeliveryPool::startThreadIfNeeded() {
    if (m_queued.load() <= m_freeThreads.load()) return;
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    if (m_queued.load() <= m_freeThreads.load() || static_cast<int>(m_threads.size()) >= m_maxThreads) return;
    std::unique_ptr<Poco::Thread> thread(new Poco::Thread(m_name));
    ++m_freeThreads;
    thread->start(m_work);
    m_threads.push_back(std::move(thread));
}

bool DeliveryPool::take(unsigned from, Task& task) {
    for (unsigned i = 0; i < PARTS; ++i) {
        Part& part = m_parts[(from + i) % PARTS];
        if (part.size.load(std::memory_order_relaxed) == 0) continue;
        std::lock_guard<std::mutex> lock(part.mutex);
        if (part.tasks.empty()) continue;
        task = std::move(part.tasks.front());
        part.tasks.pop_front();
        --part.size;
        return true;
    }
    return false;
}

void DeliveryPool::waitIdle() {
    ++m_idleWaiters;
    {
        std::unique_lock<std::mutex> lock(m_idleMutex);
        m_idle.wait(lock, [this] { return m_unfinished.load() == 0; });
    }
    --m_idleWaiters;
}

void DeliveryPool::finished() {
    if (--m_unfinished == 0 && m_idleWaiters.load() > 0) {
        std::lock_guard<std::mutex> lock(m_idleMutex);
        m_idle.notify_all();
    }
}

void DeliveryPool::run(Task& task) {
    try {
        task();
    } catch (std::exception& e) {
        Poco::Logger::get("Dispatcher").error(m_name + ": delivery failed: " + e.what());
    } catch (...) {
        Poco::Logger::get("Dispatcher").error(m_name + ": delivery failed");
    }
}

void DeliveryPool::work() {
    unsigned from = m_nextStart++;
    for (;;) {
        if (!m_wakeups.wait()) return;
        Task task;
        // Each wake-up has its task queued: a look that finds none only crossed others taking
        // and queueing.
        while (!take(from, task)) {
            if (m_stopping) return;
            relax();
        }
        --m_queued;
        --m_freeThreads;
        ++from;
        run(task);
        task = nullptr;
        ++m_freeThreads;
        finished();
    }
}

} // namespace System
} // namespace Nerova
