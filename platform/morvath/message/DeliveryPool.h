#pragma once

#include "morvath/Api.h"

#include <Poco/RunnableAdapter.h>
#include <Poco/Thread.h>

#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Nerova {
namespace System {

class DeliveryPool;

// Tasks that are run one after another, each only once the one before it has returned, and
// each queued behind whatever else was queued meanwhile: a flood of one sequence never stands
// ahead of other work, nor takes more than one thread of a pool.
class MORVATH_API DeliverySequence {
public:
    DeliverySequence() = default;
    DeliverySequence(const DeliverySequence&) = delete;
    DeliverySequence& operator=(const DeliverySequence&) = delete;

private:
    friend class DeliveryPool;

    // A pool's share of the sequence: whether one of its tasks is queued or running, and the
    // tasks waiting behind that one.
    struct Lane {
        bool busy = false;
        std::deque<std::function<void()>> waiting;
    };

    std::mutex m_mutex;
    std::map<const DeliveryPool*, Lane> m_lanes;
};

// Threads that run queued work. A new thread starts whenever more work is queued than threads
// are free to take it, up to a limit, so a delivery that blocks never holds up the ones behind
// it for long. Posting and taking share no lock: the queue is split in parts of their own, and
// a thread that is awake takes the next task without being woken.
class MORVATH_API DeliveryPool {
public:
    explicit DeliveryPool(const std::string& name, int maxThreads = 64);
    // Runs what is queued, then ends the threads.
    ~DeliveryPool();

    DeliveryPool(const DeliveryPool&) = delete;
    DeliveryPool& operator=(const DeliveryPool&) = delete;

    void start(std::function<void()> task);
    // As start, for a task of the sequence (none: as start).
    void start(std::function<void()> task, const std::shared_ptr<DeliverySequence>& sequence);
    // Returns when nothing is queued or running.
    void waitIdle();

private:
    using Task = std::function<void()>;

    // Counts queued tasks and brings threads to them. While tasks come close after each other,
    // an idle thread spins a while for the next before it sleeps; a post wakes a sleeper only when none
    // spins, and whoever takes a task while more wait and nobody spins wakes the next sleeper,
    // so that no task waits for a thread that is busy while others sleep.
    class Wakeups {
    public:
        Wakeups();
        ~Wakeups();
        void post();
        // Returns with one task's worth taken, or false when stop() was called.
        bool wait();
        // Wakes every thread for good.
        void stop();

    private:
        bool tryTake();
        void wakeOneIfNobodySpins();

        std::atomic<int> m_available{0};
        // When the last task was posted (steady clock, nanoseconds), and how long after the one
        // before.
        std::atomic<long long> m_lastPost{0};
        std::atomic<long long> m_lastGap{0};
        std::atomic<int> m_spinning{0};
        std::atomic<int> m_sleeping{0};
        std::atomic<bool> m_stopped{false};
        sem_t m_sleepers;
    };

    struct alignas(64) Part {
        std::mutex mutex;
        std::deque<Task> tasks;
        std::atomic<int> size{0};
    };
    static constexpr unsigned PARTS = 16;

    void enqueue(Task task);
    // A queued task, looked for from part `from` on; false when every part is empty.
    bool take(unsigned from, Task& task);
    void startThreadIfNeeded();
    void work();
    void run(Task& task);
    void finished();
    void runInSequence(Task& task, const std::shared_ptr<DeliverySequence>& sequence);

    std::string m_name;
    int m_maxThreads;
    // What each thread runs. Held here rather than handed over with each thread, so that nothing
    // of it is freed while a thread may still read it.
    Poco::RunnableAdapter<DeliveryPool> m_work;
    Part m_parts[PARTS];
    Wakeups m_wakeups;
    // Tasks queued and not yet taken by a thread, and threads not running a task.
    std::atomic<int> m_queued{0};
    std::atomic<int> m_freeThreads{0};
    // Tasks started and not finished, those waiting in a sequence included.
    std::atomic<int> m_unfinished{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<unsigned> m_nextStart{0};

    // Only starting a thread and waiting for idleness take these.
    std::mutex m_threadsMutex;
    std::vector<std::unique_ptr<Poco::Thread>> m_threads;
    std::mutex m_idleMutex;
    std::condition_variable m_idle;
    std::atomic<int> m_idleWaiters{0};
};

} // namespace System
} // namespace Nerova
