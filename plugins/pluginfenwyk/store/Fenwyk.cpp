// The share record and its XML and link forms.
#include "pluginfenwyk/store/Fenwyk.h"

#include "morvath/data/ShortURLManager.h"
#include "morvath/util/PublicURL.h"
#include "morvath/util/StringUtil.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>

#include <sys/stat.h>

namespace Nerova {
namespace Fenwyk {

namespace {

const char* const GRID_TARGET = "/ui/core/index.html?mode=public#expl-grid.";
const char* const LIST_TARGET = "/ui/core/index.html?mode=public#expl-tabl.";

std::string uriEncode(const std::string& text) {
    std::string out;
    Poco::URI::encode(text, "", out);
    return out;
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
    // An empty path, one that cannot be examined or one removed meanwhile all count as gone.
    struct stat status;
    if (shareLocation.empty() || shareLocation.find('\0') != std::string::npos ||
        ::stat(shareLocation.c_str(), &status) != 0)
        return Location::Missing;
    return S_ISDIR(status.st_mode) ? Location::Folder : Location::File;
}

std::string Fenwyk::pageLinkTarget() const { return "/app/fenwyk/share/" + shareName + "/"; }

std::string Fenwyk::folderLinkTarget() const {
    return (viewMode == "GALLERY" ? GRID_TARGET : LIST_TARGET) + shareLocation;
}

std::string Fenwyk::linkTarget(Location location) const {
    if (location == Location::File) return pageLinkTarget();
    if (location == Location::Folder && isPublic()) return folderLinkTarget();
    return "";
}

std::string Fenwyk::linkTarget() const { return linkTarget(testLocation()); }

std::vector<std::string> Fenwyk::linkTargets() const {
    return {pageLinkTarget(), GRID_TARGET + shareLocation, LIST_TARGET + shareLocation};
}

std::string Fenwyk::linkKey(Location location) const {
    std::string key;
    const std::string target = linkTarget(location);
    if (!target.empty()) Nerova::ShortURLManager()->addShortURL(target, key);
    return key;
}

std::string Fenwyk::url(Location location, const std::string& key, const std::string& baseURL) const {
    if (location == Location::Missing) return "";
    // A private folder has no short link.
    if (location == Location::Folder && !isPublic()) return uriEncode(baseURL + "#guest");
    return uriEncode(baseURL + "/url" + key);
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
    const Location location = testLocation();
    const std::string key = linkKey(location);
    // A private folder has no key: its link is the same either way.
    if (keyOnly && !linkTarget(location).empty()) return key;
    return url(location, key, Util::getPublicBaseURL());
}

std::string Fenwyk::toXML(bool relative) const {
    const Location location = testLocation();
    std::string xml;
    appendXML(xml, relative, location, linkKey(location), Util::getPublicBaseURL());
    return xml;
}

void Fenwyk::appendXML(std::string& xml, bool relative, Location location, const std::string& key,
                       const std::string& baseURL) const {
    xml += "<share>";
    Util::appendXMLElement(xml, "shareid", std::to_string(shareId));
    const std::string name = Util::encodeXML(shareName);
    Util::appendXMLElement(xml, "sharename", name);
    switch (location) {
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
    Util::appendXMLElement(xml, "sharelocation", Util::encodeXML(shareLocation));
    // Guests receive this XML, so the two free texts are escaped like the others.
    Util::appendXMLElement(xml, "viewmode", Util::encodeXML(viewMode));
    Util::appendXMLElement(xml, "validityperiod", Util::encodeXML(validityPeriod));
    Util::appendXMLElement(xml, "shareurl", url(location, key, baseURL));
    const std::string pageLink =
        (relative ? std::string("../../app/fenwyk/share/") : baseURL + "/app/fenwyk/share/") + name + "/";
    Util::appendXMLElement(xml, "oldshareurl", uriEncode(pageLink));
    Util::appendXMLElement(xml, "allowpublicaccess", std::to_string(allowPublicAccess));
    Util::appendXMLElement(xml, "allowedit", allowEdit ? "1" : "0");
    Util::appendXMLElement(xml, "allowdelete", allowDelete ? "1" : "0");
    xml += "</share>";
}

std::string Fenwyk::toFileListXML() const {
    Location location = testLocation();
    if (location == Location::Missing) return "";
    std::string xml = "<entry>";
    Util::appendXMLElement(xml, "name", Util::encodeXML(shareName));
    Util::appendXMLElement(xml, "path", Util::encodeXML(shareLocation));
    Util::appendXMLElement(xml, "dirpath", Util::encodeXML(shareLocation));
    xml += location == Location::Folder ? "<type>dir</type>" : "<type>file</type>";
    xml += "<ext>n/a</ext><isroot>1</isroot>";
    if (allowEdit) xml += "<writable>1</writable>";
    xml += "</entry>";
    return xml;
}

std::string Fenwyk::toDirListXML() const {
    if (testLocation() == Location::Missing) return "";
    std::string xml = "<directory>";
    Util::appendXMLElement(xml, "name", Util::encodeXML(shareName));
    Util::appendXMLElement(xml, "path", Util::encodeXML(shareLocation));
    Util::appendXMLElement(xml, "dirpath", Util::encodeXML(shareLocation));
    xml += "<isroot>1</isroot>";
    if (allowEdit) xml += "<writable>1</writable>";
    xml += "</directory>";
    return xml;
}

} // namespace Fenwyk
} // namespace Nerova
