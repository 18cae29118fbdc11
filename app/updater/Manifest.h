#pragma once

#include <string>
#include <vector>

namespace Nerova {
namespace Updater {

// Appends the "Path" of every entry of the manifest in the file to the list, in document
// order, and returns true. Returns false and leaves the list as it was when the file cannot
// be read or parsed, has no "NerovaManifest" root or "Files" element, or has an entry
// without "Path".
bool readManifest(const std::string& fileName, std::vector<std::string>& paths);

} // namespace Updater
} // namespace Nerova
