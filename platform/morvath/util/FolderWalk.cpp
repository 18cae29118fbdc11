#include "morvath/util/FolderWalk.h"

#include "morvath/util/FileDescriptor.h"
#include "morvath/util/OpenedFile.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nerova {
namespace Util {

namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

} // namespace

FolderWalk::FolderWalk(const std::string& folder) : m_bound("/"), m_dir(nullptr) {
    addEndingSeparator(folder, m_folder);
    const int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw Poco::FileException(failure("Cannot open folder", m_folder, errno));
    start(fd);
    if (m_resolvedFolder.empty()) addEndingSeparator(resolvedPath(m_folder), m_resolvedFolder);
}

FolderWalk::FolderWalk(const OpenedFile& folder) : m_bound(folder.beneath()), m_dir(nullptr) {
    addEndingSeparator(folder.path(), m_folder);
    const int fd = folder.openForListing();
    if (fd < 0) throw Poco::FileException(failure("Cannot open folder", m_folder, folder.isFolder() ? errno : ENOTDIR));
    start(fd);
    if (m_resolvedFolder.empty()) addEndingSeparator(folder.location(), m_resolvedFolder);
}

void FolderWalk::start(int fd) {
    // Where the open folder lies now, whatever its name leads to.
    const std::string location = OpenedFile::locationOf(fd);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        throw Poco::FileException(failure("Cannot open folder", m_folder, error));
    }
    m_dir = dir;
    addEndingSeparator(location, m_resolvedFolder);
}

FolderWalk::~FolderWalk() {
    if (m_dir) ::closedir(static_cast<DIR*>(m_dir));
}

bool FolderWalk::next(Entry& entry) {
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(static_cast<DIR*>(m_dir));
        if (!found) {
            if (errno != 0) throw Poco::FileException(failure("Cannot read folder", m_folder, errno));
            return false;
        }
        const char* name = found->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;

        // The entry's texts keep their room from one entry to the next.
        entry.name.assign(name);
        entry.path.assign(m_folder).append(entry.name);
        entry.allowed = false;
        entry.kind = Kind::Other;
        entry.size = 0;
        entry.modified = Poco::Timestamp(0);
        entry.error.clear();
        struct stat status;
        // Relative to the open folder: the path is not looked up again for every entry.
        const int dirFd = ::dirfd(static_cast<DIR*>(m_dir));
        if (::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            entry.error = failure("Cannot read", entry.path, errno);
            return true;
        }
        if (S_ISLNK(status.st_mode)) {
            // Judged by where it leads from the open folder, not by its name.
            const FileDescriptor reached(::openat(dirFd, name, O_PATH | O_CLOEXEC));
            const std::string location = reached.get() < 0 ? std::string() : OpenedFile::locationOf(reached.get());
            if (location.empty()) {
                // A broken link keeps its own status: neither folder nor file.
                m_resolved.assign(m_resolvedFolder).append(entry.name);
                entry.allowed = m_rules.allows(entry.path, m_resolved);
                return true;
            }
            entry.allowed = pathLiesInside(location, m_bound) && m_rules.allows(entry.path, location);
            if (!entry.allowed || ::fstat(reached.get(), &status) != 0) return true;
        } else {
            // An entry that is no link resolves to the resolved folder and its name.
            m_resolved.assign(m_resolvedFolder).append(entry.name);
            entry.allowed = m_rules.allows(entry.path, m_resolved);
        }
        entry.kind = S_ISDIR(status.st_mode) ? Kind::Folder : S_ISREG(status.st_mode) ? Kind::File : Kind::Other;
        entry.size = static_cast<long long>(status.st_size);
        entry.modified = Poco::Timestamp::fromEpochTime(status.st_mtim.tv_sec) +
                         static_cast<Poco::Timestamp::TimeDiff>(status.st_mtim.tv_nsec / 1000);
        return true;
    }
}

} // namespace Util
} // namespace Nerova
