/*
 * Makes folders and replaces files with owner-only access, turning each failed system call into a
 * Poco::FileException that carries the path and the errno value.
 */
#include "morvath/util/FileUtil.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Nerova {
namespace Util {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw Poco::FileException(what + " " + path, std::strerror(error), error);
}

} // namespace

void createPrivateDirectories(const std::string& path) {
    const std::string folder = Poco::Path(path).absolute().toString();
    for (std::size_t end = 1; end <= folder.size(); ++end) {
        // Each pass stops where a name ends: "/a/b" makes "/a", then "/a/b". Parents come first,
        // as mkdir makes one level only.
        if (end < folder.size() && folder[end] != '/') continue;
        // Skips the empty name left by a doubled or ending slash.
        if (folder[end - 1] == '/') continue;
        const std::string name = folder.substr(0, end);
        if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) fail("Cannot create folder", name, errno);
    }
}

void replaceFilePrivately(const std::string& path, const std::string& text) {
    // The temporary file lies in the target's own folder because rename works only within one file
    // system.
    std::string name = path + ".XXXXXX";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    // mkstemp makes the file at 0600 under a name no other writer has.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) fail("Cannot write", path, errno);
    name.assign(temp.data());
    const char* data = text.data();
    std::size_t left = text.size();
    int error = 0;
    // A write may take only part of the data or be interrupted by a signal, so it goes on from
    // where it got to.
    while (left > 0 && error == 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno != EINTR) error = errno;
        if (written > 0) {
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    // Without this, a crash after the rename could leave the new name on data that never reached
    // the disk.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // Closed even after a failure, but the first error is the one reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(name.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(name.c_str());
        fail("Cannot write", path, error);
    }
}

} // namespace Util
} // namespace Nerova
