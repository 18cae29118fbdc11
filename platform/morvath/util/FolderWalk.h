#pragma once

#include "morvath/Api.h"
#include "morvath/util/PathUtil.h"

#include <Poco/Timestamp.h>

#include <string>

namespace Nerova {
namespace Util {

class OpenedFile;

// The entries of one folder in the file system's order, each with what isAllowedPath and
// isAllowedFile would answer for it, at one status read per entry, relative to the open
// folder: the folder, the profile folder and the allowed roots are resolved once, and only an
// entry that is a link is resolved on its own, by where it leads from the open folder.
class MORVATH_API FolderWalk {
public:
    enum class Kind { Folder, File, Other };

    struct Entry {
        std::string name;
        // The folder as given, with one ending separator, and the name.
        std::string path;
        // isAllowedPath(path, false, true); for a link, also that it stays beneath the folder's bound.
        bool allowed = false;
        // Links followed: a folder, a regular file (isAllowedFile when allowed) or anything else,
        // a broken link included. A link that is not allowed is Other.
        Kind kind = Kind::Other;
        long long size = 0;
        Poco::Timestamp modified;
        // Why the entry's status could not be read; the fields above are then not set.
        std::string error;
    };

    // The folder opened by its name; a link may lead wherever the allowed roots reach. Throws
    // Poco::FileException when the folder cannot be opened.
    explicit FolderWalk(const std::string& folder);
    // A folder opened already: its entries are read from it, wherever its name leads by now, and
    // a link may lead only beneath what the folder was opened beneath. Throws
    // Poco::FileException when it cannot be read.
    explicit FolderWalk(const OpenedFile& folder);
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // The next entry ("." and ".." left out); false at the end. Throws Poco::FileException when
    // the folder cannot be read on.
    bool next(Entry& entry);

private:
    // Takes fd, a descriptor of the folder open for reading, and the location the kernel gives it.
    void start(int fd);

    std::string m_folder;
    std::string m_resolvedFolder;
    std::string m_resolved;
    // Where a link may lead.
    std::string m_bound;
    AllowedPathRules m_rules;
    void* m_dir;
};

} // namespace Util
} // namespace Nerova
