#pragma once

#include "morvath/util/Worker.h"

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include <string>

namespace Nerova {
namespace Fenwyk {

// Packs one folder into a zip file inside it on a thread of its own, while its
// creator polls for progress. A job nobody has polled for more than a minute is abandoned.
class CompressFolderActivity {
public:
    CompressFolderActivity(const std::string& folder, const std::string& zipName);
    // Stops the job and waits for its end without a limit.
    ~CompressFolderActivity();

    CompressFolderActivity(const CompressFolderActivity&) = delete;
    CompressFolderActivity& operator=(const CompressFolderActivity&) = delete;

    Nerova::Util::Worker<CompressFolderActivity>& activity();

    // More than 60 whole seconds since the last poll.
    bool isAbandoned();
    // Stops the job, waits up to 30 s for it (a time-out throws and leaves the file), then
    // deletes the zip file.
    void abandonZip();

protected:
    void run();

    Nerova::Util::Worker<CompressFolderActivity> m_activity;
    std::string m_folder;
    std::string m_zipName;
    Poco::Mutex m_messageMutex;
    Poco::Timestamp m_lastPoll;
};

} // namespace Fenwyk
} // namespace Nerova
