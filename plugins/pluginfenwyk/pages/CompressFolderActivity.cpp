// The folder-zip worker.
#include "pluginfenwyk/pages/CompressFolderActivity.h"

#include "morvath/util/Exception.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/ServerSettings.h"
#include "morvath/util/StringUtil.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace Nerova {
namespace Fenwyk {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("CompressActivity"); }

const std::string ZIP_PREFIX = "Nerova_Zip_";
const unsigned long long END_WALK = ~0ULL;

bool isHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// The names of the zip files that jobs hold now, once for each job.
struct LiveZips {
    Poco::FastMutex mutex;
    std::multiset<std::string> names;
};

// Never destroyed: a job may go after the statics at the process's end.
LiveZips& liveZips() {
    static LiveZips* zips = new LiveZips;
    return *zips;
}

// A path that reaches what the descriptor holds, whatever its name is now.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;

    static Identity of(const struct stat& info) { return Identity{info.st_dev, info.st_ino, true}; }
    bool is(const struct stat& info) const { return known && info.st_dev == device && info.st_ino == inode; }
};

// The names in an open folder, "." and ".." left out, from a reading of its own. Throws when the
// folder cannot be read.
std::vector<std::string> namesIn(int folder, const std::string& shown) {
    std::vector<std::string> names;
    const int error = Nerova::Util::OpenedFile::readEntryNames(folder, names);
    if (error != 0) throw Poco::FileException("Cannot list " + shown, std::strerror(error));
    return names;
}

// One folder on the way down: what it is, its name in the archive and what of it is left.
struct Level {
    Identity identity;
    std::string entry;
    std::vector<std::string> names;
    std::size_t next = 0;
};

} // namespace

CompressFolderActivity::CompressFolderActivity(const std::string& folder, const std::string& zipName, Clock clock,
                                               unsigned long long sizeLimit)
    : m_activity(this, &CompressFolderActivity::run), m_folder(folder), m_zipName(zipName), m_done(false), m_result(-1),
      m_clock(clock ? clock : Clock([] { return Poco::Timestamp(); })), m_sizeLimit(sizeLimit),
      m_minFreeBytes(static_cast<unsigned long long>(Nerova::System::ServerSettings::zipMinFreeBytes())),
      m_maxDepth(Nerova::System::ServerSettings::maxZipDepth()),
      m_folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), m_openError(errno), m_folderDevice(0),
      m_folderInode(0) {
    m_lastPoll = m_clock();
    struct stat info;
    if (m_folderFd.get() >= 0 && ::fstat(m_folderFd.get(), &info) == 0) {
        m_folderDevice = info.st_dev;
        m_folderInode = info.st_ino;
    }
    LiveZips& zips = liveZips();
    Poco::FastMutex::ScopedLock lock(zips.mutex);
    zips.names.insert(m_zipName);
}

CompressFolderActivity::~CompressFolderActivity() {
    // The run works on the members: they must outlive it.
    m_activity.stop();
    m_activity.wait();
    deleteZip();
    LiveZips& zips = liveZips();
    Poco::FastMutex::ScopedLock lock(zips.mutex);
    const auto mine = zips.names.find(m_zipName);
    if (mine != zips.names.end()) zips.names.erase(mine);
}

Nerova::Util::Worker<CompressFolderActivity>& CompressFolderActivity::activity() { return m_activity; }

bool CompressFolderActivity::isLiveZip(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.compare(0, ZIP_PREFIX.size(), ZIP_PREFIX) != 0) return false;
    LiveZips& zips = liveZips();
    Poco::FastMutex::ScopedLock lock(zips.mutex);
    return zips.names.count(name) != 0;
}

std::string CompressFolderActivity::getMessage() {
    Poco::Mutex::ScopedLock lock(m_messageMutex);
    std::string messages;
    messages.swap(m_messages);
    m_lastPoll = m_clock();
    return messages;
}

bool CompressFolderActivity::isAbandoned() {
    Poco::Mutex::ScopedLock lock(m_messageMutex);
    return (m_clock() - m_lastPoll) / Poco::Timestamp::resolution() > 60;
}

std::string CompressFolderActivity::currentFolder() const {
    return m_folderFd.get() < 0 ? std::string() : Nerova::Util::OpenedFile::locationOf(m_folderFd.get());
}

bool CompressFolderActivity::packs(const std::string& path) const {
    struct stat info;
    return m_folderFd.get() >= 0 && ::stat(path.c_str(), &info) == 0 && info.st_dev == m_folderDevice &&
           info.st_ino == m_folderInode;
}

bool CompressFolderActivity::leavesFreeSpace(unsigned long long bytes) const {
    struct statvfs disk;
    if (m_folderFd.get() < 0 || ::fstatvfs(m_folderFd.get(), &disk) != 0) return false;
    const unsigned long long free = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
    return free >= m_minFreeBytes && free - m_minFreeBytes >= bytes;
}

