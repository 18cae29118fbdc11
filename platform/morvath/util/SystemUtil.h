#pragma once

#include "morvath/Api.h"

#include <string>

namespace Nerova {
namespace Util {

// The home folder of the user the server runs as ($HOME first), ending in "/".
MORVATH_API std::string getUserHomePath();

// Opens the text (a folder or an address) with the desktop's xdg-open and waits for it to
// return. The text is one argument of its own and never passes a shell. Throws
// Poco::SystemException when no process can be started.
MORVATH_API void launchDefaultBrowser(const std::string& text);

} // namespace Util
} // namespace Nerova
