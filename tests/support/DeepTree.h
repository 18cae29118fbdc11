#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace TestSupport {

// A chain of folders "d" levels deep in the folder top, with a file of that name and text at its
// bottom, made level by level so that no path has to name it all. False when a step fails.
inline bool makeDeepTree(const std::string& top, int levels, const std::string& fileName, const std::string& text) {
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    for (int i = 0; i < levels; ++i) {
        const int below = ::mkdirat(folder, "d", 0700) == 0 ? ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(folder);
        if (below < 0) return false;
        folder = below;
    }
    const int file = ::openat(folder, fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::close(folder);
    if (file < 0) return false;
    const bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(file);
    return written;
}

} // namespace TestSupport
