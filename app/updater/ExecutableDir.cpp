/*
 * Finds the running program's folder by reading its link under /proc and cutting off the file
 * name.
 */
#include "updater/ExecutableDir.h"

#include <unistd.h>

namespace Nerova {
namespace Updater {

std::string getExecutableDir() {
    const std::string link = "/proc/" + std::to_string(::getpid()) + "/exe";
    char target[2048];
    // readlink adds no terminator, so one byte is kept free for it.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (length < 0) {
        return "";
    }
    target[length] = '\0';
    return dirName(target);
}

std::string dirName(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return path;
    }
    return path.substr(0, slash);
}

} // namespace Updater
} // namespace Nerova
