/*
 * Walks a folder tree depth first on a worker thread and keeps the entries that fit the search
 * parameters as hits. The root is opened by path in recursiveListFolder; below it listFolder and
 * walkBelow call each other, opening each sub-folder relative to its parent's descriptor. Other
 * threads poll with toXMLCollection, which takes the hits gathered so far; m_mutex guards that
 * hand-over, while the running totals are atomic. A stop request is noticed between entries, and
 * each level then returns in turn.
 */
#include "pluginsearch/SearchFolderCheckActivity.h"

#include "common/UnhandledLog.h"

#include "morvath/util/PathUtil.h"
#include "morvath/util/StringUtil.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/Thread.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <memory>

namespace Nerova {
namespace Search {

namespace {

// passesDate takes these two values as "no bound". They match the default dates of SearchParams,
// so a search without dates accepts every modification time.
const Poco::Timestamp::TimeVal OPEN_START = -62167219200000000LL; // 0000-01-01 00:00:00
const Poco::Timestamp::TimeVal OPEN_END = 253402214400000000LL;   // 9999-12-31 00:00:00

Poco::Logger& logger() { return Poco::Logger::get("Search"); }

} // namespace

SearchFolderCheckActivity::SearchFolderCheckActivity(const std::string& root)
    : m_activity(this, &SearchFolderCheckActivity::run), m_root(root), m_folderCount(0), m_fileCount(0),
      m_totalBytes(0), m_matchCount(0), m_completed(false) {}

SearchFolderCheckActivity::~SearchFolderCheckActivity() {
    // Members are destroyed in reverse order and m_activity is declared first, so it would go
    // last. The walk therefore has to end here, while the hits, parameters and mutex it uses still
    // exist.
    m_activity.stop();
    m_activity.wait();
}

void SearchFolderCheckActivity::setParams(boost::shared_ptr<SearchParams>& params) { m_params = params; }

void SearchFolderCheckActivity::run() {
    std::string root;
    Util::addEndingSeparator(m_root, root);
    struct stat st;
    m_openFolders.clear();
    // The root's identity goes in first, so that a link further down that leads back to the root
    // is not followed.
    if (::stat(root.c_str(), &st) == 0) m_openFolders.emplace_back(st.st_dev, st.st_ino);
    recursiveListFolder(root);
    // Set after a stopped walk or a root that could not be opened as well, since
    // recursiveListFolder logs its errors and returns normally.
    m_completed = true;
}

void SearchFolderCheckActivity::recursiveListFolder(const std::string& folder) {
    if (m_activity.isStopped()) {
        logger().trace("Exiting Scan ");
        return;
    }
    try {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // handleLastError throws the exception that fits errno, so listFolder never gets a
        // negative descriptor.
        if (fd < 0) Poco::File::handleLastError(folder);
        listFolder(fd, folder);
    } catch (...) {
        Common::logUnhandled(logger(), "recursiveListFolder");
    }
}

void SearchFolderCheckActivity::listFolder(int fd, const std::string& folder) {
    // On success the DIR owns fd, and closedir releases it on every way out. On failure fd is
    // still ours and is closed by hand.
    DIR* opened = ::fdopendir(fd);
    if (!opened) {
        ::close(fd);
        Poco::File::handleLastError(folder);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opened, &::closedir);
    // Entries are named as Poco names them: the folder as a directory path, then the name.
    const std::string prefix = Poco::Path(folder).makeDirectory().toString();
    while (const dirent* entry = ::readdir(dir.get())) {
        // One try block per entry: an entry that vanished or cannot be read is logged, and the
        // loop goes on with the next.
        try {
            const std::string name = entry->d_name;
            // Hidden entries are passed over before their status is read.
            if (!name.empty() && name[0] != '.') {
                // Each status is read from the open folder, not by walking the whole path again;
                // a path too long to name still ends its branch, as it would by name.
                if (prefix.size() + name.size() >= PATH_MAX) {
                    // handleLastError builds its exception from errno, so errno is set by hand.
                    // PATH_MAX counts the closing null, which is why a path of exactly PATH_MAX
                    // characters is already too long.
                    errno = ENAMETOOLONG;
                    Poco::File::handleLastError(prefix + name);
                }
                // One status read per entry (following links) serves kind, size, time and identity.
                struct stat st;
                if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) != 0) {
                    const std::string path = prefix + name;
                    Poco::File(path).isDirectory(); // raises Poco's own error for the entry
                    // Reached if the second look-up succeeds, for example because the entry came
                    // back in between. It keeps the unfilled st from being used.
                    throw Poco::FileNotFoundException(path);
                }
                const Poco::Timestamp modified = Poco::Timestamp::fromEpochTime(st.st_mtime);
                // A skipped folder is neither counted, matched nor walked. It also fails the
                // regular-file test below, as sockets and devices do.
                if (S_ISDIR(st.st_mode) && !shouldSkip(prefix + name)) {
                    const std::string path = prefix + name;
                    ++m_folderCount;
                    if (passesDate(modified)) {
                        // Folders are matched and named without their last extension:
                        // "photos.2020" is tested as "photos", while the path keeps the full name.
                        // Without a dot, rfind gives npos and substr keeps the whole name.
                        const std::string baseName = name.substr(0, name.rfind('.'));
                        if (matches(Poco::toLower(baseName))) {
                            boost::shared_ptr<SearchDetail> hit(new SearchDetail);
                            hit->name = Util::encodeXML(baseName);
                            hit->type = "Folder";
                            hit->path = Util::encodeXML(path);
                            hit->size = 0;
                            hit->ext = "folder";
                            hit->modified = Poco::DateTimeFormatter::format(modified, Poco::DateTimeFormat::SORTABLE_FORMAT);
                            addHit(hit);
                        }
                    }
                    // Device and inode identify a folder whatever path led to it. If /a/b/link
                    // points to /a, then /a is already in the list, so the link is counted and may
                    // be a hit but is not entered, which would otherwise loop.
                    const FolderId id(st.st_dev, st.st_ino);
                    if (std::find(m_openFolders.begin(), m_openFolders.end(), id) == m_openFolders.end()) {
                        m_openFolders.push_back(id);
                        try {
                            walkBelow(::dirfd(dir.get()), entry->d_name, path);
                        } catch (...) {
                            // Removed on failure as well, so that the list holds just the folders
                            // between the root and this one when the next entry is tested.
                            m_openFolders.pop_back();
                            throw;
                        }
                        m_openFolders.pop_back();
                    }
                } else if (S_ISREG(st.st_mode)) {
                    // Files are counted before the filters, so the totals cover what was seen, not
                    // what matched.
                    ++m_fileCount;
                    const Poco::UInt64 size = static_cast<Poco::UInt64>(st.st_size);
                    m_totalBytes += size;
                    const SearchParams& params = *m_params;
                    // Both bounds are inclusive: with 1000 and 2000, files of exactly 1000 and
                    // 2000 bytes pass.
                    const bool sizeOk = (params.minSize == 0 || size >= static_cast<Poco::UInt64>(params.minSize)) &&
                                        (params.maxSize == 0 || size <= static_cast<Poco::UInt64>(params.maxSize));
                    if (sizeOk && passesDate(modified) && matches(Poco::toLower(name))) {
                        // "archive.tar.gz" gives "gz"; "README" and a name ending in a dot give an
                        // empty text, shown as "n/a".
                        const std::string::size_type dot = name.rfind('.');
                        const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
                        boost::shared_ptr<SearchDetail> hit(new SearchDetail);
                        hit->name = Util::encodeXML(name);
                        hit->type = "File";
                        hit->path = Util::encodeXML(prefix + name);
                        hit->size = size;
                        hit->ext = ext.empty() ? std::string("n/a") : Util::encodeXML(ext);
                        hit->modified = Poco::DateTimeFormatter::format(modified, Poco::DateTimeFormat::SORTABLE_FORMAT);
                        addHit(hit);
                    }
                }
            }
        } catch (...) {
            Common::logUnhandled(logger(), "recursiveListFolder");
        }
        if (m_activity.isStopped()) {
            logger().trace("Exiting Scan ");
            return;
        }
    }
}

