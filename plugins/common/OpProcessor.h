#pragma once

#include "common/OperationLock.h"

#include "morvath/message/Message.h"
#include "morvath/message/WakeupDeferral.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <boost/shared_ptr.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Nerova {
namespace Util {

// The operation table of a plug-in: operation name to handler. Each entry is a copy of the
// registered delegate, whose own recursive mutex locks the operation, so one operation never runs
// twice at once while different operations run side by side. The entry's OperationLock is taken
// around it: the delegate's mutex is then never waited for, and those that wait for the operation
// do so with a look before they sleep. A reply the handler posts while others wait for its
// operation wakes its request once the lock is let go. Nothing a handler throws gets past the
// table.
template <class Plugin>
class OpProcessor {
public:
    using Handler = Poco::Delegate<Plugin, boost::shared_ptr<Data::Message>, true>;

    OpProcessor() : m_operations(100), m_logger(Poco::Logger::get("Processor")) {}

    OpProcessor(const OpProcessor&) = delete;
    OpProcessor& operator=(const OpProcessor&) = delete;

    // Only from the plug-in's constructor: the table is read without a lock afterwards.
    // The first registration of a name stays.
    void registerOperation(const std::string& name, Handler handler) {
        m_operations.emplace(name, std::unique_ptr<Entry>(new Entry(handler)));
    }

    // True when a handler was found, also when it threw.
    bool processOperation(boost::shared_ptr<Data::Message>& msg, bool quietIfUnhandled) {
        auto it = m_operations.find(msg->m_operation);
        if (it == m_operations.end()) {
            if (!quietIfUnhandled) m_logger.error("OpProcessor: Dropping Unhandled Message : " + msg->m_operation);
            return false;
        }
        // The handler may change the message's operation.
        const std::string& name = it->first;
        Entry& entry = *it->second;
        try {
            System::WakeupDeferral deferral(entry.lock.waiters());
            std::lock_guard<OperationLock> hold(entry.lock);
            entry.handler.notify(this, msg);
        } catch (Poco::Exception& e) {
            m_logger.error("m_ls->error(): Caught unhandled Poco exception [" + e.message() + "]");
        } catch (std::exception& e) {
            m_logger.error(std::string("OpProcessor: Caught unhandled std exception [") + e.what() + "]");
        } catch (...) {
            m_logger.error("OpProcessor: Unhandled Exception Processing : " + name);
        }
        return true;
    }

private:
    struct Entry {
        explicit Entry(const Handler& registered) : handler(registered) {}
        Handler handler;
        OperationLock lock;
    };

    std::unordered_map<std::string, std::unique_ptr<Entry>> m_operations;
    // Poco's loggers are safe from several threads, which a shared log stream is not.
    Poco::Logger& m_logger;
};

} // namespace Util
} // namespace Nerova
