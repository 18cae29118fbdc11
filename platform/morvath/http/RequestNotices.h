#pragma once

#include "morvath/Api.h"
#include "morvath/message/Message.h"

#include <string>

namespace Nerova {
namespace System {

class MessageDispatcher;

// What the HTTP front tells a service about a request it served: each notice carries the
// request's token and the core's own, owner-level authentication.
class MORVATH_API RequestNotices {
public:
    // "SEND_FILE_COMPLETE" for a reply that names a file ("SEND_FILE"), to the service the reply
    // names in "SEND_FILE_COMPLETE_SERVICE", whether the file was sent, cut short or never sent
    // because the reply came too late. Nothing for other replies.
    static void transferEnded(MessageDispatcher* dispatcher, const Data::Message& reply);
    // "CANCELSYNC": nobody waits for the answer to the request any more.
    static void requestCancelled(MessageDispatcher* dispatcher, const std::string& service, const std::string& token);
};

} // namespace System
} // namespace Nerova
