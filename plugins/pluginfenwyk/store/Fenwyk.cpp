// The share record and its XML and link forms.
#include "pluginfenwyk/store/Fenwyk.h"

#include "pluginfenwyk/store/ShareFolders.h"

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

// Tests on disk what a share's location is now and builds its links and XML from the answer. A
// file links to its page, a public folder to its folder view, a private folder to "#guest" without
// a short link, and a missing location to nothing. getURL and toXML test the location, fetch the
// short-link key and hand both on; a list of shares can do these steps for itself and call
// appendXML with the results.
const char* const GRID_TARGET = "/ui/core/index.html?mode=public#expl-grid.";
const char* const LIST_TARGET = "/ui/core/index.html?mode=public#expl-tabl.";

// An element whose content is the text made XML text.
void appendEncodedElement(std::string& xml, const char* open, const std::string& text, const char* close) {
    xml += open;
    Util::appendEncodedXML(xml, text);
    xml += close;
}


} // namespace

Fenwyk::Fenwyk()
    : shareId(0), shareSizeLimit(0), viewSize(0), thumbSize(0), allowPublicAccess(0), allowEdit(true),
      allowDelete(true) {}

// Id 0 marks a share the store has not numbered yet; FenwykDB::addShare fills it in.
Fenwyk::Fenwyk(const std::string& name, const std::string& location, const std::string& viewMode,
               const std::string& validityPeriod, long long sizeLimit, int viewSize, int thumbSize,
               int allowPublicAccess)
    : Fenwyk(0, name, location, viewMode, validityPeriod, sizeLimit, viewSize, thumbSize, allowPublicAccess) {}

Fenwyk::Fenwyk(int id, std::string name, std::string location, std::string viewMode, std::string validityPeriod,
               long long sizeLimit, int viewSize, int thumbSize, int allowPublicAccess)
    : shareId(id), shareName(std::move(name)), shareLocation(std::move(location)), viewMode(std::move(viewMode)),
      validityPeriod(std::move(validityPeriod)),
      shareSizeLimit(sizeLimit), viewSize(viewSize), thumbSize(thumbSize), allowPublicAccess(allowPublicAccess),
      allowEdit(true), allowDelete(true) {}

Fenwyk::~Fenwyk() = default;

void Fenwyk::setAllowEdit(bool allow) { allowEdit = allow; }

void Fenwyk::setAllowDelete(bool allow) { allowDelete = allow; }

Fenwyk::Location Fenwyk::testLocation() const {
    // An empty path, one that cannot be examined or one removed meanwhile all count as gone.
    struct stat status;
    // stat reads a path up to its first NUL byte, so without this test "/data\0x" would be
    // examined as "/data" and pass for a location that exists.
    if (shareLocation.empty() || shareLocation.find('\0') != std::string::npos ||
        ::stat(shareLocation.c_str(), &status) != 0)
        return Location::Missing;
    return locationOf(status.st_mode);
}

Fenwyk::Location Fenwyk::testLocation(ShareFolders& folders) const {
    // For "/data/music/a.mp3" the slash is at 11: the folder is "/data/music" and the name after
    // it "a.mp3". A slash at 0 leaves no text for the folder, and one at the end leaves no name.
    const std::string::size_type slash = shareLocation.rfind('/');
    // Only "folder/name" is read relative to its folder; anything else, and anything that read
    // fails for, is read as a whole, so that the answer is always that of testLocation().
    if (shareLocation.find('\0') != std::string::npos || slash == std::string::npos || slash == 0 ||
        slash + 1 == shareLocation.size())
        return testLocation();
    const int folder = folders.open(std::string_view(shareLocation).substr(0, slash));
    struct stat status;
    // The flag 0 follows symbolic links as stat does, so both ways give the same answer. The
    // pointer into shareLocation is a complete C string because the name runs to the end of the
    // path.
    if (folder < 0 || ::fstatat(folder, shareLocation.c_str() + slash + 1, &status, 0) != 0) return testLocation();
    return locationOf(status.st_mode);
}

// Anything that is not a directory counts as a file, devices and sockets included.
Fenwyk::Location Fenwyk::locationOf(unsigned int mode) { return S_ISDIR(mode) ? Location::Folder : Location::File; }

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

