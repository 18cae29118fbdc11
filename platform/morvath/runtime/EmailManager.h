#pragma once

#include "morvath/Api.h"

#include <string>

namespace Nerova {
namespace API {

// The core's mail sender. With the profile setting "SMTPServer" (host or host:port) it sends
// through that server; without it each mail is written as a file into the profile's "outbox"
// folder, so mail works on a machine without a network.
class MORVATH_API EmailManager {
public:
    static const char* const SMTP_SERVER_SETTING;
    static const char* const SENDER_SETTING;

    // True when the mail went out (or into the outbox). On false, error holds the reason when
    // there is one and is left as the caller preset it otherwise. Addresses and the sender's
    // name that hold CR, LF, "," or ";" are refused: header text never comes from outside.
    static bool sendHTMLEmail(const std::string& fromName, const std::string& toAddress, const std::string& subject,
                              const std::string& htmlBody, const std::string& replyTo, std::string& error);
};

} // namespace API
} // namespace Nerova
