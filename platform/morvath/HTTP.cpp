/*
 * Builds the short XML answer that carries a title, a status number and a message; both texts are
 * escaped, so a "<" in them arrives as "&lt;" and cannot break the element structure.
 */
#include "morvath/HTTP.h"

#include <Poco/NumberFormatter.h>

#include <tinyxml.h>

namespace Nerova {
namespace Util {

namespace {

std::string escaped(const std::string& text) {
    std::string out;
    TiXmlBase::EncodeString(text, &out);
    return out;
}

} // namespace

std::string HTTP::getXMLResult(const std::string& title, bool ok, const std::string& message) {
    return getXMLResult(title, ok ? 1 : 0, message);
}

std::string HTTP::getXMLResult(const std::string& title, int ok, const std::string& message) {
    return "<result><title>" + escaped(title) + "</title><ok>" + Poco::NumberFormatter::format(ok) + "</ok><message>" +
           escaped(message) + "</message></result>";
}

} // namespace Util
} // namespace Nerova
