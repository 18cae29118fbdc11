#pragma once

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <exception>
#include <string>

namespace Nerova {
namespace Common {

// Logs the exception being handled as the plug-ins report what escaped a handler. Call it only
// from inside a catch block.
inline void logUnhandled(Poco::Logger& logger, const std::string& where) {
    try {
        throw;
    } catch (Poco::Exception& e) {
        logger.error(where + " Caught UnHandled Poco::Exception : " + e.displayText() + ": " + e.className() + " : " +
                     e.message());
    } catch (std::exception& e) {
        logger.error(where + " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        logger.error(where + " Caught UnHandled Unknown Exception ");
    }
}

} // namespace Common
} // namespace Nerova