// No target, no key: a private folder and a missing location return "" and add nothing to the
// short links.
std::string Fenwyk::linkKey(Location location) const {
    std::string key;
    const std::string target = linkTarget(location);
    if (!target.empty()) Nerova::ShortURLManager()->addShortURL(target, key);
    return key;
}

std::string Fenwyk::url(Location location, const std::string& key, const std::string& baseURL) const {
    std::string out;
    appendURL(out, location, key, encodedBaseURL(baseURL));
    return out;
}

void Fenwyk::appendURL(std::string& out, Location location, const std::string& key, const std::string& encodedBase) const {
    if (location == Location::Missing) return;
    // Encoded piece by piece, as each character is encoded on its own.
    out += encodedBase;
    // A private folder has no short link.
    if (location == Location::Folder && !isPublic()) {
        out += "#guest";
        return;
    }
    out += "/url";
    // Poco::URI::encode appends to its output and does not clear it. appendXML depends on this, as
    // out already holds the XML written before the link.
    Poco::URI::encode(key, "", out);
}

// An empty period never expires. The stored text carries no zone and is compared with
// Poco::DateTime(), the current time in UTC, so it counts as UTC; a share is still valid at the
// exact moment it names.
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

// For a missing location both forms give "": linkTarget is empty, and appendURL then adds nothing.
std::string Fenwyk::getURL(bool keyOnly) const {
    const Location location = testLocation();
    const std::string key = linkKey(location);
    // A private folder has no key: its link is the same either way.
    if (keyOnly && !linkTarget(location).empty()) return key;
    return url(location, key, Util::getPublicBaseURL());
}

// The location is tested once and passed on, so that the link, isvalid and isdir all describe the
// same moment.
std::string Fenwyk::toXML(bool relative) const {
    const Location location = testLocation();
    std::string xml;
    appendXML(xml, relative, location, linkKey(location), encodedBaseURL(Util::getPublicBaseURL()));
    return xml;
}

std::string Fenwyk::encodedBaseURL(const std::string& baseURL) {
    std::string out;
    Poco::URI::encode(baseURL, "", out);
    return out;
}

void Fenwyk::appendXML(std::string& xml, bool relative, Location location, const std::string& key,
                       const std::string& encodedBase) const {
    // Written straight into the list: a list of thousands of shares makes no text per field.
    xml += "<share><shareid>";
    xml += std::to_string(shareId);
    xml += "</shareid>";
    appendEncodedElement(xml, "<sharename>", shareName, "</sharename>");
    // A missing location gets isvalid 0, no isdir and later an empty shareurl, while oldshareurl
    // is written all the same, since it depends on the name alone.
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
    appendEncodedElement(xml, "<sharelocation>", shareLocation, "</sharelocation>");
    // Guests receive this XML, so the two free texts are escaped like the others.
    appendEncodedElement(xml, "<viewmode>", viewMode, "</viewmode>");
    appendEncodedElement(xml, "<validityperiod>", validityPeriod, "</validityperiod>");
    xml += "<shareurl>";
    appendURL(xml, location, key, encodedBase);
    xml += "</shareurl><oldshareurl>";
    // The page link of the name as XML text, encoded piece by piece like the short link.
    if (relative) {
        xml += "../../app/fenwyk/share/";
    } else {
        xml += encodedBase;
        xml += "/app/fenwyk/share/";
    }
    // The name is escaped for XML first and encoded for the URL second. "A & B" becomes "A &amp;
    // B" and then "A%20&amp;%20B": the URL encoding leaves the & and ; of the entity as they are,
    // so the result is still valid XML text.
    Poco::URI::encode(Util::encodeXML(shareName), "", xml);
    xml += "/</oldshareurl><allowpublicaccess>";
    xml += std::to_string(allowPublicAccess);
    xml += allowEdit ? "</allowpublicaccess><allowedit>1</allowedit>" : "</allowpublicaccess><allowedit>0</allowedit>";
    xml += allowDelete ? "<allowdelete>1</allowdelete></share>" : "<allowdelete>0</allowdelete></share>";
}

// The entry is the root of the share, so path and dirpath both carry the full location. Editing
// that is not allowed shows as a missing writable element; there is no form with 0.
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

// Keeps the rules of toFileListXML: "" only for a missing location, and writable left out when
// editing is not allowed.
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
