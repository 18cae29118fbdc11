// The folder and name operations: create a folder, rename, rename or move, delete, test for existence.
#include "pluginexplorer/ExplorerPlugin.h"

#include "pluginexplorer/ExplorerPluginSupport.h"

#include "common/Constants.h"
#include "common/RequestForm.h"

#include "morvath/data/LocalCacheDBHolder.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/IPAddress.h>

namespace Nerova {
namespace Explorer {

using namespace detail;

namespace {

// The folder that "path" names, ending with a separator.
std::string folderOf(const Poco::Net::HTMLForm& form) {
    std::string folder;
    Util::addEndingSeparator(Util::translatePath(form.get("path")), folder);
    return folder;
}

// An item that appears after the caller's test is never replaced.
void moveItem(const std::string& from, const std::string& to) {
    Util::renameNoReplace(from, to);
    Util::setCustomPermissions(to, true);
}

} // namespace

void ExplorerPlugin::answerBodyForm(MessagePtr& msg, const std::string& title, const std::string& handler, const Steps& steps) {
    std::string answer = HTTP::getXMLResult(title, false, "");
    Poco::Net::HTMLForm form;
    Common::readBodyForm(msg, form);
    try {
        steps(form, answer);
    } catch (...) {
        logFailure(handler);
    }
    sendSyncResponse(msg, answer);
}

void ExplorerPlugin::onCreateFolder(const void*, MessagePtr& msg) {
    if (!admitted(msg, "createfolder")) return;
    answerBodyForm(msg, "createfolder", "onCreateFolder", [](const Poco::Net::HTMLForm& form, std::string& answer) {
        const std::string folder = folderOf(form);
        const std::string name = form.get("name");
        const std::string item = folder + name;
        if (!isEntryName(name)) return;
        if (!Util::isAllowedPath(folder, true, true)) {
            answer = HTTP::getXMLResult("createfolder", false, tr("New directory creation is not permitted in this folder"));
            return;
        }
        if (!exists(folder) || exists(item)) return;
        // One folder only: a parent removed meanwhile is not made again, and an item that
        // appeared meanwhile is not ours.
        if (!Poco::File(item).createDirectory() || !exists(item)) {
            logger().error("Failed creating Folder: " + folder + name);
            return;
        }
        Util::setCustomPermissions(item, true);
        answer = HTTP::getXMLResult("createfolder", true, "");
    });
}

void ExplorerPlugin::onRenameFile(const void*, MessagePtr& msg) {
    if (!admitted(msg, "renamefile")) return;
    answerBodyForm(msg, "renamefile", "onRenameFile", [](const Poco::Net::HTMLForm& form, std::string& answer) {
        const std::string folder = folderOf(form);
        const std::string name = form.get("name");
        if (!isEntryName(name)) return;
        const std::string newName = form.get("newname");
        if (!isEntryName(newName)) return;
        const std::string item = folder + name;
        const std::string newItem = folder + newName;
        if (!Util::isAllowedPath(folder, true, true) || Util::touchesProfileFolder(item) || Util::touchesProfileFolder(newItem)) {
            answer = HTTP::getXMLResult("renamefile", false, tr("Rename is not permitted in this directory"));
            return;
        }
        if (!exists(item) || exists(newItem)) return;
        moveItem(item, newItem);
        answer = HTTP::getXMLResult("renamefile", true, "");
    });
}

void ExplorerPlugin::onRenameOrMove(const void*, MessagePtr& msg) {
    if (!admitted(msg, "renameormove")) return;
    answerBodyForm(msg, "renameormove", "onRenameOrMove", [](const Poco::Net::HTMLForm& form, std::string& answer) {
        std::string sourceName, sourceParent, targetName, targetParent;
        Util::splitFolder(form.get("fromname"), sourceName, sourceParent);
        Util::splitFolder(form.get("toname"), targetName, targetParent);
        if (!isEntryName(sourceName) || !isEntryName(targetName)) return;
        // The item tested is the item moved: the parents and names as split.
        const std::string source = sourceParent + sourceName;
        const std::string target = targetParent + targetName;
        if (!Util::isAllowedPath(sourceParent, true, true) || !Util::isAllowedPath(targetParent, true, true) ||
            Util::touchesProfileFolder(source) || Util::touchesProfileFolder(target)) {
            answer = HTTP::getXMLResult("renameormove", false, tr("Rename or Move is not permitted in this directory"));
            return;
        }
        if (!exists(source) || exists(target)) return;
        moveItem(source, target);
        answer = HTTP::getXMLResult("renameormove", true, "");
    });
}

void ExplorerPlugin::onDeleteFile(const void*, MessagePtr& msg) {
    if (!admitted(msg, "deletefile")) return;
    const auto request = msg->rows().find(HTTP_REQUEST);
    if (request != msg->rows().end() && request->second.hasField(HTTP_HOST_IP)) {
        // An address that cannot be read leaves the handler unanswered.
        const Poco::Net::IPAddress address = Poco::Net::IPAddress::parse(request->second.get(HTTP_HOST_IP).getString());
        const bool remoteAdmin = API::ProfileManager::allowRemoteAdmin();
        if (!address.isSiteLocal() && !address.isLoopback() && !remoteAdmin) {
            logger().error(std::string("onDeleteFile") + "Delete Files Not Allowed from remote locations ");
            sendSyncResponse(msg, HTTP::getXMLResult("deletefile", false,
                                                     tr("Deletion is not permitted from remote locations and remote admin is not enabled")));
            return;
        }
    }
    answerBodyForm(msg, "deletefile", "onDeleteFile", [](const Poco::Net::HTMLForm& form, std::string& answer) {
        const std::string folder = folderOf(form);
        const std::string name = form.get("name");
        const std::string item = folder + name;
        if (!isEntryName(name)) return;
        if (!Util::isAllowedPath(folder, true, true) || Util::touchesProfileFolder(item)) {
            answer = HTTP::getXMLResult("deletefile", false, tr("Deletion is not permitted in this directory"));
            return;
        }
        if (!exists(item)) return;
        LocalCacheDBHolder()->clearCache();
        // Links inside are removed as links: what they lead to stays.
        Poco::File(item).remove(true);
        answer = HTTP::getXMLResult("deletefile", true, "");
    });
}

void ExplorerPlugin::onFileExists(const void*, MessagePtr& msg) {
    if (!admitted(msg, "fileexists")) return;
    answerBodyForm(msg, "fileexists", "onFileExists", [](const Poco::Net::HTMLForm& form, std::string& answer) {
        answer = HTTP::getXMLResult("fileexists", true, exists(form.get("file")) ? "1" : "0");
    });
}

} // namespace Explorer
} // namespace Nerova
