#pragma once

#include "morvath/Api.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace Data {
class Message;
class RawData;
} // namespace Data

namespace Util {

class MORVATH_API HTTP {
public:
    // The result envelope of an operation: <result><title>..</title><ok>1|0</ok><message>..</message></result>,
    // texts escaped for XML.
    static std::string getXMLResult(const std::string& title, bool ok, const std::string& message);
    static std::string getXMLResult(const std::string& title, int ok, const std::string& message);
    // Keeps literals from choosing the bool overload through a pointer conversion.
    static std::string getXMLResult(const std::string& title, const char* ok, const std::string& message) = delete;
    // The MIME type chosen by the name's extension; "application/octet-stream" when unknown.
    static std::string getHTTPContentType(const std::string& fileName);
    // Makes the reply a complete HTTP answer with the bytes as its body: status 200 and the type.
    // Defined with the messages, which this layer does not see.
    static void loadRawData(boost::shared_ptr<Data::Message>& reply, const boost::shared_ptr<Data::RawData>& data,
                            const std::string& contentType);
};

} // namespace Util
} // namespace Nerova
