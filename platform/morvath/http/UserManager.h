#pragma once

#include "morvath/Api.h"
#include "morvath/message/InternalService.h"
#include "morvath/message/Message.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace System {

class MessageDispatcher;

// The core's "UserManager", as far as this server goes: it serves guest requests that the
// share plug-in has stamped as allowed (row "GUESTACCESS", field "ALLOW" 1). Downloads of
// files the server may send are handed to the HTTP layer; media requests it cannot serve yet
// are answered 501, and an unstamped request or another path 403, so that no browser waits for
// an answer that never comes.
class MORVATH_API UserManager : public InternalService {
public:
    UserManager();
    ~UserManager() override;

    void onMessage(const void* sender, boost::shared_ptr<Data::Message>& msg) override;

private:
    void reply(boost::shared_ptr<Data::Message>& request, boost::shared_ptr<Data::Message> answer);
    void replyPage(boost::shared_ptr<Data::Message>& request, int status, const std::string& text);
};

} // namespace System
} // namespace Nerova
