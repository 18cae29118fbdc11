#pragma once

// Helpers shared by the sources of the explorer plug-in object.

#include "morvath/message/Message.h"
#include "morvath/runtime/PoManager.h"
#include "morvath/util/Exception.h"
#include "morvath/util/HTTP.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <boost/shared_ptr.hpp>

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

inline bool isFolder(const std::string& path) {
    Poco::File file(path);
    return file.exists() && file.isDirectory();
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
