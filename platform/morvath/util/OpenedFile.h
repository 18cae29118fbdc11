#pragma once

#include "morvath/Api.h"
#include "morvath/util/FileDescriptor.h"

#include <boost/shared_ptr.hpp>

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Nerova {
namespace Util {

class AllowedPathRules;

// A file or folder opened once and judged by what the open reached rather than by the name it
// was reached by: between a test of a name and an open of it, the folders on the way may be
// swapped for links. Whatever is then sent, measured, decoded or listed goes through this
// descriptor; nothing opens the name again. Shared between threads: nothing here moves a file
// position.
class MORVATH_API OpenedFile {
public:
    using Ptr = boost::shared_ptr<const OpenedFile>;
    enum Kind { FILE_OR_FOLDER, REGULAR_FILE, FOLDER };

    // Opens path when it lies in folder by its text (pathLiesInside) and what the open reached
    // is of the kind, lies where folder lies with its links resolved, and passes the allowed
    // paths' rules by its name and by its own location: outside the profile folder, in an
    // allowed root. Links on the way are followed wherever they lead as long as that stays
    // inside. Nothing else is ever opened for reading, so a device or a pipe costs nothing.
    // Empty otherwise; error, when given, gets ENOENT or ENOTDIR when nothing is there and
    // EACCES when something is there but refused. A file that may not be read passes: reading
    // it fails.
    static Ptr openBeneath(const std::string& folder, const std::string& path, Kind kind, int* error = nullptr);
    // An entry of this folder (a name without "/", neither "." nor ".."), by the same rules,
    // beneath the folder's location as it is now.
    Ptr openEntry(const std::string& name, Kind kind, int* error = nullptr) const;
    // An entry of a folder held open elsewhere (folder: its descriptor; path: the name it is
    // known by), by the same rules, beneath where the folder lies now.
    static Ptr openEntryOf(int folder, const std::string& path, const std::string& name, Kind kind, int* error = nullptr);
    // The same beneath what this folder was opened beneath rather than beneath the folder
    // itself: a link may lead elsewhere inside it, as a link of the folder's listing may.
    Ptr openEntryInside(const std::string& name, Kind kind, int* error = nullptr) const;

    // Whether what fd holds lies in realFolder (a location, links resolved) and passes rules with
    // name, the path it was reached by; location gets where it lies.
    static bool checkDescriptor(int fd, const std::string& name, const std::string& realFolder, const AllowedPathRules& rules,
                                std::string& location);
    // Where the item fd holds lies, from the kernel: one look-up however deep it is. "" when the
    // kernel cannot tell.
    static std::string locationOf(int fd);

    // The names in the open folder, "." and ".." left out, in the order the folder gives them,
    // from a reading of its own; 0, or the error that ended the reading.
    static int readEntryNames(int folder, std::vector<std::string>& names);

    // The descriptor to read it by; -1 when it cannot be read.
    int descriptor() const;
    // What the open reached, held without reading: for its status and, for a folder, for the
    // calls that act on its entries by their names (mkdirat, renameat, unlinkat, ...).
    int handle() const { return m_reached.get(); }
    // Where it lies now, links resolved (it may have moved since it was opened); its location
    // at the open when the kernel cannot tell.
    std::string currentLocation() const;
    // The name it was opened by.
    const std::string& path() const { return m_path; }
    // Where it lay when it was opened, links resolved.
    const std::string& location() const { return m_location; }
    // The folder it had to lie in (a location, links resolved).
    const std::string& beneath() const { return m_beneath; }
    // Its status at the open.
    const struct stat& status() const { return m_status; }
    bool isFolder() const { return S_ISDIR(m_status.st_mode); }
    // Its status now; false when it cannot be read.
    bool currentStatus(struct stat& status) const;
    // Up to length bytes from offset; fewer at its end. Throws Nerova::Exception when it cannot read.
    std::string read(long long offset, std::size_t length) const;
    // A folder's entry names, "." and ".." left out, in the order the folder gives them.
    std::vector<std::string> entryNames() const;
    // A new descriptor to read a folder's entries by, with a position of its own: others may
    // list the same folder at once. -1 when it cannot be read; the caller closes it.
    int openForListing() const;

    // Test seam: runs with each path (an entry's as its folder's path and its name) just before
    // it is opened, opened false, and once it is opened and passed, opened true.
    static void setOpenHook(std::function<void(const std::string& path, bool opened)> hook);

    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

private:
    OpenedFile() = default;
    // The entry name of the folder at, known as folderPath.
    // Beneath realFolder, or, when that is empty, where at lies once the entry is open.
    static Ptr entryOf(int at, const std::string& folderPath, const std::string& name, Kind kind, const std::string& realFolder,
                       int* error);
    // Opens relative from the folder at (or as it is); path is the name it is known by. What it
    // reaches must lie in realFolder, or, when that is empty, where at lies once it is open.
    static Ptr open(int at, const std::string& relative, const std::string& path, const std::string& realFolder, Kind kind,
                    int* error);

    // Where the open led, held without reading: enough for its status, its location and its entries.
    FileDescriptor m_reached;
    mutable FileDescriptor m_readable;
    mutable std::once_flag m_readableOnce;
    std::string m_path;
    std::string m_location;
    std::string m_beneath;
    struct stat m_status {};
};

} // namespace Util
} // namespace Nerova
