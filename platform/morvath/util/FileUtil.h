#pragma once

#include "morvath/Api.h"

#include <string>

namespace Nerova {
namespace Util {

// Creates the folder and every missing folder above it, each readable by its owner alone
// (mode 0700). A name that exists already, folder or not, is left as it is: the caller tests
// what it got. Throws Poco::FileException when a folder cannot be made.
MORVATH_API void createPrivateDirectories(const std::string& path);

// Replaces the file with the text as one step: the text goes to a new file at mode 0600 next
// to it, reaches the disk, and is then renamed over the old one, so that a crash or a writer
// in another process leaves either the old or the new file whole. Throws Poco::FileException.
MORVATH_API void replaceFilePrivately(const std::string& path, const std::string& text);

} // namespace Util
} // namespace Nerova
