#include "morvath/message/DeliveryPool.h"

#include <Poco/Logger.h>

#include <exception>

namespace Nerova {
namespace System {

DeliveryPool::DeliveryPool(const std::string& name, int maxThreads)
    : m_name(name), m_maxThreads(maxThreads), m_work(*this, &DeliveryPool::work) {}

DeliveryPool::~DeliveryPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) thread->join();
}

void DeliveryPool::start(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(task));
        // A woken thread takes its task only once it holds the lock: until then it still counts
        // as free, and the queue tells how many of the free threads are spoken for already.
        if (static_cast<int>(m_queue.size()) > m_freeThreads && static_cast<int>(m_threads.size()) < m_maxThreads) {
            std::unique_ptr<Poco::Thread> thread(new Poco::Thread(m_name));
            ++m_freeThreads;
            thread->start(m_work);
            m_threads.push_back(std::move(thread));
            return;
        }
    }
    m_wake.notify_one();
}

void DeliveryPool::waitIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && m_running == 0; });
}

void DeliveryPool::run(std::function<void()>& task) {
    try {
        task();
    } catch (std::exception& e) {
        Poco::Logger::get("Dispatcher").error(m_name + ": delivery failed: " + e.what());
    } catch (...) {
        Poco::Logger::get("Dispatcher").error(m_name + ": delivery failed");
    }
}

void DeliveryPool::work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty()) return;
        std::function<void()> task = std::move(m_queue.front());
        m_queue.pop_front();
        --m_freeThreads;
        ++m_running;
        lock.unlock();
        run(task);
        task = nullptr;
        lock.lock();
        --m_running;
        ++m_freeThreads;
        if (m_queue.empty() && m_running == 0) m_idle.notify_all();
    }
}

} // namespace System
} // namespace Nerova
