// The folder and name operations: create a folder, rename, rename or move, delete, test for existence.
#include "pluginexplorer/ExplorerPlugin.h"

#include "pluginexplorer/ExplorerPluginSupport.h"

#include "common/Constants.h"
#include "common/RequestForm.h"

#include "morvath/data/LocalCacheDBHolder.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/IPAddress.h>

namespace Nerova {
namespace Explorer {

using detail::exists;
using detail::isEntryName;
using detail::logFailure;
using detail::logger;
using detail::tr;
using MessagePtr = boost::shared_ptr<Data::Message>;
using Util::HTTP;

namespace {

// The folder that "path" names, ending with a separator.
std::string folderOf(const Poco::Net::HTMLForm& form) {
    std::string folder;
    Util::addEndingSeparator(Util::translatePath(form.get("path")), folder);
    return folder;
}

} // namespace

void ExplorerPlugin::onCreateFolder(const void*, MessagePtr& msg) {
    if (!admitted(msg, "createfolder")) return;
    std::string answer = HTTP::getXMLResult("createfolder", false, "");
    Poco::Net::HTMLForm form;
    Common::readBodyForm(msg, form);
    try {
        const std::string folder = folderOf(form);
        const std::string name = form.get("name");
        const std::string item = folder + name;
        if (!isEntryName(name)) {
        } else if (!Util::isAllowedPath(folder, true, true)) {
            answer = HTTP::getXMLResult("createfolder", false, tr("New directory creation is not permitted in this folder"));
        } else if (exists(folder) && !exists(item)) {
            // One folder only: a parent removed meanwhile is not made again, and an item that
            // appeared meanwhile is not ours.
            if (Poco::File(item).createDirectory() && exists(item)) {
                Util::setCustomPermissions(item, true);
                answer = HTTP::getXMLResult("createfolder", true, "");
            } else {
                logger().error("Failed creating Folder: " + folder + name);
            }
        }
    } catch (...) {
        logFailure("onCreateFolder");
    }
    sendSyncResponse(msg, answer);
}

void ExplorerPlugin::onRenameFile(const void*, MessagePtr& msg) {
    if (!admitted(msg, "renamefile")) return;
    std::string answer = HTTP::getXMLResult("renamefile", false, "");
    Poco::Net::HTMLForm form;
    Common::readBodyForm(msg, form);
    try {
        const std::string folder = folderOf(form);
        const std::string name = form.get("name");
        if (isEntryName(name)) {
            const std::string newName = form.get("newname");
            const std::string item = folder + name;
            const std::string newItem = folder + newName;
            if (!isEntryName(newName)) {
            } else if (!Util::isAllowedPath(folder, true, true) || Util::touchesProfileFolder(item) ||
                       Util::touchesProfileFolder(newItem)) {
                answer = HTTP::getXMLResult("renamefile", false, tr("Rename is not permitted in this directory"));
            } else if (exists(item) && !exists(newItem)) {
                // An item that appears after the test is never replaced.
                Util::renameNoReplace(item, newItem);
                Util::setCustomPermissions(newItem, true);
                answer = HTTP::getXMLResult("renamefile", true, "");
            }
        }
    } catch (...) {
        logFailure("onRenameFile");
    }
    sendSyncResponse(msg, answer);
}

void ExplorerPlugin::onRenameOrMove(const void*, MessagePtr& msg) {
    if (!admitted(msg, "renameormove")) return;
    std::string answer = HTTP::getXMLResult("renameormove", false, "");
    Poco::Net::HTMLForm form;
    Common::readBodyForm(msg, form);
    try {
        std::string sourceName, sourceParent, targetName, targetParent;
        Util::splitFolder(form.get("fromname"), sourceName, sourceParent);
        Util::splitFolder(form.get("toname"), targetName, targetParent);
        // The item tested is the item moved: the parents and names as split.
        const std::string source = sourceParent + sourceName;
        const std::string target = targetParent + targetName;
        if (!isEntryName(sourceName) || !isEntryName(targetName)) {
        } else if (!Util::isAllowedPath(sourceParent, true, true) || !Util::isAllowedPath(targetParent, true, true) ||
                   Util::touchesProfileFolder(source) || Util::touchesProfileFolder(target)) {
            answer = HTTP::getXMLResult("renameormove", false, tr("Rename or Move is not permitted in this directory"));
        } else if (exists(source) && !exists(target)) {
            Util::renameNoReplace(source, target);
            Util::setCustomPermissions(target, true);
            answer = HTTP::getXMLResult("renameormove", true, "");
        }
    } catch (...) {
        logFailure("onRenameOrMove");
    }
    sendSyncResponse(msg, answer);
}

void ExplorerPlugin::onDeleteFile(const void*, MessagePtr& msg) {
    if (!admitted(msg, "deletefile")) return;
    std::string answer = HTTP::getXMLResult("deletefile", false, "");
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
    Poco::Net::HTMLForm form;
    Common::readBodyForm(msg, form);
    try {
        const std::string folder = folderOf(form);
        const std::string name = form.get("name");
        const std::string item = folder + name;
        if (!isEntryName(name)) {
        } else if (!Util::isAllowedPath(folder, true, true) || Util::touchesProfileFolder(item)) {
            answer = HTTP::getXMLResult("deletefile", false, tr("Deletion is not permitted in this directory"));
        } else if (exists(item)) {
            LocalCacheDBHolder()->clearCache();
            // Links inside are removed as links: what they lead to stays.
            Poco::File(item).remove(true);
            answer = HTTP::getXMLResult("deletefile", true, "");
        }
    } catch (...) {
        logFailure("onDeleteFile");
    }
    sendSyncResponse(msg, answer);
}

void ExplorerPlugin::onFileExists(const void*, MessagePtr& msg) {
    if (!admitted(msg, "fileexists")) return;
    std::string answer = HTTP::getXMLResult("fileexists", false, "");
    Poco::Net::HTMLForm form;
    Common::readBodyForm(msg, form);
    try {
        answer = HTTP::getXMLResult("fileexists", true, exists(form.get("file")) ? "1" : "0");
    } catch (...) {
        logFailure("onFileExists");
    }
    sendSyncResponse(msg, answer);
}

} // namespace Explorer
} // namespace Nerova
