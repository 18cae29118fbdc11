#pragma once

#include "morvath/Api.h"
#include "morvath/Message.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace Util {

class MORVATH_API MessageUtil {
public:
    static boost::shared_ptr<Data::Message> createNewMessage(const std::string& toService, const std::string& operation);
    // Makes the message a complete HTTP answer: row "HTTPResponse" with "Status" and "Content-Type".
    static void addHTTPResponse(boost::shared_ptr<Data::Message>& reply, int status, const std::string& contentType);
};

} // namespace Util
} // namespace Nerova
