#pragma once

#include "morvath/Api.h"

#include <string>

namespace Nerova {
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
};

} // namespace Util
} // namespace Nerova
