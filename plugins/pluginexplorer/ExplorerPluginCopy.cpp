// The background copy and its status.
#include "pluginexplorer/ExplorerPlugin.h"

#include "pluginexplorer/ExplorerPluginSupport.h"

#include "morvath/util/PathUtil.h"

#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>

namespace Nerova {
namespace Explorer {

using namespace detail;

namespace {

// A folder copied into itself or below, by the paths' text or with their links resolved.
bool isRecursive(const std::string& source, const std::string& destinationFolder) {
    const std::string below = source + "/";
    return destinationFolder.compare(0, below.size(), below) == 0 ||
           Util::pathLiesInside(Util::resolvedPath(destinationFolder), Util::resolvedPath(source));
}

} // namespace

void ExplorerPlugin::onCopyFile(const void*, MessagePtr& msg) {
    if (!admitted(msg, "copyfile")) return;
    bool busy = false;
    {
        Poco::FastMutex::ScopedLock lock(m_copyMutex);
        busy = m_copyActivity && m_copyActivity->activity().isRunning();
        if (!busy && m_copyActivity) {
            m_copyActivity->activity().stop();
            m_copyActivity->activity().wait();
            delete m_copyActivity;
            m_copyActivity = nullptr;
        }
    }
    // A running copy is left alone, and the request is not read.
    if (busy) {
        sendSyncResponse(msg, HTTP::getXMLResult("copyfile", false, ""));
        return;
    }
    const std::string from = beneath(msg);
    const std::string to = beneath(msg, true);
    answerBodyForm(msg, "copyfile", "onCopyFile",
                   [&](const Poco::Net::HTMLForm& form, std::string& answer) { startCopy(form, answer, from, to); });
}

void ExplorerPlugin::startCopy(const Poco::Net::HTMLForm& form, std::string& answer, const std::string& from,
                               const std::string& to) {
    std::string sourceFolder;
    Util::addEndingSeparator(Util::translatePath(form.get("path")), sourceFolder);
    const std::string name = form.get("name");
    // An empty name passes: its target is the destination folder itself, which must exist.
    if (!isEntryName(name, true)) return;
    const std::string source = sourceFolder + name;
    const std::string destination = Util::translatePath(form.get("copyto"));
    std::string destinationFolder;
    Util::addEndingSeparator(destination, destinationFolder);
    logger().trace("Copy file: " + source + " to " + destinationFolder + name);

    const std::string targetExists = HTTP::getXMLResult("copyfile", false, tr("Target location already exists. Delete Target first."));
    if (exists(destinationFolder + name)) {
        answer = targetExists;
        return;
    }
    if (!Util::isAllowedPath(destinationFolder, true, true)) {
        answer = HTTP::getXMLResult("copyfile", false, tr("Copy into the destination directory is not permitted."));
        return;
    }
    // No copy publishes what lies outside the allowed roots or in the profile folder.
    if (!Util::isAllowedPath(source, false, true) || Util::touchesProfileFolder(source)) return;
    if (Poco::File(source).isDirectory() && isRecursive(source, destinationFolder)) {
        answer = HTTP::getXMLResult("copyfile", false, tr("Copy into the destination directory will be recursive"));
        return;
    }
    // The copy reads and writes only what is opened here, beneath where the checks admitted
    // the folders.
    const Util::OpenedFile::Ptr in = openFolder(from, sourceFolder);
    const Util::OpenedFile::Ptr into = in ? openFolder(to, destination) : Util::OpenedFile::Ptr();
    if (!into || name.empty() || !hasEntry(*in, name)) return;
    if (hasEntry(*into, name)) {
        answer = targetExists;
        return;
    }
    if (entryTouchesProfile(*in, name)) return;

    Util::FolderCopyActivity* job = new Util::FolderCopyActivity(in, name, into);
    {
        Poco::FastMutex::ScopedLock lock(m_copyMutex);
        m_copyActivity = job;
    }
    // Without a thread the job stays in the slot, finished.
    job->activity().start();
    answer = HTTP::getXMLResult("copyfile", true, "");
}

void ExplorerPlugin::onCopyFileStatus(const void*, MessagePtr& msg) {
    if (admit(msg, false) != Admission::RUN) return;
    bool running = false;
    {
        Poco::FastMutex::ScopedLock lock(m_copyMutex);
        running = m_copyActivity && m_copyActivity->activity().isRunning();
    }
    sendSyncResponse(msg, HTTP::getXMLResult("copyfilestatus", running, ""));
}

} // namespace Explorer
} // namespace Nerova
