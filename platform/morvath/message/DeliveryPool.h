#pragma once

#include "morvath/Api.h"

#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/Thread.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Nerova {
namespace System {

// Threads that run queued work. A new thread starts whenever work arrives and none is idle,
// up to a limit, so a delivery that blocks never holds up the ones behind it for long.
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

    std::string m_name;
    int m_maxThreads;
    Poco::Mutex m_mutex;
    Poco::Condition m_wake;
    Poco::Condition m_idle;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::unique_ptr<Poco::Thread>> m_threads;
    int m_idleThreads = 0;
    int m_running = 0;
    bool m_stopping = false;
};

} // namespace System
} // namespace Nerova
