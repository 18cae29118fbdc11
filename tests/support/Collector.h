#pragma once

#include "morvath/message/Message.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageEventInfo.h"

#include <Poco/Delegate.h>

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

using MessagePtr = boost::shared_ptr<Nerova::Data::Message>;

// Returns once every message posted so far has been delivered and handled, the deferred
// redeliveries and what they posted included. A message may hop between the two more than once:
// a job's notice is delivered by the dispatcher, re-posted to the deferred one, and its reply
// goes back.
inline void settle() {
    for (int hop = 0; hop < 3; ++hop) {
        Nerova::Dispatcher()->waitIdle();
        Nerova::DeferredDispatcher()->waitIdle();
    }
}

// Registers under a name on the core's dispatcher and keeps every message it is sent.
class Collector : public Nerova::System::Service {
public:
    explicit Collector(const std::string& name = "SyncProxyService") : m_name(name) {
        boost::shared_ptr<Nerova::System::MessageEventInfo> event(new Nerova::System::MessageEventInfo);
        event->m_event += Poco::Delegate<Collector, MessagePtr, true>(this, &Collector::onMessage);
        m_registered = Nerova::Dispatcher()->registerService(this, event);
    }
    ~Collector() override {
        if (m_registered) Nerova::Dispatcher()->unregisterService(this);
    }

    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return m_name; }
    bool startup(Nerova::System::MessageDispatcher*) override { return true; }
    bool shutdown() override { return true; }
    void onMessage(const void*, MessagePtr& msg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(msg);
        m_changed.notify_all();
    }

    bool registered() const { return m_registered; }

    std::vector<MessagePtr> messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

    // The messages carrying the token in row "SyncProxyService".
    std::vector<MessagePtr> withToken(const std::string& token) {
        std::vector<MessagePtr> out;
        for (const MessagePtr& msg : messages())
            if ((*msg)["SyncProxyService"].get("Token").getString() == token) out.push_back(msg);
        return out;
    }

    // The first message with the token, waiting for it a while; empty when none came.
    MessagePtr waitForToken(const std::string& token) {
        std::unique_lock<std::mutex> lock(m_mutex);
        MessagePtr found;
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const MessagePtr& msg : m_messages)
                if ((*msg)["SyncProxyService"].get("Token").getString() == token) {
                    found = msg;
                    return true;
                }
            return false;
        });
        return found;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }

private:
    std::string m_name;
    bool m_registered = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<MessagePtr> m_messages;
};

} // namespace TestSupport