// Opening relative to the parent's descriptor avoids resolving the whole path again; folder serves
// the length test, the messages and the paths of hits. The parent stays open meanwhile, so each
// level of depth costs one descriptor.
void SearchFolderCheckActivity::walkBelow(int parent, const char* name, const std::string& folder) {
    if (m_activity.isStopped()) {
        logger().trace("Exiting Scan ");
        return;
    }
    try {
        if (folder.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            Poco::File::handleLastError(folder);
        }
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) Poco::File::handleLastError(folder);
        listFolder(fd, folder);
    } catch (...) {
        Common::logUnhandled(logger(), "recursiveListFolder");
    }
}

// Both ends are inclusive and exact to the time given: an end of 2020-12-31 00:00:00 rejects a
// file changed at noon that day. A start before OPEN_START or an end after OPEN_END lets nothing
// pass.
bool SearchFolderCheckActivity::passesDate(const Poco::Timestamp& modified) const {
    const Poco::Timestamp::TimeVal start = m_params->tsStart.epochMicroseconds();
    const Poco::Timestamp::TimeVal end = m_params->tsEnd.epochMicroseconds();
    const Poco::Timestamp::TimeVal t = modified.epochMicroseconds();
    const bool startOk = start == OPEN_START || (start > OPEN_START && t >= start);
    const bool endOk = end == OPEN_END || (end < OPEN_END && t <= end);
    return startOk && endOk;
}

