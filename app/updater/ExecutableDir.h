#pragma once

#include <string>

namespace Nerova {
namespace Updater {

// The directory of the running executable, or "" when it cannot be found.
std::string getExecutableDir();

// The path up to its last "/", that "/" excluded; the path unchanged when it holds no "/".
std::string dirName(const std::string& path);

} // namespace Updater
} // namespace Nerova
