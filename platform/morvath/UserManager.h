#pragma once

#include "morvath/Api.h"
#include "morvath/Message.h"
#include "morvath/MessageEventInfo.h"
#include "morvath/Service.h"

#include <Poco/Mutex.h>

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace System {

class MessageDispatcher;

// The core's "UserManager", as far as this server goes: it serves guest requests that the
// share plug-in has stamped as allowed (row "GUESTACCESS", field "ALLOW" 1). Downloads are
// handed to the HTTP layer; media requests it cannot serve yet are answered 501, and an
// unstamped request 403, so that no browser waits for an answer that never comes.
class MORVATH_API UserManager : public Service {
public:
    UserManager();
    ~UserManager() override;

    bool start(MessageDispatcher* dispatcher);
    void stop();

    bool init(const std::string& pluginDir) override;
    const std::string& name() const override;
    bool startup(MessageDispatcher* dispatcher) override;
    bool shutdown() override;
    void onMessage(const void* sender, boost::shared_ptr<Data::Message>& msg) override;

private:
    void reply(boost::shared_ptr<Data::Message>& request, boost::shared_ptr<Data::Message> answer);
    void replyPage(boost::shared_ptr<Data::Message>& request, int status, const std::string& text);

    std::string m_name;
    Poco::FastMutex m_mutex;
    MessageDispatcher* m_dispatcher = nullptr;
};

} // namespace System
} // namespace Nerova
