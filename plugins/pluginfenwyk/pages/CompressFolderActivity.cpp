// The folder-zip worker.
#include "pluginfenwyk/pages/CompressFolderActivity.h"

#include <Poco/File.h>
#include <Poco/Logger.h>

namespace Nerova {
namespace Fenwyk {

CompressFolderActivity::CompressFolderActivity(const std::string& folder, const std::string& zipName)
    : m_activity(this, &CompressFolderActivity::run), m_folder(folder), m_zipName(zipName) {}

CompressFolderActivity::~CompressFolderActivity() {
    // The run works on the members: they must outlive it.
    m_activity.stop();
    m_activity.wait();
}

Nerova::Util::Worker<CompressFolderActivity>& CompressFolderActivity::activity() { return m_activity; }

bool CompressFolderActivity::isAbandoned() {
    Poco::Mutex::ScopedLock lock(m_messageMutex);
    return m_lastPoll.elapsed() / Poco::Timestamp::resolution() > 60;
}

void CompressFolderActivity::abandonZip() {
    Poco::Logger::get("CompressActivity")
        .error("CompressActivity: AbandonZip: Deleting File " + m_folder + " file " + m_zipName);
    m_activity.stop();
    if (m_activity.isRunning()) m_activity.wait(30000);
    Poco::File zip(m_folder + "/" + m_zipName);
    if (zip.exists()) zip.remove();
}

// Nothing creates a job yet, so there is no folder walk to run.
void CompressFolderActivity::run() {}

} // namespace Fenwyk
} // namespace Nerova
