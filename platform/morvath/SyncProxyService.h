#pragma once

#include "morvath/Api.h"
#include "morvath/Message.h"
#include "morvath/MessageEventInfo.h"
#include "morvath/Service.h"

#include <Poco/Condition.h>
#include <Poco/Mutex.h>

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

namespace Nerova {
namespace System {

class MessageDispatcher;

// The core's "SyncProxyService": matches each "SYNC" reply to the HTTP request waiting for it
// by the request's token. The first reply for a token wins; later ones, and replies for tokens
// nobody waits for, are dropped.
class MORVATH_API SyncProxyService : public Service {
public:
    SyncProxyService();
    ~SyncProxyService() override;

    bool start(MessageDispatcher* dispatcher);
    // Wakes every waiter empty-handed and unregisters.
    void stop();
    // Wakes every waiting request empty-handed, and those announced later at once, until reopen.
    void cancelAll();
    void reopen();

    // Announces a request before its message is posted, so that no reply can come too early.
    void expect(const std::string& token);
    // The reply for an expected token, or an empty pointer after timeoutMs or a stop. The token
    // is forgotten either way.
    boost::shared_ptr<Data::Message> wait(const std::string& token, long timeoutMs);
    std::size_t pendingCount() const;

    bool init(const std::string& pluginDir) override;
    const std::string& name() const override;
    bool startup(MessageDispatcher* dispatcher) override;
    bool shutdown() override;
    void onMessage(const void* sender, boost::shared_ptr<Data::Message>& msg) override;

private:
    std::string m_name;
    mutable Poco::FastMutex m_mutex;
    Poco::Condition m_replied;
    struct Pending {
        boost::shared_ptr<Data::Message> reply;
        bool cancelled = false;
    };

    MessageDispatcher* m_dispatcher = nullptr;
    bool m_closed = false;
    std::map<std::string, Pending> m_pending;
};

} // namespace System
} // namespace Nerova
