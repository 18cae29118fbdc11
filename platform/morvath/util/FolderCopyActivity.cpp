/*
 * Copies a file or folder tree on a worker thread, building it under a random temporary name and
 * renaming it once complete. run() opens the two folders, or uses those given open, and hands them
 * to a Walk, which recurses by descriptor and adds to the activity's atomic counters. A stop or a
 * failure leaves the walk as an exception; run() logs it and then removes whatever was made. Two
 * process-wide objects, each behind its own mutex, are shared by the jobs: the entry hook and the
 * list of released jobs.
 */
#include "morvath/util/FolderCopyActivity.h"

#include "morvath/util/Exception.h"
#include "morvath/util/FileDescriptor.h"
#include "morvath/util/PathUtil.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/RandomStream.h>
#include <Poco/Timestamp.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace Nerova {
namespace Util {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("FolderCopy"); }

// Poco timestamps count microseconds, so this is 5 * 1,000,000.
const Poco::Timestamp::TimeDiff PROGRESS_EVERY = 5 * Poco::Timestamp::resolution();
// 16 MiB at most for one copy_file_range call; a stop is noticed between calls, so a larger chunk
// delays it.
const std::size_t RANGE_CHUNK = 16u << 20;
const std::size_t BUFFER_SIZE = 1u << 20;

struct Hook {
    std::mutex mutex;
    FolderCopyActivity::EntryHook hook;
};

Hook& entryHook() {
    static Hook hook;
    return hook;
}

// Owns the jobs whose owners let go of them while the copy still ran.
struct Released {
    std::mutex mutex;
    std::vector<FolderCopyActivity*> jobs;
    // Only at the end of a process that skipped the server's stop: the copies are stopped.
    ~Released() {
        // The destructor of a job stops its copy and waits for the thread, so none of them
        // outlives the list.
        for (FolderCopyActivity* job : jobs) delete job;
    }
};

Released& released() {
    static Released jobs;
    return jobs;
}

// Thrown inside the walk when the copy is asked to stop.
struct Stopped {};

// Reads errno before the strings are built, since that may change it. Call it directly after the
// failed call, or set errno first.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    const int error = errno;
    throw Nerova::Exception(what + " " + path + ": " + std::strerror(error), error);
}

using Fd = FileDescriptor;

// The names in an open folder, without "." and "..".
std::vector<std::string> namesIn(int fd, const std::string& path) {
    std::vector<std::string> names;
    // The error comes back as a return value and is put into errno because fail() takes it from
    // there.
    errno = OpenedFile::readEntryNames(fd, names);
    if (errno != 0) fail("Cannot read", path);
    return names;
}

// Eight random bytes give 16 hex digits after the prefix, 22 characters in all; the byte 0xA7
// becomes "a7". A clash is not retried: creating the top of the copy then fails.
std::string randomName() {
    Poco::RandomInputStream random;
    std::string name = ".copy-";
    static const char HEX[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        const unsigned char byte = static_cast<unsigned char>(random.get());
        name += HEX[byte >> 4];
        name += HEX[byte & 15];
    }
    return name;
}

// One run of a copy: the walk over the source with its counters and what it learnt of the file
// systems on the way.
class Walk {
public:
    // The counters are the activity's own, held by reference, so other threads can read them while
    // the walk runs.
    Walk(Worker<FolderCopyActivity>& worker, std::atomic<std::uint64_t>& entries, std::atomic<std::uint64_t>& bytes,
         FolderCopyActivity::EntryHook hook, std::string label)
        : m_worker(worker), m_entries(entries), m_bytes(bytes), m_hook(std::move(hook)), m_label(std::move(label)) {}

