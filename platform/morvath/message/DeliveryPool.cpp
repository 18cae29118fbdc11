#include "morvath/message/DeliveryPool.h"

#include <Poco/Logger.h>

#include <exception>

namespace Nerova {
namespace System {

DeliveryPool::DeliveryPool(const std::string& name, int maxThreads) : m_name(name), m_maxThreads(maxThreads) {}

DeliveryPool::~DeliveryPool() {
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        m_stopping = true;
        m_wake.broadcast();
    }
    for (auto& thread : m_threads) thread->join();
}

void DeliveryPool::start(std::function<void()> task) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    m_queue.push_back(std::move(task));
    if (m_idleThreads > 0 || static_cast<int>(m_threads.size()) >= m_maxThreads) {
        m_wake.signal();
        return;
    }
    std::unique_ptr<Poco::Thread> thread(new Poco::Thread(m_name));
    thread->startFunc([this] { work(); });
    m_threads.push_back(std::move(thread));
}

void DeliveryPool::waitIdle() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    while (!m_queue.empty() || m_running > 0) m_idle.wait(m_mutex);
}

void DeliveryPool::work() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    for (;;) {
        while (m_queue.empty() && !m_stopping) {
            ++m_idleThreads;
            m_wake.wait(m_mutex);
            --m_idleThreads;
        }
        if (m_queue.empty()) return;
        std::function<void()> task = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_running;
        m_mutex.unlock();
        try {
            task();
        } catch (std::exception& e) {
            Poco::Logger::get("Dispatcher").error(m_name + ": delivery failed: " + e.what());
        } catch (...) {
            Poco::Logger::get("Dispatcher").error(m_name + ": delivery failed");
        }
        task = nullptr;
        m_mutex.lock();
        --m_running;
        if (m_queue.empty() && m_running == 0) m_idle.broadcast();
    }
}

} // namespace System
} // namespace Nerova