void CompressFolderActivity::deleteZip() {
    // By the folder held, not by its old name: a rename since must not leave the zip behind.
    if (m_folderFd.get() < 0 || ::unlinkat(m_folderFd.get(), m_zipName.c_str(), 0) == 0 || errno == ENOENT) return;
    logger().error("CompressActivity: cannot delete " + zipPath() + ": " + std::strerror(errno));
}

Nerova::Util::OpenedFile::Ptr CompressFolderActivity::openZip(const std::string& folder) const {
    return Nerova::Util::OpenedFile::openEntryOf(m_folderFd.get(), folder, m_zipName, Nerova::Util::OpenedFile::REGULAR_FILE);
}

void CompressFolderActivity::abandonZip() {
    logger().error("CompressActivity: AbandonZip: Deleting File " + m_folder + " file " + m_zipName);
    m_activity.stop();
    if (m_activity.isRunning()) m_activity.wait(30000);
    deleteZip();
}

void CompressFolderActivity::discard() {
    m_activity.stop();
    m_activity.wait();
    deleteZip();
}

void CompressFolderActivity::run() { doActivity(); }

void CompressFolderActivity::aboutToOpen(const std::string&) {}

void CompressFolderActivity::doActivity() {
    logger().trace("CompressActivity Starting.... " + m_folder + " file " + m_zipName);
    long long result = -1;
    std::string errorText;
    try {
        result = compressFolderToZip(m_folder, m_zipName, errorText);
    } catch (Poco::Exception& e) {
        logger().error("doActivityException caught : " + e.message());
        return;
    } catch (Nerova::Exception& e) {
        logger().error("doActivityException caught : " + e.message());
        return;
    } catch (...) {
        logger().error("doActivityUnknown Exception caught : ");
        return;
    }
    if (result < 0) deleteZip();
    m_result = result;
    m_errorText = errorText;
    m_done.store(true, std::memory_order_release);
    logger().trace("CompressActivity Completed. ");
}

bool CompressFolderActivity::addFile(int file, const std::string& name, const std::string& entry, Poco::Zip::Compress& writer,
                                     unsigned long long& total, std::string& errorText) {
    struct stat info;
    if (::fstat(file, &info) != 0) throw Poco::FileException("Cannot read " + m_folder + "/" + entry, std::strerror(errno));
    const unsigned long long size = static_cast<unsigned long long>(info.st_size);
    total += size;
    if (total > m_sizeLimit) {
        errorText = "Zip File Download Size of " + Nerova::Util::readableFileSize(static_cast<long long>(m_sizeLimit), 2) + " Exceeded";
        return false;
    }
    if (!leavesFreeSpace(size)) {
        errorText = "Not enough free disk space for the zip file";
        return false;
    }
    std::unique_ptr<Poco::FileInputStream> in;
    try {
        // The file that was opened and tested, whatever its name leads to now.
        in.reset(new Poco::FileInputStream(procPath(file)));
    } catch (Poco::Exception&) {
        // A file that cannot be read is left out; its size stays counted.
        logger().error("Zip Exception Ignoring processing file " + name);
        return true;
    }
    writer.addFile(*in, Poco::DateTime(Poco::Timestamp::fromEpochTime(info.st_mtime)), Poco::Path(entry, Poco::Path::PATH_UNIX),
                   Poco::Zip::ZipCommon::CM_STORE, Poco::Zip::ZipCommon::CL_SUPERFAST);
    // A file that fails while it is copied would leave a short entry: the archive is no good.
    if (in->bad()) throw Poco::ReadFileException("Cannot read " + m_folder + "/" + entry);
    Poco::Mutex::ScopedLock lock(m_messageMutex);
    m_messages += "<message>Adding " + Nerova::Util::encodeXML(name) + "</message>";
    return true;
}

