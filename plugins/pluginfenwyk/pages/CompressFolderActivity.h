#pragma once

#include "morvath/util/FileDescriptor.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/Worker.h"

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace Poco {
namespace Zip {
class Compress;
}
} // namespace Poco

namespace Nerova {
namespace Fenwyk {

// Packs one folder into a zip file inside it on a thread of its own, while its creator polls
// for progress. A job nobody has polled for more than a minute is abandoned. The job holds its
// folder open from its construction: the zip is written into that folder and deleted from it
// wherever the folder has gone meanwhile, at the latest when the job goes.
class CompressFolderActivity {
public:
    using Clock = std::function<Poco::Timestamp()>;
    // The most the packed files may hold together.
    static constexpr unsigned long long DEFAULT_SIZE_LIMIT = 1073741824ULL;

    // The zip name must begin with "Nerova_Zip_": files of that name at the top are left out.
    // The clock is the system's unless one is given. The free-space floor and the depth limit
    // are the server's settings.
    CompressFolderActivity(const std::string& folder, const std::string& zipName, Clock clock = Clock(),
                           unsigned long long sizeLimit = DEFAULT_SIZE_LIMIT);
    // Stops the job, waits for its end without a limit, and deletes the zip file.
    virtual ~CompressFolderActivity();

    CompressFolderActivity(const CompressFolderActivity&) = delete;
    CompressFolderActivity& operator=(const CompressFolderActivity&) = delete;

    Nerova::Util::Worker<CompressFolderActivity>& activity();

    // The progress entries since the last call, each once; the call counts as a poll.
    std::string getMessage();
    // More than 60 whole seconds since the last poll.
    bool isAbandoned();
    // Stops the job, waits up to 30 s for it (a time-out throws and leaves the file), then
    // deletes the zip file.
    void abandonZip();
    // Stops the job, waits for its end however long it takes, and deletes the zip file.
    void discard();

    // Once done, the result and the error text are final: the zip's size, or -1 with no zip
    // file left and the reason (empty after a stop).
    bool isDone() const { return m_done.load(std::memory_order_acquire); }
    long long result() const { return m_result; }
    const std::string& errorText() const { return m_errorText; }
    // The folder as it was named at the start.
    const std::string& folder() const { return m_folder; }
    const std::string& zipName() const { return m_zipName; }
    std::string zipPath() const { return m_folder + "/" + m_zipName; }
    // The folder's path now, read from the folder the job holds; "" when it could not be opened.
    std::string currentFolder() const;
    // Whether the path names the folder the job packs, by whatever name it has now.
    bool packs(const std::string& path) const;
    // Whether the folder's disk keeps the free-space floor with bytes more written to it.
    bool leavesFreeSpace(unsigned long long bytes) const;
    // Deletes the zip file from the folder when it is there; a failure is logged.
    void deleteZip();
    // The zip file, opened through the folder the job holds, which the caller knows as folder
    // now, for its download; empty when it is not there or is no file of that folder.
    Nerova::Util::OpenedFile::Ptr openZip(const std::string& folder) const;

    // Whom the job's slot counts against; its creator's to set before it starts.
    void setVisitor(const std::string& visitor) { m_visitor = visitor; }
    const std::string& visitor() const { return m_visitor; }

    // Whether the path's last component is the name of a zip file some job of this process
    // holds now.
    static bool isLiveZip(const std::string& path);

protected:
    void run();
    void doActivity();
    // Packs the folder the job holds; folder names it in messages.
    long long compressFolderToZip(std::string folder, std::string zipName, std::string& errorText);
    // Walks the tree from the open top folder, whose names are given, with one folder open at a
    // time, in the file system's order, each folder entered at its turn. The running total, or
    // all bits set when the walk is to end.
    unsigned long long zipTree(int top, std::vector<std::string> names, Poco::Zip::Compress& writer, unsigned long long& total,
                               std::string& errorText);
    // Adds one open file under its entry name and reports it; false when it would pass the size
    // limit or the free-space floor. Virtual for the tests, which hold the walk at a file.
    virtual bool addFile(int file, const std::string& name, const std::string& entry, Poco::Zip::Compress& writer,
                         unsigned long long& total, std::string& errorText);
    // Called between the look at an entry and its opening, with its name in the archive. A seam
    // for the tests, which change the entry there; it does nothing here.
    virtual void aboutToOpen(const std::string& entry);

    Nerova::Util::Worker<CompressFolderActivity> m_activity;
    std::string m_folder;
    std::string m_zipName;
    // Published after m_result and m_errorText.
    std::atomic<bool> m_done;
    long long m_result;
    std::string m_messages;
    Poco::Mutex m_messageMutex;
    Poco::Timestamp m_lastPoll;
    std::string m_errorText;
    Clock m_clock;
    unsigned long long m_sizeLimit;
    unsigned long long m_minFreeBytes;
    int m_maxDepth;
    std::string m_visitor;
    // The folder, opened once; -1 with m_openError when that failed.
    Nerova::Util::FileDescriptor m_folderFd;
    int m_openError;
    dev_t m_folderDevice;
    ino_t m_folderInode;
};

} // namespace Fenwyk
} // namespace Nerova
