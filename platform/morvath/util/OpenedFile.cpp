/*
 * Opens a file or folder with O_PATH, then judges what was reached by its status and by the
 * location the kernel reports, and hands it out only when both pass. The public openers check
 * their arguments and meet in open(); those for entries go through entryOf() first. A passed item
 * keeps its O_PATH descriptor for status, location and entries, while descriptor() makes a second
 * one for read() on first use. The test hook is the one piece of global state here and has its own
 * mutex.
 */
#include "morvath/util/OpenedFile.h"

#include "morvath/util/Exception.h"
#include "morvath/util/PathUtil.h"

#include <Poco/Mutex.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace Nerova {
namespace Util {

namespace {

Poco::FastMutex& hookMutex() {
    static Poco::FastMutex mutex;
    return mutex;
}

std::function<void(const std::string&, bool)>& openHook() {
    static std::function<void(const std::string&, bool)> hook;
    return hook;
}

// The hook is copied under the lock and called after its release, so it may itself open files or
// call setOpenHook without deadlocking on this non-recursive mutex.
void runHook(const std::string& path, bool opened) {
    std::function<void(const std::string&, bool)> hook;
    {
        Poco::FastMutex::ScopedLock lock(hookMutex());
        hook = openHook();
    }
    if (hook) hook(path, opened);
}

std::string descriptorLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool isKind(const struct stat& status, OpenedFile::Kind kind) {
    switch (kind) {
    case OpenedFile::REGULAR_FILE:
        return S_ISREG(status.st_mode);
    case OpenedFile::FOLDER:
        return S_ISDIR(status.st_mode);
    case OpenedFile::FILE_OR_FOLDER:
        break;
    }
    return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode);
}

void setError(int* error, int value) {
    if (error) *error = value;
}

} // namespace

std::string OpenedFile::locationOf(int fd) {
    char text[PATH_MAX + 1];
    const ssize_t length = ::readlink(descriptorLink(fd).c_str(), text, sizeof text);
    // readlink() adds no ending NUL and cuts long text silently, so a result that fills the buffer
    // counts as cut and is refused. Text without a leading "/", such as "pipe:[123]", names no
    // place in the file system.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text || text[0] != '/') return "";
    return std::string(text, static_cast<std::size_t>(length));
}

namespace {

bool liesWhereAllowed(int fd, const struct stat& status, const std::string& name, const std::string& realFolder,
                      const AllowedPathRules& rules, std::string& location) {
    // A removed item lies nowhere.
    if (status.st_nlink == 0) return false;
    // Set before the tests below, so location may be filled although the answer is false; callers
    // must go by the return value.
    location = OpenedFile::locationOf(fd);
    return !location.empty() && pathLiesInside(location, realFolder) && rules.allows(name, location);
}

} // namespace

bool OpenedFile::checkDescriptor(int fd, const std::string& name, const std::string& realFolder, const AllowedPathRules& rules,
                                 std::string& location) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && liesWhereAllowed(fd, status, name, realFolder, rules, location);
}

void OpenedFile::setOpenHook(std::function<void(const std::string&, bool)> hook) {
    Poco::FastMutex::ScopedLock lock(hookMutex());
    openHook() = std::move(hook);
}

OpenedFile::Ptr OpenedFile::openBeneath(const std::string& folder, const std::string& path, Kind kind, int* error) {
    setError(error, EACCES);
    // A test of the text alone, before anything is opened; links are judged in open(). A NUL must
    // be refused because c_str() would end there, and another path than the one tested would be
    // opened.
    if (folder.empty() || folder[0] != '/' || path.find('\0') != std::string::npos || !pathLiesInside(path, folder)) return Ptr();
    return open(AT_FDCWD, path, path, resolvedPath(folder), kind, error);
}

OpenedFile::Ptr OpenedFile::openEntry(const std::string& name, Kind kind, int* error) const {
    setError(error, EACCES);
    if (!isFolder()) return Ptr();
    // The empty realFolder makes open() ask the kernel where this folder lies now.
    return entryOf(m_reached.get(), m_path, name, kind, "", error);
}

OpenedFile::Ptr OpenedFile::openEntryInside(const std::string& name, Kind kind, int* error) const {
    setError(error, EACCES);
    if (!isFolder()) return Ptr();
    // With /srv/a/b opened beneath /srv/a, an entry linking to /srv/a/c lies inside m_beneath and
    // can pass here, while openEntry() refuses it for lying outside /srv/a/b.
    return entryOf(m_reached.get(), m_path, name, kind, m_beneath, error);
}

