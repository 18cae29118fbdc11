#include "updater/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace Nerova {
namespace Updater {

namespace {

const mode_t kExecuteBits = 0111;
// New files get the owner's bits and at most the execute bit for everyone else.
const mode_t kCreationMask = 0711;
const std::size_t kDefaultBlockSize = 64 * 1024;

} // namespace

std::size_t copyBufferSize(long reportedBlockSize) {
    // A zero-length buffer would read nothing and end the copy at once with an empty file.
    return reportedBlockSize > 0 ? static_cast<std::size_t>(reportedBlockSize) : kDefaultBlockSize;
}

bool copyFile(const std::string& source, const std::string& destination) {
    const int in = ::open(source.c_str(), O_RDONLY);
    if (in < 0) {
        return false;
    }
    const bool executable = isExecutable(source);
    struct stat status;
    if (::fstat(in, &status) != 0) {
        ::close(in);
        return false;
    }
    const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, status.st_mode & kCreationMask);
    if (out < 0) {
        ::close(in);
        return false;
    }

    const std::size_t size = copyBufferSize(status.st_blksize);
    std::unique_ptr<char[]> buffer(new char[size]);
    for (;;) {
        const ssize_t count = ::read(in, buffer.get(), size);
        if (count == 0) {
            break;
        }
        if (count < 0 || ::write(out, buffer.get(), count) != count) {
            ::close(in);
            ::close(out);
            return false;
        }
    }
    ::close(in);
    buffer.reset();

    // The caller deletes the staged copy once this returns true, so the data must be on disk.
    if (::fsync(out) != 0) {
        ::close(out);
        return false;
    }
    if (::close(out) != 0) {
        return false;
    }
    setExecutable(destination, executable);
    return true;
}

bool isExecutable(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    const uid_t user = ::geteuid();
    if (status.st_uid == user || user == 0) {
        return (status.st_mode & S_IXUSR) != 0;
    }
    if (status.st_gid == ::getegid()) {
        return (status.st_mode & S_IXGRP) != 0;
    }
    return (status.st_mode & S_IXOTH) != 0;
}

void setExecutable(const std::string& path, bool executable) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        return;
    }
    const mode_t permissions = status.st_mode & 07777;
    const mode_t changed = executable ? (permissions | kExecuteBits) : (permissions & ~kExecuteBits);
    // The content is already in place, so a failed change does not fail the copy.
    ::chmod(path.c_str(), changed);
}

bool deleteFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

} // namespace Updater
} // namespace Nerova
