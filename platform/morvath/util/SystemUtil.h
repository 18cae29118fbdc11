#pragma once

#include "morvath/Api.h"

#include <string>

namespace Nerova {
namespace Util {

// The home folder of the user the server runs as ($HOME first), ending in "/".
MORVATH_API std::string getUserHomePath();

// Opens the text (a folder or an address) with the desktop's xdg-open and returns once it has
// started, without waiting for it or for the browser it opens. The text is one argument of its
// own and never passes a shell. Throws Poco::SystemException when xdg-open cannot be started.
MORVATH_API void launchDefaultBrowser(const std::string& text);

// Whether the drive named by the text (its device part and ":"; ":" on this system, which
// has no drive letters) is a fixed disk rather than a removable one. Every drive here is.
MORVATH_API bool isFixedDrive(const std::string& drive);
// Replaces the rule of isFixedDrive (tests); nullptr puts it back.
using FixedDriveRule = bool (*)(const std::string& drive);
MORVATH_API void setFixedDriveRule(FixedDriveRule rule);

} // namespace Util
} // namespace Nerova
