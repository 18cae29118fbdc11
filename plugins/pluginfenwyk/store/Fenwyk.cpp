// The share record and its XML and link forms.
#include "pluginfenwyk/store/Fenwyk.h"

#include "morvath/data/ShortURLManager.h"
#include "morvath/util/PublicURL.h"
#include "morvath/util/StringUtil.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>

namespace Nerova {
namespace Fenwyk {

namespace {

std::string uriEncode(const std::string& text) {
    std::string out;
    Poco::URI::encode(text, "", out);
    return out;
}

std::string element(const std::string& name, const std::string& content) {
    return "<" + name + ">" + content + "</" + name + ">";
}

} // namespace

Fenwyk::Fenwyk()
    : shareId(0), shareSizeLimit(0), viewSize(0), thumbSize(0), allowPublicAccess(0), allowEdit(true),
      allowDelete(true) {}

Fenwyk::Fenwyk(const std::string& name, const std::string& location, const std::string& viewMode,
               const std::string& validityPeriod, long long sizeLimit, int viewSize, int thumbSize,
               int allowPublicAccess)
    : Fenwyk(0, name, location, viewMode, validityPeriod, sizeLimit, viewSize, thumbSize, allowPublicAccess) {}

Fenwyk::Fenwyk(int id, const std::string& name, const std::string& location, const std::string& viewMode,
               const std::string& validityPeriod, long long sizeLimit, int viewSize, int thumbSize,
               int allowPublicAccess)
    : shareId(id), shareName(name), shareLocation(location), viewMode(viewMode), validityPeriod(validityPeriod),
      shareSizeLimit(sizeLimit), viewSize(viewSize), thumbSize(thumbSize), allowPublicAccess(allowPublicAccess),
      allowEdit(true), allowDelete(true) {}

Fenwyk::~Fenwyk() = default;

void Fenwyk::setAllowEdit(bool allow) { allowEdit = allow; }

void Fenwyk::setAllowDelete(bool allow) { allowDelete = allow; }

Fenwyk::Location Fenwyk::testLocation() const {
    // An empty path, one that cannot be examined or one removed between the two questions
    // all count as gone.
    try {
        Poco::File location(shareLocation);
        if (!location.exists()) return Location::Missing;
        return location.isDirectory() ? Location::Folder : Location::File;
    } catch (Poco::Exception&) {
        return Location::Missing;
    }
}

bool Fenwyk::isExpired() const {
    if (validityPeriod.empty()) return false;
    Poco::DateTime expiry;
    int zone = 0;
    if (!Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, validityPeriod, expiry, zone)) {
        Poco::Logger::get("Fenwyk").error("Share " + std::to_string(shareId) + " counts as expired: its validity period \"" +
                                          validityPeriod + "\" cannot be read");
        return true;
    }
    return expiry < Poco::DateTime();
}

std::string Fenwyk::getURL(bool keyOnly) const {
    Location location = testLocation();
    if (location == Location::Missing) return "";
    std::string target;
    if (location == Location::Folder) {
        if (allowPublicAccess == 0) return uriEncode(Util::getPublicBaseURL() + "#guest");
        target = (viewMode == "GALLERY" ? "/ui/core/index.html?mode=public#expl-grid."
                                        : "/ui/core/index.html?mode=public#expl-tabl.") +
                 shareLocation;
    } else {
        target = "/app/fenwyk/share/" + shareName + "/";
    }
    std::string key;
    Nerova::ShortURLManager()->addShortURL(target, key);
    if (keyOnly) return key;
    return uriEncode(Util::getPublicBaseURL() + "/url" + key);
}

std::string Fenwyk::toXML(bool relative) const {
    std::string xml = "<share>";
    xml += element("shareid", std::to_string(shareId));
    xml += element("sharename", Util::encodeXML(shareName));
    switch (testLocation()) {
    case Location::Folder:
        xml += "<isvalid>1</isvalid><isdir>1</isdir>";
        break;
    case Location::File:
        xml += "<isvalid>1</isvalid><isdir>0</isdir>";
        break;
    case Location::Missing:
        xml += "<isvalid>0</isvalid>";
        break;
    }
    xml += element("sharelocation", Util::encodeXML(shareLocation));
    // Guests receive this XML, so the two free texts are escaped like the others.
    xml += element("viewmode", Util::encodeXML(viewMode));
    xml += element("validityperiod", Util::encodeXML(validityPeriod));
    xml += element("shareurl", getURL(false));
    std::string pageLink = (relative ? std::string("../../app/fenwyk/share/")
                                     : Util::getPublicBaseURL() + "/app/fenwyk/share/") +
                           Util::encodeXML(shareName) + "/";
    xml += element("oldshareurl", uriEncode(pageLink));
    xml += element("allowpublicaccess", std::to_string(allowPublicAccess));
    xml += element("allowedit", allowEdit ? "1" : "0");
    xml += element("allowdelete", allowDelete ? "1" : "0");
    xml += "</share>";
    return xml;
}

std::string Fenwyk::toFileListXML() const {
    Location location = testLocation();
    if (location == Location::Missing) return "";
    std::string xml = "<entry>";
    xml += element("name", Util::encodeXML(shareName));
    xml += element("path", Util::encodeXML(shareLocation));
    xml += element("dirpath", Util::encodeXML(shareLocation));
    xml += location == Location::Folder ? "<type>dir</type>" : "<type>file</type>";
    xml += "<ext>n/a</ext><isroot>1</isroot>";
    if (allowEdit) xml += "<writable>1</writable>";
    xml += "</entry>";
    return xml;
}

std::string Fenwyk::toDirListXML() const {
    if (testLocation() == Location::Missing) return "";
    std::string xml = "<directory>";
    xml += element("name", Util::encodeXML(shareName));
    xml += element("path", Util::encodeXML(shareLocation));
    xml += element("dirpath", Util::encodeXML(shareLocation));
    xml += "<isroot>1</isroot>";
    if (allowEdit) xml += "<writable>1</writable>";
    xml += "</directory>";
    return xml;
}

} // namespace Fenwyk
} // namespace Nerova
