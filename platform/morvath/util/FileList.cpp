// Folder listings as XML: what a folder shows to the guest side.
#include "morvath/util/FileList.h"

#include "morvath/util/FolderWalk.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/StringUtil.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace Nerova {
namespace Util {

namespace {

// Returned in place of an entries document, so a caller can tell a refused folder from an empty
// one, which gives a total of 0.
const char* const FILE_LIST_FAIL = "<filelistfail></filelistfail>";
const char* const NO_DIRECTORIES = "<directories></directories>";

struct Entry {
    std::string name;
    // The name in lower case, for the order.
    std::string key;
    bool folder = false;
    long long size = 0;
    std::time_t modified = 0;
};

// "/a/b//" becomes "/a/b", "///" becomes "/", and an empty path stays empty.
std::string withoutEndingSeparator(const std::string& path) {
    std::string::size_type end = path.find_last_not_of('/');
    return end == std::string::npos ? std::string(path.empty() ? "" : "/") : path.substr(0, end + 1);
}

// The root is its own separator: "/" and "etc" give "/etc", not "//etc".
std::string entryPath(const std::string& folder, const std::string& name) {
    return (folder == "/" ? folder : folder + "/") + name;
}

// The entries the rules let through, sorted: folders first, then names with case ignored.
std::vector<Entry> readFolder(const OpenedFile& folder, bool foldersOnly) {
    std::vector<Entry> entries;
    try {
        FolderWalk walker(folder);
        FolderWalk::Entry found;
        while (walker.next(found)) {
            // An entry that failed to be examined is skipped alone and the walk goes on. The dot
            // test also covers "." and "..".
            if (!found.error.empty() || !found.allowed || found.name[0] == '.') continue;
            if (found.kind == FolderWalk::Kind::Other || (foldersOnly && found.kind != FolderWalk::Kind::Folder)) continue;
            Entry entry;
            entry.folder = found.kind == FolderWalk::Kind::Folder;
            entry.name = found.name;
            // Lowered once here, since both the sort and the search compare it many times.
            entry.key = Poco::toLower(found.name);
            entry.size = entry.folder ? 0 : found.size;
            entry.modified = found.modified.epochTime();
            entries.push_back(std::move(entry));
        }
    } catch (Poco::Exception&) {
        // A folder that cannot be read, or one that went away meanwhile, lists what was read.
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        // Names that differ only in case share a key; the exact name then decides, so "A.txt"
        // comes before "a.txt" and the order, and with it the paging, does not vary between calls.
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
    return entries;
}

// A folder path opened by the core's rules alone: it may lie anywhere they allow.
OpenedFile::Ptr openListable(const std::string& path) { return OpenedFile::openBeneath("/", path, OpenedFile::FOLDER); }

// Audio and pictures are told by the content type for the file's name; the file itself is not
// read. Folders stay so that the user can still go down into them, and an empty or unknown filter
// keeps everything.
bool keptByFilter(const Entry& entry, const std::string& filter) {
    if (filter == "usbdrives") return false;
    if (entry.folder) return true;
    if (filter == "audio") return Poco::startsWith(HTTP::getHTTPContentType(entry.name), std::string("audio/"));
    if (filter == "pictures") return Poco::startsWith(HTTP::getHTTPContentType(entry.name), std::string("image/"));
    return true;
}

// "a.tar.gz" gives "gz", with its case kept; "README" and "name." give "n/a".
std::string extension(const Entry& entry) {
    if (entry.folder) return "n/a";
    const std::string::size_type dot = entry.name.rfind('.');
    return dot == std::string::npos || dot + 1 == entry.name.size() ? std::string("n/a") : entry.name.substr(dot + 1);
}

// The layout of Poco's sortable format, without its calendar arithmetic per entry.
std::string sortableUTC(std::time_t time) {
    struct tm parts;
    char text[32];
    // Poco's formatter takes over when the time cannot be split into parts or the text does not
    // fit.
    if (!::gmtime_r(&time, &parts) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0)
        return Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(time), Poco::DateTimeFormat::SORTABLE_FORMAT);
    return text;
}

} // namespace

std::string getFileListXML(const std::string& path, int start, int limit, const std::string& filter,
                           const std::string& search, int /*flags*/, const std::function<bool(const std::string& name)>& hidden) {
    const OpenedFile::Ptr folder = openListable(path);
    // A null pointer from opening becomes the failure text; otherwise the overload for an opened
    // folder does all the work.
    return folder ? getFileListXML(*folder, start, limit, filter, search, hidden) : FILE_LIST_FAIL;
}

std::string getFileListXML(const OpenedFile& opened, int start, int limit, const std::string& filter, const std::string& search,
                           const std::function<bool(const std::string& name)>& hidden) {
    if (!opened.isFolder()) return FILE_LIST_FAIL;
    const std::string folder = withoutEndingSeparator(opened.path());
    const std::string wanted = Poco::toLower(search);
    // The whole folder is read and sorted for every page, because the total and the page's place
    // in the order depend on all entries.
    std::vector<Entry> entries = readFolder(opened, false);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& entry) {
                                     // The tests run cheapest need first: hidden is asked only
                                     // about files that filter and search have kept. As dropped
                                     // entries go before the total is taken, a hidden file does
                                     // not show in the count either.
                                     return !keptByFilter(entry, filter) ||
                                            (!wanted.empty() && entry.key.find(wanted) == std::string::npos) ||
                                            (hidden && !entry.folder && hidden(entry.name));
                                 }),
                  entries.end());

    std::string name;
    std::string parent;
    splitFolder(folder, name, parent);
    const std::string encodedFolder = encodeXML(folder);

    std::string xml = "<entries><meta>";
    // The root has no parent, so its element is written empty.
    appendXMLElement(xml, "parentpath", encodeXML(folder == "/" ? std::string() : withoutEndingSeparator(parent)));
    xml += "<isroot>0</isroot>";
    appendXMLElement(xml, "total", std::to_string(entries.size()));
    xml += "</meta>";

    // A start past the end is cut to the number of entries, which gives an empty page with the
    // right total.
    const std::size_t first = start < 0 ? 0 : std::min(static_cast<std::size_t>(start), entries.size());
    // The limit is held against what is left instead of being added to start first, so a huge
    // limit cannot run past the end. With 10 entries, start 8 and limit 5, first is 8 and last is
    // 8 + min(5, 2) = 10.
    const std::size_t last = limit < 0 ? entries.size() : first + std::min(static_cast<std::size_t>(limit), entries.size() - first);
    // Each entry holds the folder's path twice, in path and dirpath. This is only an estimate to
    // save reallocations; longer names or escapes still fit, as the string grows.
    xml.reserve(xml.size() + (last - first) * (2 * folder.size() + 300));
    for (std::size_t i = first; i < last; ++i) {
        const Entry& entry = entries[i];
        const std::string encodedPath = encodeXML(entryPath(folder, entry.name));
        xml += "<entry>";
        appendXMLElement(xml, "name", encodeXML(entry.name));
        appendXMLElement(xml, "path", encodedPath);
        // For a file this is the folder that holds it, for a folder its own path.
        appendXMLElement(xml, "dirpath", entry.folder ? encodedPath : encodedFolder);
        appendXMLElement(xml, "type", entry.folder ? "dir" : "file");
        appendXMLElement(xml, "ext", encodeXML(extension(entry)));
        appendXMLElement(xml, "size", std::to_string(entry.size));
        appendXMLElement(xml, "modified", sortableUTC(entry.modified));
        xml += "</entry>";
    }
    xml += "</entries>";
    return xml;
}

std::string getDirectoryListXML(const std::string& path) {
    const OpenedFile::Ptr folder = openListable(path);
    // Unlike the file listing, a folder that cannot be opened looks the same here as one without
    // sub-folders.
    return folder ? getDirectoryListXML(*folder) : NO_DIRECTORIES;
}

std::string getDirectoryListXML(const OpenedFile& opened) {
    if (!opened.isFolder()) return NO_DIRECTORIES;
    const std::string folder = withoutEndingSeparator(opened.path());
    std::string xml = "<directories>";
    // Asking for folders only drops files during the walk, before they are copied or sorted.
    for (const Entry& entry : readFolder(opened, true)) {
        const std::string encodedPath = encodeXML(entryPath(folder, entry.name));
        xml += "<directory>";
        appendXMLElement(xml, "name", encodeXML(entry.name));
        appendXMLElement(xml, "path", encodedPath);
        // Every entry is a folder, so both elements carry the same path.
        appendXMLElement(xml, "dirpath", encodedPath);
        xml += "</directory>";
    }
    xml += "</directories>";
    return xml;
}

} // namespace Util
} // namespace Nerova
