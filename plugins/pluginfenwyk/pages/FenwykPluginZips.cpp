// A share folder as one zip file: the job that packs it, its progress, and its download.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"

#include "morvath/util/PathUtil.h"
#include "morvath/util/StringUtil.h"

#include <Poco/UUIDGenerator.h>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

namespace {

// Jobs at the same time; each writes a zip into a shared folder.
const std::size_t MAX_ZIP_JOBS = 4;

// A job's answer: whether it is done, the progress since the last poll and, once done, the
// result and the error.
std::string status(const std::string& key, bool done, const std::string& messages, long long result = 0,
                   const std::string& error = "") {
    std::string xml = "<zip><id>" + Util::encodeXML(key) + "</id><done>" + (done ? "1" : "0") + "</done>" + messages;
    if (done) xml += "<result>" + std::to_string(result) + "</result><error>" + Util::encodeXML(error) + "</error>";
    return xml + "</zip>";
}

} // namespace

bool FenwykPlugin::serveFolderZip(MessagePtr& msg, const Poco::Net::HTMLForm& form, const boost::shared_ptr<Fenwyk>& share,
                                  const std::string& path, const std::string& subPath, int guestId) {
    const std::string action = form.get("action", "");
    // One text per folder, however its page's address ends: a job is known by it.
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (action == "zip" && !form.has("zipid")) {
        startZip(msg, folder);
        return true;
    }
    if (action == "zip") {
        pollZip(msg, form.get("zipid"), folder);
        return true;
    }
    if (action == "download" && form.has("zipid")) {
        downloadZip(msg, form.get("zipid"), share, folder, subPath, guestId);
        return true;
    }
    return false;
}

void FenwykPlugin::startZip(MessagePtr& msg, const std::string& folder) {
    const std::string key = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    boost::shared_ptr<CompressFolderActivity> job;
    {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        if (m_zipJobs.size() >= MAX_ZIP_JOBS) {
            sendSyncResponse(msg, status("", true, "", -1, "Too many zip downloads in progress"));
            return;
        }
        job.reset(new CompressFolderActivity(folder, "Nerova_Zip_" + key + ".zip"));
        m_zipJobs[key] = job;
    }
    try {
        job->activity().start();
    } catch (...) {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        m_zipJobs.erase(key);
        throw;
    }
    pollZip(msg, key, folder);
}

void FenwykPlugin::pollZip(MessagePtr& msg, const std::string& key, const std::string& folder) {
    boost::shared_ptr<CompressFolderActivity> job;
    {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        auto it = m_zipJobs.find(key);
        // A key works on its own folder only.
        if (it != m_zipJobs.end() && it->second->folder() == folder) job = it->second;
    }
    if (!job) {
        sendSyncResponse(msg, status(key, true, "", -1, "No such zip download"));
        return;
    }
    const std::string messages = job->getMessage();
    bool done = job->isDone();
    bool ended = false;
    if (!done && !job->activity().isRunning()) {
        // It may have finished between the two looks; one that ended before its walk began has
        // no result, and is over all the same.
        done = job->isDone();
        ended = !done;
    }
    if ((done && job->result() < 0) || ended) {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        auto it = m_zipJobs.find(key);
        if (it != m_zipJobs.end() && it->second == job) m_zipJobs.erase(it);
    }
    if (ended) {
        job->deleteZip();
        sendSyncResponse(msg, status(key, true, messages, -1, "The zip file could not be made"));
        return;
    }
    sendSyncResponse(msg, done ? status(key, true, messages, job->result(), job->errorText()) : status(key, false, messages));
}

void FenwykPlugin::downloadZip(MessagePtr& msg, const std::string& key, const boost::shared_ptr<Fenwyk>& share,
                               const std::string& folder, const std::string& subPath, int guestId) {
    boost::shared_ptr<CompressFolderActivity> job;
    {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        auto it = m_zipJobs.find(key);
        if (it != m_zipJobs.end() && it->second->folder() == folder && it->second->isDone() && it->second->result() >= 0) {
            job = it->second;
            // From now on the zip belongs to its download, which deletes it when it ends.
            m_zipJobs.erase(it);
        }
    }
    if (!job) {
        sendSyncHTTPResponse(msg, getErrorHTML(""), 200);
        return;
    }
    std::string name = share->shareName;
    if (!subPath.empty()) {
        std::string parent;
        Util::splitFolder(folder, name, parent);
    }
    const unsigned long long size = static_cast<unsigned long long>(job->result());
    if (!sendChunkedFile(msg, m_dispatcher, job->zipPath(), name + ".zip", size, guestId, true)) {
        job->deleteZip();
        sendSyncHTTPResponse(msg, getErrorHTML(""), 200);
        return;
    }
    recordDownload(share, folder, static_cast<long long>(size), guestId);
}

} // namespace Fenwyk
} // namespace Nerova
