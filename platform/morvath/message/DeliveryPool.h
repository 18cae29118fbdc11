#pragma once

#include "morvath/Api.h"

#include <Poco/RunnableAdapter.h>
#include <Poco/Thread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Nerova {
namespace System {

// Threads that run queued work. A new thread starts whenever more work is queued than threads
// are free to take it, up to a limit, so a delivery that blocks never holds up the ones behind
// it for long.
class MORVATH_API DeliveryPool {
public:
    explicit DeliveryPool(const std::string& name, int maxThreads = 64);
    // Runs what is queued, then ends the threads.
    ~DeliveryPool();

    DeliveryPool(const DeliveryPool&) = delete;
    DeliveryPool& operator=(const DeliveryPool&) = delete;

    void start(std::function<void()> task);
    // Returns when nothing is queued or running.
    void waitIdle();

private:
    void work();
    void run(std::function<void()>& task);

    std::string m_name;
    int m_maxThreads;
    // What each thread runs. Held here rather than handed over with each thread, so that nothing
    // of it is freed while a thread may still read it.
    Poco::RunnableAdapter<DeliveryPool> m_work;
    // Threads are woken after the lock is let go, so that they need not wait for it at once.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::unique_ptr<Poco::Thread>> m_threads;
    // Threads not running a task: waiting, woken or just started.
    int m_freeThreads = 0;
    int m_running = 0;
    bool m_stopping = false;
};

} // namespace System
} // namespace Nerova
