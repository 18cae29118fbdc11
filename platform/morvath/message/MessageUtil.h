#pragma once

#include "morvath/Api.h"
#include "morvath/message/Message.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace Util {

class MORVATH_API MessageUtil {
public:
    static boost::shared_ptr<Data::Message> createNewMessage(const std::string& toService, const std::string& operation);
    // Makes the message a complete HTTP answer: row "HTTPResponse" with "Status" and "Content-Type".
    static void addHTTPResponse(boost::shared_ptr<Data::Message>& reply, int status, const std::string& contentType);
    // Requests for "TimerService": ticks of operation "TIMER" to service, carrying tag, every
    // intervalMs; repeats ticks in all, or until stopped when negative.
    static boost::shared_ptr<Data::Message> createNewTimerStartMessage(const std::string& service, const std::string& tag,
                                                                       long intervalMs, int repeats);
    static boost::shared_ptr<Data::Message> createNewTimerStopMessage(const std::string& service, const std::string& tag);
};

} // namespace Util
} // namespace Nerova