bool SearchFolderCheckActivity::matches(const std::string& lowerName) const {
    Poco::RegularExpression::Match match;
    // The search is not anchored, so the keyword "port" finds "report.txt". The name must come in
    // lower case because the keyword was lower-cased before it was compiled.
    return m_params->pattern->match(lowerName, 0, match, 0) > 0;
}

void SearchFolderCheckActivity::addHit(const boost::shared_ptr<SearchDetail>& hit) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    m_hits.push_back(hit);
    ++m_matchCount;
}

void SearchFolderCheckActivity::waitForComplete() {
    m_activity.stop();
    // At most 101 sleeps of 10 ms, 1010 ms in all. It can return with the walk still running; the
    // destructor then waits for the rest.
    for (int sleeps = 0; sleeps < 101 && !m_completed; ++sleeps) Poco::Thread::sleep(10);
}

std::string SearchFolderCheckActivity::toXMLCollection() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    // The counts run on over the whole search while the hits are handed out once: polls that bring
    // 3 and then 2 hits report 3 and then 5 matches. m_completed is set after the last addHit, and
    // addHit needs the lock held here, so a status with completed 1 leaves no later hits to come.
    std::string xml = "<searchlist><meta><totalfiles>" + Poco::NumberFormatter::format(m_fileCount.load()) +
                      "</totalfiles><totalsize>" + Util::readableFileSize(m_totalBytes.load(), 2) +
                      "</totalsize><totalsubfolders>" + Poco::NumberFormatter::format(m_folderCount.load()) +
                      "</totalsubfolders><totalmatch>" + Poco::NumberFormatter::format(m_matchCount) +
                      "</totalmatch><completed>" + (m_completed ? "1" : "0") + "</completed></meta>";
    for (const boost::shared_ptr<SearchDetail>& hit : m_hits) xml += hit->toXML();
    xml += "</searchlist>";
    m_hits.clear();
    return xml;
}

bool SearchFolderCheckActivity::shouldSkip(const std::string& path) {
    static const char* const prefixes[] = {"/dev", "/proc", "/lib/udev", "/sys", "/var/run"};
    for (const char* prefix : prefixes) {
        // A path shorter than the prefix compares unequal. The walk tests the folders it meets,
        // not the root it was given.
        if (path.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return true;
    }
    return false;
}

std::string SearchFolderCheckActivity::wildcardToRegex(const std::string& wildcard) {
    static const std::string special = "$().[]^{|}";
    std::string regex;
    // Each character becomes one or two, so twice the length is enough. For example "*.t?t"
    // becomes ".*\.t.t".
    regex.reserve(wildcard.size() * 2);
    for (char c : wildcard) {
        if (c == '*') {
            regex += ".*";
        } else if (c == '?') {
            regex += '.';
        } else {
            if (special.find(c) != std::string::npos) regex += '\\';
            regex += c;
        }
    }
    return regex;
}

} // namespace Search
} // namespace Nerova
