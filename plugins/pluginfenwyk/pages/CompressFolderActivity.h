#pragma once

#include "morvath/util/Worker.h"

#include <Poco/Mutex.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <functional>
#include <string>

namespace Poco {
namespace Zip {
class Compress;
}
} // namespace Poco

namespace Nerova {
namespace Fenwyk {

// Packs one folder into a zip file inside it on a thread of its own, while its
// creator polls for progress. A job nobody has polled for more than a minute is abandoned.
class CompressFolderActivity {
public:
    using Clock = std::function<Poco::Timestamp()>;
    // The most the packed files may hold together.
    static constexpr unsigned long long DEFAULT_SIZE_LIMIT = 1073741824ULL;

    // The zip name must begin with "Nerova_Zip_": files of that name at the top are left out.
    // The clock is the system's unless one is given.
    CompressFolderActivity(const std::string& folder, const std::string& zipName, Clock clock = Clock(),
                           unsigned long long sizeLimit = DEFAULT_SIZE_LIMIT);
    // Stops the job and waits for its end without a limit.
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
    const std::string& folder() const { return m_folder; }
    const std::string& zipName() const { return m_zipName; }
    std::string zipPath() const { return m_folder + "/" + m_zipName; }
    // Deletes the zip file when it is there; a failure is logged.
    void deleteZip();

protected:
    void run();
    void doActivity();
    long long compressFolderToZip(std::string folder, std::string zipName, std::string& errorText);
    // The running total, or all bits set when the walk is to end.
    unsigned long long recursiveZipFolder(const Poco::Path& source, Poco::Zip::Compress& writer, unsigned long long& total,
                                          const Poco::Path& entry, std::string& errorText);
    // Adds one file under its entry name and reports it; false when the file is over the limit.
    // Virtual for the tests, which hold the walk at a file.
    virtual bool addFile(const std::string& path, const std::string& name, const Poco::Path& entry, Poco::Zip::Compress& writer,
                 unsigned long long& total, std::string& errorText);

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
};

} // namespace Fenwyk
} // namespace Nerova
