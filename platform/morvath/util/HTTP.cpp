/*
 * Builds XML result envelopes and chooses MIME types from file names, sharing nothing between
 * calls but a constant type table.
 */
#include "morvath/util/HTTP.h"

#include "morvath/util/StringUtil.h"

#include <Poco/NumberFormatter.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <map>

namespace Nerova {
namespace Util {

std::string HTTP::getXMLResult(const std::string& title, bool ok, const std::string& message) {
    // The conditional yields an int, which selects the other overload; passing ok itself would
    // recurse.
    return getXMLResult(title, ok ? 1 : 0, message);
}

std::string HTTP::getXMLResult(const std::string& title, int ok, const std::string& message) {
    // The number is written as given, so values other than 0 and 1 reach the reader unchanged.
    return "<result><title>" + encodeXML(title) + "</title><ok>" + Poco::NumberFormatter::format(ok) + "</ok><message>" +
           encodeXML(message) + "</message></result>";
}

std::string HTTP::getHTTPContentType(const std::string& fileName) {
    static const std::map<std::string, std::string> types = {
        {"htm", "text/html"}, {"html", "text/html"}, {"css", "text/css"}, {"js", "application/javascript"},
        {"xml", "text/xml"}, {"txt", "text/plain"}, {"json", "application/json"}, {"gif", "image/gif"},
        {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"bmp", "image/bmp"},
        {"ico", "image/x-icon"}, {"svg", "image/svg+xml"}, {"webp", "image/webp"}, {"mp3", "audio/mpeg"},
        {"ogg", "audio/ogg"}, {"wav", "audio/wav"}, {"m4a", "audio/mp4"}, {"mp4", "video/mp4"},
        {"webm", "video/webm"}, {"flv", "video/x-flv"}, {"swf", "application/x-shockwave-flash"},
        {"pdf", "application/pdf"}, {"zip", "application/zip"},
    };
    // Only the last extension counts, in any case: "Photo.JPG" gives image/jpeg, while "a.tar.gz"
    // looks up "gz" and falls to the default.
    auto it = types.find(Poco::toLower(Poco::Path(fileName, Poco::Path::PATH_UNIX).getExtension()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

} // namespace Util
} // namespace Nerova