    // Copies the entry name of the folder srcDir as dstName into the folder dstDir.
    void copy(int srcDir, const std::string& name, int dstDir, const std::string& dstName, const std::string& path) {
        // Looked at before every entry, so a tree of many empty files stops promptly too.
        checkStop();
        struct stat info;
        // A link is described itself, not what it points to; otherwise copyLink would never be
        // reached and a link to a parent folder could recurse without end.
        if (::fstatat(srcDir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) fail("Cannot read", path);
        // Our own copy, when the destination lies inside the source.
        if (m_haveTemp && info.st_dev == m_tempDev && info.st_ino == m_tempIno) return;
        // Comes before anything is made for this entry, so an exception from the hook leaves no
        // trace of it.
        if (m_hook) m_hook(path);
        if (S_ISDIR(info.st_mode))
            copyFolder(srcDir, name, dstDir, dstName, path, info);
        else if (S_ISREG(info.st_mode))
            copyFile(srcDir, name, dstDir, dstName, path, info);
        else if (S_ISLNK(info.st_mode))
            copyLink(srcDir, name, dstDir, dstName, path, info);
        else
            logger().warning("Copy " + m_label + ": skipped " + path + ", which is no file, folder or link");
    }

    // Set once the top of the copy exists: what must be removed on failure.
    bool made() const { return m_made; }

private:
    void checkStop() {
        if (m_worker.isStopped()) throw Stopped();
    }

    void progress() {
        Poco::Timestamp now;
        // m_lastLog starts at the walk's construction, so a copy shorter than the interval logs no
        // progress line.
        if (now - m_lastLog < PROGRESS_EVERY) return;
        m_lastLog = now;
        logger().information("Copy " + m_label + ": " + Poco::NumberFormatter::format(m_entries.load()) + " entries, " +
                             Poco::NumberFormatter::format(m_bytes.load()) + " bytes so far");
    }

    // Counts an entry once it is made; the first is the temporary top of the copy.
    void noteMade(int fd) {
        ++m_entries;
        progress();
        // Only the first entry made is the top; later ones just count.
        if (m_made) return;
        m_made = true;
        struct stat info;
        // Device and inode identify the top folder for the check in copy(). Files and links pass
        // -1: nothing is walked below them, so no identity is needed.
        if (fd >= 0 && ::fstat(fd, &info) == 0) {
            m_tempDev = info.st_dev;
            m_tempIno = info.st_ino;
            m_haveTemp = true;
        }
    }

    void copyFolder(int srcDir, const std::string& name, int dstDir, const std::string& dstName, const std::string& path,
                    const struct stat& info) {
        // Keeps the permission bits only, dropping set-id and sticky bits. A source of 0555 is
        // made with 0555 | 0700 = 0755 and set back to 0555 after its children are written.
        const mode_t mode = info.st_mode & 0777;
        // Writable for us until it is filled.
        if (::mkdirat(dstDir, dstName.c_str(), mode | S_IRWXU) != 0) fail("Cannot make the copy of", path);
        Fd out(::openat(dstDir, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Noted before the descriptor is checked: the folder exists already, and must be removed
        // even if it could not be opened.
        noteMade(out.get());
        if (out.get() < 0) fail("Cannot open the copy of", path);
        const Fd in(::openat(srcDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (in.get() < 0) fail("Cannot open", path);
        // The names are read in full before the first child is copied. Each level keeps its two
        // descriptors open until its subtree is done, so the depth of the tree sets how many are
        // in use.
        for (const std::string& child : namesIn(in.get(), path)) copy(in.get(), child, out.get(), child, path + "/" + child);
        // Needed only when the owner's bits were widened for filling; it must follow the last
        // child, which could not be created in a folder without write permission.
        if ((mode & S_IRWXU) != S_IRWXU && ::fchmod(out.get(), mode) != 0) fail("Cannot set the mode of the copy of", path);
    }

    void copyFile(int srcDir, const std::string& name, int dstDir, const std::string& dstName, const std::string& path,
                  const struct stat& info) {
        Fd in(::openat(srcDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (in.get() < 0) fail("Cannot open", path);
        // O_EXCL refuses an existing entry instead of writing into it. A mode without write
        // permission does no harm here, as it does not bind the descriptor that created the file.
        Fd out(::openat(dstDir, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 0777));
        if (out.get() < 0) fail("Cannot make the copy of", path);
        // Before the data, so that a half-written file at the top is removed on failure.
        noteMade(-1);
        copyData(in.get(), out.get(), path, info.st_size);
        // Closed by hand because some file systems report a failed write only at close, and a
        // destructor could not pass that on.
        if (out.close() != 0) fail("Cannot write the copy of", path);
    }

    void copyLink(int srcDir, const std::string& name, int dstDir, const std::string& dstName, const std::string& path,
                  const struct stat& info) {
        // One byte more than the expected length, as readlinkat cuts a long target without an
        // error. For a size of 11 the buffer has 12 bytes: 11 read is whole, 12 means the link
        // grew meanwhile. A reported size of 0 gets 256 bytes.
        std::vector<char> text(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t length = ::readlinkat(srcDir, name.c_str(), text.data(), text.size());
        if (length < 0) fail("Cannot read", path);
        if (static_cast<std::size_t>(length) >= text.size()) {
            // The call itself succeeded, so errno has to be set for fail().
            errno = ENAMETOOLONG;
            fail("Cannot read", path);
        }
        const std::string target(text.data(), static_cast<std::size_t>(length));
        if (::symlinkat(target.c_str(), dstDir, dstName.c_str()) != 0) fail("Cannot make the copy of", path);
        noteMade(-1);
    }

    // The kernel's cheapest way first: a shared extent, an in-kernel copy, then our own reads.
    void copyData(int in, int out, const std::string& path, off_t size) {
        // Some file systems, such as proc, report size 0 for files that do have content; only
        // reading to the end tells.
        if (size <= 0) {
            readWrite(in, out, path);
            return;
        }
        if (m_tryClone) {
            // Shares the whole file in one step, so the counter takes the size seen by fstatat.
            if (::ioctl(out, FICLONE, in) == 0) {
                m_bytes += static_cast<std::uint64_t>(size);
                return;
            }
            // These errors mean that cloning is not possible here, and the walk does not try it
            // again. Others, such as a full disk, would hit the next method too and fail the copy.
            if (errno != EOPNOTSUPP && errno != ENOTTY && errno != EXDEV && errno != EINVAL && errno != ENOSYS)
                fail("Cannot copy", path);
            m_tryClone = false;
        }
        if (m_tryRange) {
            // True while nothing has been copied. Only then may another method take over, since
            // both file offsets still stand at the start.
            bool first = true;
            for (;;) {
                checkStop();
                // Null offsets make the kernel use and advance the descriptors' own positions.
                // With full chunks a 40 MiB file takes 16, 16 and 8 MiB, then a call returning 0
                // ends it.
                const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, RANGE_CHUNK, 0);
                if (n > 0) {
                    m_bytes += static_cast<std::uint64_t>(n);
                    first = false;
                    progress();
                    continue;
                }
                if (n == 0 && !first) return;
                // Nothing at once although the size was above 0: left to plain reads, which find
                // out whether the file is really empty.
                if (n == 0) break;
                if (errno == EINTR) continue;
                if (!first || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
                    fail("Cannot copy", path);
                // EXDEV concerns this pair of file systems only, and a tree may span several; the
                // other errors switch the method off for the rest of the walk.
                if (errno != EXDEV) m_tryRange = false;
                break;
            }
        }
        readWrite(in, out, path);
    }

    void readWrite(int in, int out, const std::string& path) {
        // Allocated at the first need and reused for later files, so a walk that clones everything
        // never pays for it.
        if (m_buffer.empty()) m_buffer.resize(BUFFER_SIZE);
        for (;;) {
            checkStop();
            const ssize_t n = ::read(in, m_buffer.data(), m_buffer.size());
            if (n == 0) return;
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("Cannot read", path);
            }
            // write may take less than asked: of 1,048,576 bytes it may take 400,000, and the next
            // round sends the other 648,576.
            for (ssize_t done = 0; done < n;) {
                const ssize_t written = ::write(out, m_buffer.data() + done, static_cast<std::size_t>(n - done));
                if (written < 0) {
                    if (errno == EINTR) continue;
                    fail("Cannot write the copy of", path);
                }
                done += written;
            }
            m_bytes += static_cast<std::uint64_t>(n);
            progress();
        }
    }

    Worker<FolderCopyActivity>& m_worker;
    std::atomic<std::uint64_t>& m_entries;
    std::atomic<std::uint64_t>& m_bytes;
    FolderCopyActivity::EntryHook m_hook;
    std::string m_label;
    Poco::Timestamp m_lastLog;
    bool m_made = false;
    bool m_haveTemp = false;
    dev_t m_tempDev = 0;
    ino_t m_tempIno = 0;
    bool m_tryClone = true;
    bool m_tryRange = true;
    std::vector<char> m_buffer;
};

} // namespace

FolderCopyActivity::FolderCopyActivity(const std::string& source, const std::string& destination)
    : m_source(source),
      m_destination(destination),
      m_entries(0),
      m_bytes(0),
      m_succeeded(false),
      m_activity(this, &FolderCopyActivity::run) {
    // Only the name is used here; run() splits the source again for its parent.
    std::string name;
    std::string parent;
    splitFolder(source, name, parent);
    addEndingSeparator(destination, m_target);
    m_target += name;
}

namespace {

// Builds the path as text for messages and the target; the open folder is what the copy reads
// from.
std::string entryPath(const OpenedFile& folder, const std::string& name) {
    std::string path;
    addEndingSeparator(folder.path(), path);
    return path + name;
}

} // namespace

FolderCopyActivity::FolderCopyActivity(const OpenedFile::Ptr& sourceFolder, const std::string& name, const OpenedFile::Ptr& destination)
    : FolderCopyActivity(entryPath(*sourceFolder, name), destination->path()) {
    // Held for the life of the job, so the handles run() borrows stay open through the copy and
    // the clean-up.
    m_sourceFolder = sourceFolder;
    m_destinationFolder = destination;
}

FolderCopyActivity::~FolderCopyActivity() {
    // Without the stop, the wait would last until the copy ended by itself.
    m_activity.stop();
    m_activity.wait();
}

void FolderCopyActivity::setEntryHook(EntryHook hook) {
    std::lock_guard<std::mutex> lock(entryHook().mutex);
    // Process-wide, and seen by runs that start later; a running copy keeps the hook it took.
    entryHook().hook = std::move(hook);
}

void FolderCopyActivity::release(FolderCopyActivity* job) {
    if (!job) return;
    std::vector<FolderCopyActivity*> ended;
    {
        Released& list = released();
        std::lock_guard<std::mutex> lock(list.mutex);
        // Every call also sweeps the list: jobs that ended since the last call are freed with this
        // one, and running ones stay for a later call or waitForReleased().
        list.jobs.push_back(job);
        std::vector<FolderCopyActivity*> running;
        for (FolderCopyActivity* one : list.jobs) (one->activity().isRunning() ? running : ended).push_back(one);
        list.jobs.swap(running);
    }
    // Outside the lock, because the destructor waits for the job's thread.
    for (FolderCopyActivity* one : ended) delete one;
}

void FolderCopyActivity::waitForReleased() {
    std::vector<FolderCopyActivity*> jobs;
    {
        Released& list = released();
        std::lock_guard<std::mutex> lock(list.mutex);
        // The list is emptied under the lock and waited for without it, so release() is not held
        // up. Jobs released from then on are not waited for here.
        jobs.swap(list.jobs);
    }
    for (FolderCopyActivity* job : jobs) {
        if (job->activity().isRunning()) logger().information("Waiting for the copy to " + job->target() + " to end");
        // No stop is asked for: each copy may run to its end.
        job->activity().wait();
        delete job;
    }
}

void FolderCopyActivity::run() {
    m_succeeded = false;
    m_entries = 0;
    m_bytes = 0;
    const std::string label = m_source + " to " + m_target;
    EntryHook hook;
    {
        std::lock_guard<std::mutex> lock(entryHook().mutex);
        // A copy taken under the lock, so the hook can be replaced while this run calls its own.
        hook = entryHook().hook;
    }
    Walk walk(m_activity, m_entries, m_bytes, hook, label);
    std::string name;
    std::string parent;
    splitFolder(m_source, name, parent);
    std::string folder;
    addEndingSeparator(m_destination, folder);
    const std::string temp = randomName();
    // Opened outside the try block, because the removal at the end needs the same descriptor. A
    // failure is raised inside it, so that it is logged like the others.
    Fd openedDestination(m_destinationFolder ? -1 : ::open(m_destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int destination = m_destinationFolder ? m_destinationFolder->handle() : openedDestination.get();
    const Poco::Timestamp started;
    try {
        if (destination < 0) fail("Cannot open", m_destination);
        // A source without a parent part is looked up in the current folder.
        const Fd openedSource(m_sourceFolder ? -1 : ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int source = m_sourceFolder ? m_sourceFolder->handle() : openedSource.get();
        if (source < 0) fail("Cannot open", parent);
        walk.copy(source, name, destination, temp, m_source);
        // The last chance to stop: after the rename the copy stands under its final name and is
        // kept.
        if (m_activity.isStopped()) throw Stopped();
        // Named in the folder it was made in, wherever that folder's name leads by now.
        renameNoReplaceAt(destination, temp, destination, name);
        m_succeeded = true;
        logger().information("Copied " + label + ": " + Poco::NumberFormatter::format(m_entries.load()) + " entries, " +
                             Poco::NumberFormatter::format(m_bytes.load()) + " bytes in " +
                             Poco::NumberFormatter::format(static_cast<double>(started.elapsed()) / 1e6, 3) + " s");
        return;
    } catch (Stopped&) {
        logger().information("Copy " + label + " stopped after " + Poco::NumberFormatter::format(m_entries.load()) +
                             " entries");
    } catch (Poco::Exception& e) {
        logger().error("Copy " + label + " failed after " + Poco::NumberFormatter::format(m_entries.load()) +
                       " entries: " + e.displayText());
    } catch (std::exception& e) {
        logger().error("Copy " + label + " failed after " + Poco::NumberFormatter::format(m_entries.load()) +
                       " entries: " + e.what());
    } catch (...) {
        logger().error("Copy " + label + " failed after " + Poco::NumberFormatter::format(m_entries.load()) + " entries");
    }
    // If the temporary name was already taken, creating the top failed and made() is still false,
    // so the other entry is left alone.
    if (!walk.made()) return;
    try {
        removeTreeAt(destination, temp, folder + temp, true);
    } catch (Nerova::Exception& e) {
        logger().error(e.message());
    }
}

} // namespace Util
} // namespace Nerova