OpenedFile::Ptr OpenedFile::openEntryOf(int folder, const std::string& path, const std::string& name, Kind kind, int* error) {
    setError(error, EACCES);
    struct stat status {};
    // A bare descriptor carries no known kind, so it is looked at here, where openEntry() can rely
    // on isFolder().
    if (folder < 0 || ::fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode)) return Ptr();
    return entryOf(folder, path, name, kind, "", error);
}

OpenedFile::Ptr OpenedFile::entryOf(int at, const std::string& folderPath, const std::string& name, Kind kind,
                                    const std::string& realFolder, int* error) {
    setError(error, EACCES);
    // Exactly one component may pass: with a "/" in it openat() would walk further or, for an
    // absolute name, ignore the folder altogether.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return Ptr();
    std::string folder;
    addEndingSeparator(folderPath, folder);
    return open(at, name, folder + name, realFolder, kind, error);
}

std::string OpenedFile::currentLocation() const {
    const std::string now = locationOf(m_reached.get());
    return now.empty() ? m_location : now;
}

OpenedFile::Ptr OpenedFile::open(int at, const std::string& relative, const std::string& path, const std::string& realFolder,
                                 Kind kind, int* error) {
    boost::shared_ptr<OpenedFile> file(new OpenedFile);
    file->m_path = path;
    runHook(path, false);
    // Without reading: what it is decides whether it is ever opened for reading.
    file->m_reached.reset(::openat(at, relative.c_str(), O_PATH | O_CLOEXEC));
    if (file->m_reached.get() < 0) {
        setError(error, errno == ENOENT || errno == ENOTDIR ? errno : EACCES);
        return Ptr();
    }
    // From here something was reached, so each refusal below reports EACCES until all tests have
    // passed.
    setError(error, EACCES);
    const std::string beneath = realFolder.empty() ? locationOf(at) : realFolder;
    file->m_beneath = beneath;
    // The order matters: fstat() fills m_status, which isKind() and the link count test then read.
    if (beneath.empty() || ::fstat(file->m_reached.get(), &file->m_status) != 0 || !isKind(file->m_status, kind) ||
        !liesWhereAllowed(file->m_reached.get(), file->m_status, path, beneath, AllowedPathRules(true), file->m_location))
        return Ptr();
    setError(error, 0);
    runHook(path, true);
    return file;
}

int OpenedFile::descriptor() const {
    // The same item again, for reading, the first time it is read: through the descriptor,
    // never by its name. A cached picture needs only its status.
    std::call_once(m_readableOnce, [this] {
        // Opening the /proc link checks read permission afresh, which O_PATH did not. A failure is
        // kept: call_once does not try again, and later calls get the same -1.
        const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (isFolder() ? O_DIRECTORY : 0);
        m_readable.reset(::open(descriptorLink(m_reached.get()).c_str(), flags));
    });
    return m_readable.get();
}

bool OpenedFile::currentStatus(struct stat& status) const { return ::fstat(m_reached.get(), &status) == 0; }

std::string OpenedFile::read(long long offset, std::size_t length) const {
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        // pread() may return less than asked, hence the loop. Asking for 10 bytes from offset 4 of
        // a 10-byte file gets 6, then 0 at offset 10, and the result shrinks to 6. An unreadable
        // item gives descriptor -1, so pread() fails and this throws.
        const ssize_t n = ::pread(descriptor(), &bytes[got], length - got, static_cast<off_t>(offset + static_cast<long long>(got)));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Nerova::Exception(std::string("Cannot read ") + m_path + ": " + std::strerror(errno), errno);
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

int OpenedFile::openForListing() const {
    if (!isFolder()) return -1;
    return ::openat(m_reached.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenedFile::readEntryNames(int folder, std::vector<std::string>& names) {
    // A position of its own: others may list the same folder at once.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    // On success the stream owns fd and closedir() closes it; on failure fd is still ours to
    // close, with errno saved first.
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    // readdir() returns null both at the end and on an error, and only errno tells them apart. It
    // is cleared before each call, since adding a name may change it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Only "." and ".." are dropped; ".git" or "..." stays.
        if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    // Names read before an error remain in names, which is added to and not cleared first.
    return error;
}

std::vector<std::string> OpenedFile::entryNames() const {
    std::vector<std::string> names;
    // The error is dropped here; a caller that must tell an empty folder from a failed reading
    // needs readEntryNames() itself.
    if (isFolder()) readEntryNames(m_reached.get(), names);
    return names;
}

} // namespace Util
} // namespace Nerova
