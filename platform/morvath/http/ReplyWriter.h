#pragma once

#include "morvath/Api.h"
#include "morvath/message/Message.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <string>

namespace Nerova {
namespace System {

// Turns a service's "SYNC" reply into the HTTP response. Only the headers the server knows
// leave it ("Content-Type", "Cache-Control", "Content-Disposition", "Content-Encoding", a
// redirect from "LOCATION", a Basic challenge from "AUTHENTICATION_REALM"), each stripped of
// control characters; instructions for the server such as "ALLOW" and "DIRNAME" stay inside.
class MORVATH_API ReplyWriter {
public:
    // Answers with the reply. A "SEND_FILE" reply streams that file, the one the reply carries
    // open when it carries one; posting the end of the transfer is the caller's.
    static void write(Data::Message& reply, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    // A small HTML page; title and text are the server's own fixed texts.
    static std::string page(const std::string& title, const std::string& text);
    static void sendPage(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                         const std::string& title, const std::string& text);
    // The text without CR, LF and the other control characters, so it cannot end a header line.
    static std::string headerValue(const std::string& text);
    // The text with '"' and '\\' escaped, for inside a quoted header parameter.
    static std::string quoted(const std::string& text);
};

} // namespace System
} // namespace Nerova
