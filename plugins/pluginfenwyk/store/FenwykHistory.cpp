// The history record of one download or upload.
#include "pluginfenwyk/store/FenwykHistory.h"

#include "morvath/util/PathUtil.h"
#include "morvath/util/StringUtil.h"

namespace Nerova {
namespace Fenwyk {

// The ids stay 0 until someone sets them; nothing here asks the database for a number.
FenwykHistory::FenwykHistory() : historyId(0), shareId(0), fileSize(0), userId(0), isUpload(false) {}

FenwykHistory::FenwykHistory(int shareId, const std::string& shareLocation, long long fileSize,
                             const std::string& date, int userId, const std::string& userName, bool isUpload)
    : historyId(0), shareId(shareId), shareLocation(shareLocation), fileSize(fileSize), date(date), userId(userId),
      userName(userName), isUpload(isUpload) {}

// Passes false for isUpload, so an upload must use the constructor with the flag.
FenwykHistory::FenwykHistory(int shareId, const std::string& shareLocation, long long fileSize,
                             const std::string& date, int userId, const std::string& userName)
    : FenwykHistory(shareId, shareLocation, fileSize, date, userId, userName, false) {}

// Takes two leading ints, historyId before shareId. The entry counts as a download, so code that
// builds an upload with a known id has to set isUpload itself.
FenwykHistory::FenwykHistory(int historyId, int shareId, const std::string& shareLocation, long long fileSize,
                             const std::string& date, int userId, const std::string& userName)
    : FenwykHistory(shareId, shareLocation, fileSize, date, userId, userName, false) {
    // Assigned in the body because a delegating constructor cannot have further member
    // initialisers.
    this->historyId = historyId;
}

FenwykHistory::~FenwykHistory() = default;

// Leaves out isUpload, so the element does not tell a download from an upload.
std::string FenwykHistory::toXML() const {
    std::string xml = "<history>";
    Util::appendXMLElement(xml, "id", std::to_string(historyId));
    Util::appendXMLElement(xml, "shareid", std::to_string(shareId));
    Util::appendXMLElement(xml, "sharelocation", Util::encodeXML(shareLocation));
    // Gives a text made for reading, not the byte count; code that needs the number must take
    // fileSize.
    Util::appendXMLElement(xml, "filesize", Util::readableFileSize(fileSize, 0));
    // A date that is no time comes back as stored, whatever it holds.
    Util::appendXMLElement(xml, "date", Util::encodeXML(Util::localTimeStrFromUTCStr(date)));
    // The id may be 0 for a user dropped in the move to the core's registry, while the name below
    // is kept.
    Util::appendXMLElement(xml, "userid", std::to_string(userId));
    // Guests choose their names, so the name is escaped like the path.
    Util::appendXMLElement(xml, "username", Util::encodeXML(userName));
    xml += "</history>";
    return xml;
}

} // namespace Fenwyk
} // namespace Nerova
