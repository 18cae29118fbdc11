#include "morvath/util/StringUtil.h"

#include <Poco/Ascii.h>
#include <Poco/RegularExpression.h>
#include <Poco/String.h>

#include <tinyxml.h>

namespace Nerova {
namespace Util {

std::string trim(const std::string& text) { return Poco::trim(text); }

std::string encodeXML(const std::string& text) {
    std::string out;
    TiXmlBase::EncodeString(text, &out);
    return out;
}

std::string escapeHTML(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string sanitizeString(const std::string& text, bool allowPathChars) {
    static const std::string nameChars = " .-_,()[]!+=@#~";
    static const std::string pathChars = "/:*?";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool keep = u >= 0x80 || Poco::Ascii::isAlphaNumeric(u) || nameChars.find(c) != std::string::npos ||
                          (allowPathChars && pathChars.find(c) != std::string::npos);
        if (keep) out += c;
    }
    return out;
}

bool isAlphaSpace(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c != ' ' && !Poco::Ascii::isAlpha(static_cast<unsigned char>(c))) return false;
    return true;
}

bool isEmailID(const std::string& text) {
    static const Poco::RegularExpression address("^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}$");
    return address.match(text);
}

bool isNumeric(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!Poco::Ascii::isDigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace Util
} // namespace Nerova
