#pragma once

#include <Poco/ErrorHandler.h>
#include <Poco/Exception.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <exception>
#include <memory>

namespace Nerova {
namespace Util {

// Runs one method of its owner on a thread of its own, with the calls of Poco::Activity.
// Unlike an activity on a pool, waiting joins the thread: once wait() has returned, nothing of
// the run touches the owner or this object any more, so both may be freed at once. The
// destructor stops and joins; it must not run on the worker's own thread.
template <class C>
class Worker : private Poco::Runnable {
public:
    using Callback = void (C::*)();

    Worker(C* owner, Callback method) : m_owner(owner), m_method(method), m_stopped(true), m_running(false) {}
    ~Worker() override {
        stop();
        wait();
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts the run unless one is going on. Throws when no thread can be had; nothing runs then.
    void start() {
        Poco::FastMutex::ScopedLock lock(m_threadMutex);
        if (m_running) return;
        joinLocked();
        m_stopped = false;
        m_running = true;
        try {
            m_thread.reset(new Poco::Thread);
            m_thread->start(*this);
        } catch (...) {
            m_thread.reset();
            m_stopped = true;
            m_running = false;
            throw;
        }
    }

    // Asks the run to end; it looks at isStopped() itself.
    void stop() { m_stopped = true; }

    // Returns once the run has ended and its thread is joined; at once when none was started.
    void wait() {
        Poco::FastMutex::ScopedLock lock(m_threadMutex);
        joinLocked();
    }

    // As wait(), but throws Poco::TimeoutException after timeoutMs with the run still going.
    void wait(long timeoutMs) {
        Poco::FastMutex::ScopedLock lock(m_threadMutex);
        if (!m_thread) return;
        if (!m_thread->tryJoin(timeoutMs)) throw Poco::TimeoutException("The worker did not end in time");
        m_thread.reset();
    }

    bool isStopped() const { return m_stopped; }
    bool isRunning() const { return m_running; }

private:
    void run() override {
        try {
            (m_owner->*m_method)();
        } catch (Poco::Exception& e) {
            Poco::ErrorHandler::handle(e);
        } catch (std::exception& e) {
            Poco::ErrorHandler::handle(e);
        } catch (...) {
            Poco::ErrorHandler::handle();
        }
        m_stopped = true;
        m_running = false;
    }

    void joinLocked() {
        if (!m_thread) return;
        m_thread->join();
        m_thread.reset();
    }

    C* m_owner;
    Callback m_method;
    std::atomic<bool> m_stopped;
    std::atomic<bool> m_running;
    Poco::FastMutex m_threadMutex;
    std::unique_ptr<Poco::Thread> m_thread;
};

} // namespace Util
} // namespace Nerova
