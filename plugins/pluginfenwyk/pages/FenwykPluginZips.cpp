// A share folder as one zip file: the job that packs it, its progress, and its download.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"

#include "morvath/util/PathUtil.h"
#include "morvath/util/ServerSettings.h"
#include "morvath/util/StringUtil.h"

#include <Poco/UUIDGenerator.h>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

namespace {

// The jobs one visitor may keep at once, finished ones waiting for their download included:
// each holds its folder open.
const std::size_t KEPT_PER_VISITOR = 8;

// A job's answer: whether it is done, the progress since the last poll and, once done, the
// result and the error.
std::string status(const std::string& key, bool done, const std::string& messages, long long result = 0,
                   const std::string& error = "") {
    std::string xml = "<zip><id>" + Util::encodeXML(key) + "</id><done>" + (done ? "1" : "0") + "</done>" + messages;
    if (done) xml += "<result>" + std::to_string(result) + "</result><error>" + Util::encodeXML(error) + "</error>";
    return xml + "</zip>";
}

// Whom a zip's slot counts against: the login, else the address it came from.
std::string visitorOf(const MessagePtr& msg, int guestId) {
    if (guestId != -1) return "guest " + std::to_string(guestId);
    const std::string& user = msg->m_authKey.m_authUserName;
    if (msg->m_authKey.m_authRole != AuthKey::ROLE_ANONYMOUS && !user.empty()) return "login " + user;
    return "peer " + fieldText(msg, HTTP_REQUEST, HTTP_CLIENT_IP);
}

} // namespace

CompressFolderActivity* FenwykPlugin::newZipJob(const std::string& folder, const std::string& zipName) {
    return new CompressFolderActivity(folder, zipName);
}

void FenwykPlugin::jobPublished(const std::string&) {}

bool FenwykPlugin::serveFolderZip(MessagePtr& msg, const Poco::Net::HTMLForm& form, const boost::shared_ptr<Fenwyk>& share,
                                  const std::string& path, const std::string& subPath, int guestId) {
    const std::string action = form.get("action", "");
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (action == "zip" && !form.has("zipid")) {
        startZip(msg, share, folder, visitorOf(msg, guestId));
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

void FenwykPlugin::startZip(MessagePtr& msg, const boost::shared_ptr<Fenwyk>& share, const std::string& folder,
                            const std::string& visitor) {
    const std::string key = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    boost::shared_ptr<CompressFolderActivity> job(newZipJob(folder, "Nerova_Zip_" + key + ".zip"));
    // What is packed is the folder the job opened: it must be one of the share's, whatever a
    // rename has put under the name since the page's check.
    const std::string opened = job->currentFolder();
    if (opened.empty() || !Util::isAllowedPath(opened, false, true) ||
        !Util::pathLiesInside(opened, Util::resolvedPath(share->shareLocation))) {
        sendSyncResponse(msg, status("", true, "", -1, "No such folder"));
        return;
    }
    if (!job->leavesFreeSpace(0)) {
        sendSyncResponse(msg, status("", true, "", -1, "Not enough free disk space for the zip file"));
        return;
    }
    job->setVisitor(visitor);
    bool refused = false;
    {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        // A finished job waiting for its download holds no slot.
        int running = 0;
        int runningForVisitor = 0;
        std::size_t keptForVisitor = 0;
        for (const auto& entry : m_zipJobs) {
            const bool mine = entry.second->visitor() == visitor;
            keptForVisitor += mine ? 1 : 0;
            if (!entry.second->activity().isRunning()) continue;
            ++running;
            runningForVisitor += mine ? 1 : 0;
        }
        refused = running >= System::ServerSettings::maxZipJobs() ||
                  runningForVisitor >= System::ServerSettings::maxZipJobsPerVisitor() || keptForVisitor >= KEPT_PER_VISITOR;
        if (!refused) {
            // Started before it can be found: whoever finds it finds it running or done.
            job->activity().start();
            m_zipJobs[key] = job;
        }
    }
    if (refused) {
        sendSyncResponse(msg, status("", true, "", -1, "Too many zip downloads in progress"));
        return;
    }
    jobPublished(key);
    pollZip(msg, key, folder);
}

void FenwykPlugin::pollZip(MessagePtr& msg, const std::string& key, const std::string& folder) {
    boost::shared_ptr<CompressFolderActivity> job;
    {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        auto it = m_zipJobs.find(key);
        // A key works on its own folder only, under whatever name it has now.
        if (it != m_zipJobs.end() && it->second->packs(folder)) job = it->second;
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
    // Whichever way this ends, the zip goes with the last holder of its job.
    boost::shared_ptr<CompressFolderActivity> job;
    {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        auto it = m_zipJobs.find(key);
        if (it != m_zipJobs.end() && it->second->packs(folder) && it->second->isDone() && it->second->result() >= 0) {
            job = it->second;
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
    // Through the folder the job holds, which the page has just found by the name it has now:
    // no name is followed to the zip.
    const Util::OpenedFile::Ptr zip = job->openZip(folder);
    if (!handOffFile(msg, zip, name + ".zip", guestId, false)) {
        sendSyncHTTPResponse(msg, getErrorHTML(""), 200);
        return;
    }
    {
        // From now on the zip belongs to its download; one that has ended already takes it now.
        Poco::Mutex::ScopedLock lock(m_downloadsMutex);
        Poco::UUID token;
        auto it = token.tryParse(fieldText(msg, SYNC_PROXY_SERVICE, SYNC_TOKEN)) ? m_downloads.find(token) : m_downloads.end();
        if (it != m_downloads.end() && it->second.filePath == zip->path()) it->second.zipJob = job;
    }
    recordDownload(share, folder, static_cast<long long>(size), guestId);
}

} // namespace Fenwyk
} // namespace Nerova
