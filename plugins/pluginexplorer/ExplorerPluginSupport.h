#pragma once

// Helpers shared by the sources of the explorer plug-in object.

#include "morvath/message/Message.h"
#include "morvath/runtime/PoManager.h"
#include "morvath/util/Exception.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/PathUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <boost/shared_ptr.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace Nerova {
namespace Explorer {
namespace detail {

using MessagePtr = boost::shared_ptr<Data::Message>;
using Util::HTTP;

inline Poco::Logger& logger() { return Poco::Logger::get("Explorer"); }

inline std::string tr(const std::string& text) { return Nerova::PoManager()->getTranslation(text); }

// A name that a client appends to a folder: no separator of either kind, not "." or "..",
// and no NUL byte, at which the system would cut the path and find the folder itself.
inline bool isEntryName(const std::string& name, bool emptyAllowed = false) {
    if (name.empty()) return emptyAllowed;
    return name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

inline bool exists(const std::string& path) { return Poco::File(path).exists(); }

// The folder an operation acts in, opened once beneath the folder its check admitted it in;
// empty when it is missing, no folder, or lies elsewhere by now. Its entries are then acted on
// by their names through it: no path is followed again.
inline Util::OpenedFile::Ptr openFolder(const std::string& beneath, const std::string& folder) {
    return Util::OpenedFile::openBeneath(beneath, folder, Util::OpenedFile::FOLDER);
}

// Whether the open folder has the entry, a link counting as itself.
inline bool hasEntry(const Util::OpenedFile& folder, const std::string& name, struct stat* status = nullptr) {
    struct stat info;
    return ::fstatat(folder.handle(), name.c_str(), status ? status : &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the entry, where the open folder lies now, is the profile folder, lies in it or
// holds it: the names checked before the open may have led elsewhere.
inline bool entryTouchesProfile(const Util::OpenedFile& folder, const std::string& name) {
    std::string location;
    Util::addEndingSeparator(folder.currentLocation(), location);
    return Util::touchesProfileFolder(location + name);
}

// Logs the failure being handled as the handlers report theirs. Call it only from inside a
// catch block.
inline void logFailure(const std::string& handler) {
    try {
        throw;
    } catch (Poco::Exception& e) {
        logger().error(handler + "Poco Exception caught : " + e.message());
    } catch (Nerova::Exception& e) {
        logger().error(handler + "Nerova Exception caught : " + e.message());
    } catch (...) {
        logger().error(handler + "Unknown Exception caught : ");
    }
}

} // namespace detail
} // namespace Explorer
} // namespace Nerova