long long CompressFolderActivity::compressFolderToZip(std::string folder, std::string zipName, std::string& errorText) {
    if (m_folderFd.get() < 0) throw Poco::FileNotFoundException("Cannot open " + folder, std::strerror(m_openError));
    // Never through a link put in the zip's place: the zip is this job's own new file.
    Nerova::Util::FileDescriptor zip(::openat(m_folderFd.get(), zipName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (zip.get() < 0) throw Poco::CreateFileException("Cannot create " + folder + "/" + zipName, std::strerror(errno));
    Nerova::Util::setCustomPermissionsAt(m_folderFd.get(), zipName);
    Poco::FileOutputStream out(procPath(zip.get()), std::ios::out | std::ios::binary);
    std::unique_ptr<Poco::Zip::Compress> writer(new Poco::Zip::Compress(out, true));
    std::vector<std::string> names = namesIn(m_folderFd.get(), folder);
    unsigned long long total = 0;
    try {
        if (zipTree(m_folderFd.get(), std::move(names), *writer, total, errorText) == END_WALK) return -1;
        writer->close();
        writer.reset();
        out.close();
        Nerova::Util::setCustomPermissionsAt(m_folderFd.get(), zipName);
        struct stat info;
        if (::fstat(zip.get(), &info) != 0) throw Poco::FileException("Cannot read " + folder + "/" + zipName, std::strerror(errno));
        return static_cast<long long>(info.st_size);
    } catch (Poco::Exception& e) {
        logger().error(e.displayText());
        errorText = "Error when creating Zip File: " + e.displayText();
    } catch (Nerova::Exception& e) {
        logger().error(e.displayText());
        errorText = "Error when creating Zip File: " + e.displayText();
    } catch (...) {
        errorText = "Unknown Error when creating Zip File";
    }
    return -1;
}

unsigned long long CompressFolderActivity::zipTree(int top, std::vector<std::string> names, Poco::Zip::Compress& writer,
                                                   unsigned long long& total, std::string& errorText) {
    // The profile folder may lie in a shared one: nothing of it goes out, not even its layout.
    Identity profile;
    struct stat info;
    const std::string profileRoot = Nerova::API::ProfileManager::getProfileRootDir();
    if (!profileRoot.empty() && ::stat(profileRoot.c_str(), &info) == 0) profile = Identity::of(info);
    // A link is followed to a file only where that file lies in this folder and may be served.
    const std::string realTop = Nerova::Util::OpenedFile::locationOf(top);
    const Nerova::Util::AllowedPathRules rules;

    if (::fstat(top, &info) != 0) throw Poco::FileException("Cannot read " + m_folder, std::strerror(errno));
    std::vector<Level> levels(1);
    levels[0].identity = Identity::of(info);
    levels[0].names = std::move(names);
    // Only the folder being read is open: the way back up is "..", checked to be where the walk
    // came from.
    Nerova::Util::FileDescriptor current(::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) throw Poco::FileException("Cannot open " + m_folder, std::strerror(errno));

    while (!levels.empty()) {
        if (m_activity.isStopped()) return END_WALK;
        Level& level = levels.back();
        if (level.next == level.names.size()) {
            levels.pop_back();
            if (levels.empty()) break;
            const int up = ::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (up < 0 || ::fstat(up, &info) != 0 || !levels.back().identity.is(info)) {
                if (up >= 0) ::close(up);
                throw Poco::FileException("A folder moved while it was zipped", m_folder + "/" + levels.back().entry);
            }
            current.reset(up);
            continue;
        }
        const std::string name = level.names[level.next++];
        const bool atTop = levels.size() == 1;
        // Gone since the listing: nothing to pack.
        if (::fstatat(current.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;

        if (S_ISDIR(info.st_mode)) {
            if (atTop && (isHidden(name) || name == m_zipName)) continue;
            const std::string entry = level.entry + name + "/";
            aboutToOpen(entry);
            const int child = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                if (errno == ENOTDIR || errno == ELOOP) throw Nerova::Exception("Not a directory: " + m_folder + "/" + entry);
                throw Poco::FileException("Cannot open " + m_folder + "/" + entry, std::strerror(errno));
            }
            if (::fstat(child, &info) != 0 || profile.is(info)) {
                ::close(child);
                continue;
            }
            if (levels.size() > static_cast<std::size_t>(m_maxDepth)) {
                ::close(child);
                errorText = "Zip Folder Depth of " + std::to_string(m_maxDepth) + " Levels Exceeded";
                return END_WALK;
            }
            Level below;
            try {
                writer.addDirectory(Poco::Path(entry, Poco::Path::PATH_UNIX),
                                    Poco::DateTime(Poco::Timestamp::fromEpochTime(info.st_mtime)));
            } catch (Poco::Exception&) {
                // Its contents are left out; the walk goes on.
                ::close(child);
                continue;
            }
            try {
                below.names = namesIn(child, m_folder + "/" + entry);
            } catch (...) {
                ::close(child);
                throw;
            }
            below.identity = Identity::of(info);
            below.entry = entry;
            levels.push_back(std::move(below));
            current.reset(child);
            continue;
        }

        if (atTop && (isHidden(name) || name.compare(0, ZIP_PREFIX.size(), ZIP_PREFIX) == 0)) continue;
        Nerova::Util::FileDescriptor file;
        aboutToOpen(level.entry + name);
        if (S_ISREG(info.st_mode)) {
            // A name turned into a link since the look is not followed.
            file.reset(::openat(current.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        } else if (S_ISLNK(info.st_mode)) {
            // A link to a folder may lead anywhere, back up the tree too: it is never followed.
            struct stat target;
            if (::fstatat(current.get(), name.c_str(), &target, 0) != 0 || !S_ISREG(target.st_mode)) continue;
            file.reset(::openat(current.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            // What was opened must be a file of this folder the server may send: no neighbour
            // of the folder, nothing of the profile.
            std::string real;
            if (file.get() >= 0 &&
                !Nerova::Util::OpenedFile::checkDescriptor(file.get(), m_folder + "/" + level.entry + name, realTop, rules, real))
                continue;
        } else {
            continue;
        }
        if (file.get() < 0) {
            logger().error("Zip Exception Ignoring processing file " + name);
            continue;
        }
        if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (!addFile(file.get(), name, level.entry + name, writer, total, errorText)) return END_WALK;
    }
    return total;
}

} // namespace Fenwyk
} // namespace Nerova
