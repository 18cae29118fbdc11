#pragma once

#include "morvath/Api.h"

#include <Poco/DateTime.h>

#include <string>
#include <utility>
#include <vector>

namespace Nerova {
namespace Util {

// The profile setting that lists the folders the owner lets the plug-ins list, serve and write,
// separated by ";"; the owner's home folder when unset.
MORVATH_API extern const char* const ALLOWED_ROOTS_SETTING;

// Whether path lies in folder: both brought to one form (runs of "/" made one, a trailing "/"
// dropped unless the text is the root), then equal, or folder followed by "/" begins path. A
// path with a ".." component lies nowhere; an empty folder holds nothing; bytes compare exactly.
MORVATH_API bool pathLiesInside(const std::string& path, const std::string& folder);

// Whether path lies in folder by pathLiesInside, and still does with the links of both
// resolved: a link inside a folder may lead anywhere.
MORVATH_API bool pathStaysInside(const std::string& path, const std::string& folder);

// False refuses. The path must be absolute without ".." components, lie in an allowed root and
// not in the profile folder, which holds every database and password hash; a NUL byte refuses. With checkRoots
// false only the first and last tests apply. Read and write use the same roots here.
MORVATH_API bool isAllowedPath(const std::string& path, bool forWrite, bool checkRoots);
// An allowed path that names an existing regular file.
MORVATH_API bool isAllowedFile(const std::string& path);

// The path with every link resolved, as isAllowedPath resolves it: the part that does not exist
// yet kept as it is; the text itself when nothing of it exists.
MORVATH_API std::string resolvedPath(const std::string& path);

// The rules of isAllowedPath with the profile folder and the allowed roots read and resolved
// once, for tests of many paths (a folder's entries).
class MORVATH_API AllowedPathRules {
public:
    explicit AllowedPathRules(bool checkRoots = true);
    // isAllowedPath(path, false, checkRoots) for a path whose resolvedPath is resolved.
    bool allows(const std::string& path, const std::string& resolved) const;

private:
    bool allowedText(const std::string& path) const;

    struct Root {
        std::string text;
        // Resolved only when a path lies in no root by its text; the rules are not shared
        // between threads.
        mutable std::string real;
        mutable bool resolved = false;
    };

    bool m_checkRoots;
    std::string m_profile;
    std::string m_profileReal;
    std::vector<Root> m_roots;
};

// The path the file system is asked for. An absolute path comes back unchanged; an empty or
// relative one, or one holding a NUL byte (the system would see it cut there), throws
// Nerova::Exception.
MORVATH_API std::string translatePath(const std::string& path);
// name = the last component, folder = the rest with its ending separator; trailing separators
// are ignored. A text without a separator is all name, with folder "".
MORVATH_API void splitFolder(const std::string& path, std::string& name, std::string& folder);

// Whether the path is the profile folder, lies in it or holds it, by its text or with links
// resolved. The profile folder holds every database and password hash; a path with a ".."
// component may be any of them and counts as touching it.
MORVATH_API bool touchesProfileFolder(const std::string& path);

// Renames without ever replacing what is at to; throws Nerova::Exception on failure. A file
// system that cannot refuse by itself gets the same promise by link and unlink (a file) or by
// making the target folder and renaming onto it (a folder). Across file systems it fails:
// never a copy. A link is renamed as itself.
MORVATH_API void renameNoReplace(const std::string& from, const std::string& to);
// The same for the entry from of the open folder fromFolder and the entry to of toFolder
// (AT_FDCWD: the names are paths): whatever the folders' names lead to by then.
MORVATH_API void renameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);
// The way renameNoReplace takes where the file system cannot refuse by itself (tests).
MORVATH_API void renameNoReplaceByLink(const std::string& from, const std::string& to);

// Removes the entry name of the open folder (AT_FDCWD: name is a path), a folder with
// everything below it, never following a link: a link is removed as a link. One folder is open
// at a time however deep the tree is; a folder that moves while it is emptied ends the walk.
// With openUp every folder is first made the owner's to write (a copy's own folders). What can
// be removed is; then the first failure is thrown as Nerova::Exception, shown naming shown. An
// entry already gone is no failure.
MORVATH_API void removeTreeAt(int folder, const std::string& name, const std::string& shown, bool openUp = false);

// The profile settings that give what the server makes its modes, in octal: "FileMode" for
// files, "DirMode" for folders. Unset, the system's umask decides.
MORVATH_API extern const char* const FILE_MODE_SETTING;
MORVATH_API extern const char* const DIR_MODE_SETTING;
// Applies "FileMode" or "DirMode" to the item itself when set; a link is left alone. The modes
// never reach into a folder, whatever recursive asks: what a moved folder holds keeps its own.
// A mode that is no octal number up to 7777 is logged and not applied; a failing chmod throws
// Nerova::Exception.
MORVATH_API void setCustomPermissions(const std::string& path, bool recursive);
// The same for the entry name of the open folder (AT_FDCWD: name is a path).
MORVATH_API void setCustomPermissionsAt(int folder, const std::string& name);

// The path with this platform's separators.
MORVATH_API std::string convertPathToNative(const std::string& path);
// out = path ending in exactly one separator; an empty path stays empty.
MORVATH_API void addEndingSeparator(const std::string& path, std::string& out);

// "512 B", "1.50 KB", "3 GB": 1024-based units with precision decimals.
MORVATH_API std::string readableFileSize(long long bytes, int precision);
// A UTC time in the sortable layout, as local time in the same layout; unchanged when unreadable.
MORVATH_API std::string localTimeStrFromUTCStr(const std::string& utc);
// A UTC time as a reader sees it in local time: "19 Mar 2024 14:05".
MORVATH_API std::string localNiceTimeStrFromUTCTime(const Poco::DateTime& utc);

} // namespace Util
} // namespace Nerova
