#include "morvath/util/PathUtil.h"

#include "morvath/util/Exception.h"
#include "morvath/util/FileDescriptor.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <vector>

namespace Nerova {
namespace Util {

const char* const ALLOWED_ROOTS_SETTING = "AllowedRoots";

namespace {

std::string normalised(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

bool hasParentComponent(const std::string& path) {
    for (std::string::size_type at = path.find(".."); at != std::string::npos; at = path.find("..", at + 1)) {
        const bool starts = at == 0 || path[at - 1] == '/';
        const bool ends = at + 2 == path.size() || path[at + 2] == '/';
        if (starts && ends) return true;
    }
    return false;
}

} // namespace

namespace {

// pathLiesInside for texts normalised already.
bool liesInside(const std::string& p, const std::string& f) {
    if (f.empty()) return false;
    if (f == "/") return !p.empty() && p[0] == '/';
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

} // namespace

bool pathLiesInside(const std::string& path, const std::string& folder) {
    if (folder.empty() || hasParentComponent(path)) return false;
    return liesInside(normalised(path), normalised(folder));
}

namespace {

// The path with every link resolved; the part that does not exist yet is kept as it is, so
// a link higher up still counts. The text itself when nothing of it exists.
// An existing path's location: one walk of the kernel's and one look-up of where it led, rather
// than one look-up per component; "" when nothing is there.
std::string existingLocation(const std::string& path) {
    FileDescriptor reached(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (reached.get() < 0) return "";
    std::string location = OpenedFile::locationOf(reached.get());
    if (!location.empty()) return location;
    // The kernel cannot tell (no /proc): the C library's way.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        location = resolved;
        std::free(resolved);
    }
    return location;
}

std::string realPath(const std::string& path) {
    std::string head = path;
    std::string tail;
    while (!head.empty() && head != "/") {
        const std::string out = existingLocation(head);
        if (!out.empty()) return tail.empty() ? out : (out == "/" ? "" : out) + tail;
        const std::string::size_type slash = head.find_last_of('/');
        if (slash == std::string::npos) break;
        tail = head.substr(slash) + tail;
        head = head.substr(0, slash);
    }
    return path;
}

} // namespace

// The folders are kept normalised, so that a path asked for is normalised once, not once for
// each folder it is held against.
AllowedPathRules::AllowedPathRules(bool checkRoots) : m_checkRoots(checkRoots) {
    const std::string profile = API::ProfileManager::getProfileRootDir();
    if (!profile.empty()) {
        const std::string absolute = profile[0] == '/' ? profile : Poco::Path(profile).makeAbsolute().toString();
        m_profile = normalised(absolute);
        m_profileReal = normalised(realPath(absolute));
    }
    if (!checkRoots) return;
    const std::string roots = API::ProfileManager::getSetting(ALLOWED_ROOTS_SETTING, Poco::Path::home());
    Poco::StringTokenizer list(roots, ";", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& root : list) {
        Root entry;
        entry.text = normalised(root);
        m_roots.push_back(std::move(entry));
    }
}

bool AllowedPathRules::allowedText(const std::string& path) const {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos || hasParentComponent(path)) return false;
    // A path without doubled or ending separators, as a folder's entries come, is normal already.
    const bool normal = path.find("//") == std::string::npos && (path.size() == 1 || path.back() != '/');
    std::string copy;
    if (!normal) copy = normalised(path);
    const std::string& p = normal ? path : copy;
    if (!m_profile.empty() && (liesInside(p, m_profile) || liesInside(p, m_profileReal))) return false;
    if (!m_checkRoots) return true;
    for (const Root& root : m_roots)
        if (liesInside(p, root.text)) return true;
    for (const Root& root : m_roots) {
        if (!root.resolved) {
            root.real = normalised(realPath(root.text));
            root.resolved = true;
        }
        if (liesInside(p, root.real)) return true;
    }
    return false;
}

bool AllowedPathRules::allows(const std::string& path, const std::string& resolved) const {
    // A link inside an allowed root may lead anywhere, the profile folder included: what it
    // leads to must pass too.
    return allowedText(path) && (resolved == path || allowedText(resolved));
}

bool isAllowedPath(const std::string& path, bool /*forWrite*/, bool checkRoots) {
    return AllowedPathRules(checkRoots).allows(path, realPath(path));
}

bool isAllowedFile(const std::string& path) {
    if (!isAllowedPath(path, false, true)) return false;
    try {
        Poco::File file(path);
        return file.exists() && file.isFile();
    } catch (Poco::Exception&) {
        return false;
    }
}

std::string resolvedPath(const std::string& path) { return realPath(path); }

bool pathStaysInside(const std::string& path, const std::string& folder) {
    return pathLiesInside(path, folder) && pathLiesInside(realPath(path), realPath(folder));
}

bool touchesProfileFolder(const std::string& path) {
    if (hasParentComponent(path)) return true;
    const std::string root = API::ProfileManager::getProfileRootDir();
    if (root.empty()) return false;
    const std::string profile = Poco::Path(root).makeAbsolute().toString();
    for (const std::string& form : {path, realPath(path)})
        for (const std::string& folder : {profile, realPath(profile)})
            if (pathLiesInside(form, folder) || pathLiesInside(folder, form)) return true;
    return false;
}

namespace {

[[noreturn]] void throwRenameError(const std::string& from, const std::string& to, int error) {
    throw Nerova::Exception("Cannot rename " + from + " to " + to + ": " + std::strerror(error), error);
}

} // namespace

namespace {

void renameByLinkAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    struct stat info;
    if (::fstatat(fromFolder, from.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) throwRenameError(from, to, errno);
    if (!S_ISDIR(info.st_mode)) {
        // linkat() fails on anything at to; a link is linked as itself.
        if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0) throwRenameError(from, to, errno);
        if (::unlinkat(fromFolder, from.c_str(), 0) != 0) {
            const int error = errno;
            ::unlinkat(toFolder, to.c_str(), 0);
            throwRenameError(from, to, error);
        }
        return;
    }
    // mkdirat() claims the name; a rename onto an empty folder of our own replaces nothing else.
    if (::mkdirat(toFolder, to.c_str(), 0700) != 0) throwRenameError(from, to, errno);
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(toFolder, to.c_str(), AT_REMOVEDIR);
        throwRenameError(from, to, error);
    }
}

} // namespace

void renameNoReplace(const std::string& from, const std::string& to) { renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to); }

void renameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return;
    const int error = errno;
    // EINVAL: this file system cannot keep the promise by itself.
    if (error != EINVAL) throwRenameError(from, to, error);
    renameByLinkAt(fromFolder, from, toFolder, to);
}

void renameNoReplaceByLink(const std::string& from, const std::string& to) { renameByLinkAt(AT_FDCWD, from, AT_FDCWD, to); }

namespace {

// A folder being emptied: what it is, how it is named and shown, and what of it is left.
struct Emptied {
    std::string name;
    std::string shown;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> names;
    std::size_t next = 0;
};

} // namespace

void removeTreeAt(int folder, const std::string& name, const std::string& shown, bool openUp) {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return;
    int firstError = errno;
    if (firstError != EISDIR && firstError != EPERM)
        throw Nerova::Exception("Cannot remove " + shown + ": " + std::strerror(firstError), firstError);
    firstError = 0;
    std::string failed;
    const auto note = [&](const std::string& what, int error) {
        if (firstError != 0) return;
        firstError = error;
        failed = what;
    };

    std::vector<Emptied> levels;
    // Only the folder being emptied is open: the way back up is "..", checked to be where the
    // walk came from.
    FileDescriptor current;
    // Opens the folder entry of parent as the next level; why is what unlinking it said.
    const auto enter = [&](int parent, const std::string& entry, const std::string& entryShown, int why) {
        FileDescriptor child(::openat(parent, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        Emptied level;
        struct stat info;
        if (child.get() < 0 || ::fstat(child.get(), &info) != 0) {
            note(entryShown, errno == ENOTDIR ? why : errno);
            return;
        }
        if (openUp) ::fchmod(child.get(), S_IRWXU);
        const int error = OpenedFile::readEntryNames(child.get(), level.names);
        if (error != 0) {
            note(entryShown, error);
            return;
        }
        level.name = entry;
        level.shown = entryShown;
        level.device = info.st_dev;
        level.inode = info.st_ino;
        levels.push_back(std::move(level));
        current.reset(child.release());
    };

    enter(folder, name, shown, EISDIR);
    while (!levels.empty()) {
        Emptied& level = levels.back();
        if (level.next < level.names.size()) {
            const std::string entry = level.names[level.next++];
            const std::string entryShown = level.shown + "/" + entry;
            if (::unlinkat(current.get(), entry.c_str(), 0) == 0 || errno == ENOENT) continue;
            if (errno == EISDIR || errno == EPERM)
                enter(current.get(), entry, entryShown, errno);
            else
                note(entryShown, errno);
            continue;
        }
        const Emptied done = std::move(level);
        levels.pop_back();
        int above = folder;
        if (!levels.empty()) {
            const int up = ::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat info;
            if (up < 0 || ::fstat(up, &info) != 0 || info.st_dev != levels.back().device || info.st_ino != levels.back().inode) {
                if (up >= 0) ::close(up);
                throw Nerova::Exception("A folder moved while it was removed: " + levels.back().shown, EBUSY);
            }
            current.reset(up);
            above = up;
        }
        if (::unlinkat(above, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) note(done.shown, errno);
    }
    if (firstError != 0) throw Nerova::Exception("Cannot remove " + failed + ": " + std::strerror(firstError), firstError);
}

const char* const FILE_MODE_SETTING = "FileMode";
const char* const DIR_MODE_SETTING = "DirMode";

void setCustomPermissions(const std::string& path, bool /*recursive*/) { setCustomPermissionsAt(AT_FDCWD, path); }

void setCustomPermissionsAt(int folder, const std::string& name) {
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        throw Nerova::Exception("Cannot read " + name + ": " + std::strerror(errno), errno);
    const char* key = S_ISDIR(info.st_mode) ? DIR_MODE_SETTING : S_ISREG(info.st_mode) ? FILE_MODE_SETTING : nullptr;
    if (!key) return;
    const std::string text = Poco::trim(API::ProfileManager::getSetting(key, ""));
    if (text.empty()) return;
    unsigned mode = 0;
    if (text.find_first_not_of("01234567") != std::string::npos || !Poco::NumberParser::tryParseOct(text, mode) ||
        mode > 07777) {
        Poco::Logger::get("Profile").error(std::string("The setting ") + key + " is no octal mode: " + text);
        return;
    }
    // Without following a link that took the item's place since the look.
    if (::fchmodat(folder, name.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error == EOPNOTSUPP) return;
        throw Nerova::Exception("Cannot set the mode of " + name + ": " + std::strerror(error), error);
    }
}

std::string translatePath(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw Nerova::Exception("Path holds a NUL byte");
    if (path.empty() || path[0] != '/') throw Nerova::Exception("Not an absolute path", path);
    return path;
}

void splitFolder(const std::string& path, std::string& name, std::string& folder) {
    std::string::size_type end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        // Only separators, or nothing.
        name.clear();
        folder = path.empty() ? std::string() : std::string("/");
        return;
    }
    const std::string trimmed = path.substr(0, end + 1);
    const std::string::size_type slash = trimmed.find_last_of('/');
    if (slash == std::string::npos) {
        name = trimmed;
        folder.clear();
        return;
    }
    name = trimmed.substr(slash + 1);
    folder = trimmed.substr(0, slash + 1);
}

std::string convertPathToNative(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

void addEndingSeparator(const std::string& path, std::string& out) {
    out = path;
    // An empty path must not turn into the root folder.
    if (out.empty()) return;
    while (!out.empty() && out.back() == '/') out.pop_back();
    out += '/';
}

std::string readableFileSize(long long bytes, int precision) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1024) return Poco::NumberFormatter::format(static_cast<Poco::Int64>(bytes)) + " B";
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 6) {
        value /= 1024.0;
        ++unit;
    }
    return Poco::NumberFormatter::format(value, 0, precision < 0 ? 0 : precision) + " " + units[unit];
}

std::string localTimeStrFromUTCStr(const std::string& utc) {
    Poco::DateTime time;
    int zone = 0;
    // Poco's parser takes almost any text; only a time that formats back to itself is one.
    if (!Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, utc, time, zone) ||
        Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::SORTABLE_FORMAT) != utc)
        return utc;
    return Poco::DateTimeFormatter::format(Poco::LocalDateTime(time), Poco::DateTimeFormat::SORTABLE_FORMAT);
}

std::string localNiceTimeStrFromUTCTime(const Poco::DateTime& utc) {
    // The C library's zone rules, read once, rather than Poco's, which reads them for every time:
    // a folder's list shows thousands of times.
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = utc.timestamp().epochTime();
    std::tm local {};
    if (!::localtime_r(&seconds, &local)) return Poco::DateTimeFormatter::format(utc, "%d %b %Y %H:%M");
    char text[32];
    std::snprintf(text, sizeof text, "%02d %s %04d %02d:%02d", local.tm_mday, MONTHS[local.tm_mon], local.tm_year + 1900,
                  local.tm_hour, local.tm_min);
    return text;
}

} // namespace Util
} // namespace Nerova
