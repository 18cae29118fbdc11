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

#include <cerrno>
#include <cstring>

namespace Nerova {
namespace Explorer {

using namespace detail;

namespace {

// The folder that "path" names, ending with a separator.
std::string folderOf(const Poco::Net::HTMLForm& form) {
    std::string folder;
    // The separator lets callers append a name directly: a translated path "/data/docs" becomes
    // "/data/docs/", and with the name "a.txt" it gives "/data/docs/a.txt".
    Util::addEndingSeparator(Util::translatePath(form.get("path")), folder);
    return folder;
}

// The entry name of the open folder from becomes the entry to of the open folder into; an
// item that appears after the caller's test is never replaced.
void moveEntry(const Util::OpenedFile& from, const std::string& name, const Util::OpenedFile& into, const std::string& to) {
    Util::renameNoReplaceAt(from.handle(), name, into.handle(), to);
    // Permissions are set after the rename and under the new name, because the old name no longer
    // leads to the item.
    Util::setCustomPermissionsAt(into.handle(), to);
}

} // namespace

void ExplorerPlugin::answerBodyForm(MessagePtr& msg, const std::string& title, const std::string& handler, const Steps& steps) {
    // The answer starts as a failure, so a step that returns early has refused the request without
    // a text. Steps set success as their last act.
    std::string answer = HTTP::getXMLResult(title, false, "");
    Poco::Net::HTMLForm form;
    // This stands outside the try block on purpose: what it throws passes through the handler to
    // onMessage(), and no answer is sent.
    Common::readBodyForm(msg, form);
    try {
        // A form field that is missing makes form.get() throw. The client then gets the failure
        // set above, as no step has changed the answer yet.
        steps(form, answer);
    } catch (...) {
        logFailure(handler);
    }
    sendSyncResponse(msg, answer);
}

void ExplorerPlugin::onCreateFolder(const void*, MessagePtr& msg) {
    if (!admitted(msg, "createfolder")) return;
    const std::string under = beneath(msg);
    // Capturing by reference is fine here because answerBodyForm() runs the steps before it
    // returns.
    answerBodyForm(msg, "createfolder", "onCreateFolder", [&under](const Poco::Net::HTMLForm& form, std::string& answer) {
        const std::string folder = folderOf(form);
        const std::string name = form.get("name");
        if (!isEntryName(name)) return;
        // This test goes by the path's text. The folder is then opened beneath the admitted one,
        // and what follows acts through that handle and not through the path.
        if (!Util::isAllowedPath(folder, true, true)) {
            answer = HTTP::getXMLResult("createfolder", false, tr("New directory creation is not permitted in this folder"));
            return;
        }
        const Util::OpenedFile::Ptr in = openFolder(under, folder);
        if (!in || hasEntry(*in, name)) return;
        // One folder only: a parent removed meanwhile is not made again, and an item that
        // appeared meanwhile is not ours.
        if (::mkdirat(in->handle(), name.c_str(), 0777) != 0) {
            // errno is saved first, since building the message or logging could change it. EEXIST
            // ends as a plain failure; any other error is thrown, and answerBodyForm() logs it
            // before it answers.
            const int error = errno;
            if (error != EEXIST) throw Nerova::Exception("Cannot make the folder " + folder + name + ": " + std::strerror(error), error);
            logger().error("Failed creating Folder: " + folder + name);
            return;
        }
        // The mode given to mkdirat() is cut down by the process's umask, so the permissions are
        // set in a second step.
        Util::setCustomPermissionsAt(in->handle(), name);
        answer = HTTP::getXMLResult("createfolder", true, "");
    });
}

void ExplorerPlugin::onRenameFile(const void*, MessagePtr& msg) {
    if (!admitted(msg, "renamefile")) return;
    const std::string under = beneath(msg);
    answerBodyForm(msg, "renamefile", "onRenameFile", [&under](const Poco::Net::HTMLForm& form, std::string& answer) {
        const std::string folder = folderOf(form);
        const std::string name = form.get("name");
        // Both names must be plain entry names, so a rename cannot leave its folder. Moving
        // between folders is the work of onRenameOrMove().
        if (!isEntryName(name)) return;
        const std::string newName = form.get("newname");
        if (!isEntryName(newName)) return;
        const std::string refused = HTTP::getXMLResult("renamefile", false, tr("Rename is not permitted in this directory"));
        // The new name is tested as well as the old one: an item may neither be taken out of the
        // profile folder nor be given a name that touches it.
        if (!Util::isAllowedPath(folder, true, true) || Util::touchesProfileFolder(folder + name) ||
            Util::touchesProfileFolder(folder + newName)) {
            answer = refused;
            return;
        }
        const Util::OpenedFile::Ptr in = openFolder(under, folder);
        // A new name that is taken fails without a text. Renaming "a.txt" to "a.txt" ends here
        // too, because the target exists.
        if (!in || !hasEntry(*in, name) || hasEntry(*in, newName)) return;
        // The profile test is repeated against the place where the opened folder lies now, which
        // can differ from the path tested above.
        if (entryTouchesProfile(*in, name) || entryTouchesProfile(*in, newName)) {
            answer = refused;
            return;
        }
        moveEntry(*in, name, *in, newName);
        answer = HTTP::getXMLResult("renamefile", true, "");
    });
}

void ExplorerPlugin::onRenameOrMove(const void*, MessagePtr& msg) {
    if (!admitted(msg, "renameormove")) return;
    // Source and target each have their own limit, as a guest's stamp can name a different folder
    // for each.
    const std::string under = beneath(msg);
    const std::string underTarget = beneath(msg, true);
    answerBodyForm(msg, "renameormove", "onRenameOrMove", [&](const Poco::Net::HTMLForm& form, std::string& answer) {
        std::string sourceName, sourceParent, targetName, targetParent;
        // Each path is split into its last name and its parent. The tests, the opens and the move
        // all use these same parts.
        Util::splitFolder(form.get("fromname"), sourceName, sourceParent);
        Util::splitFolder(form.get("toname"), targetName, targetParent);
        if (!isEntryName(sourceName) || !isEntryName(targetName)) return;
        // The item tested is the item moved: the parents and names as split.
        const std::string refused = HTTP::getXMLResult("renameormove", false, tr("Rename or Move is not permitted in this directory"));
        // Both parents need the permission, because a move takes an entry out of one folder and
        // puts it into the other.
        if (!Util::isAllowedPath(sourceParent, true, true) || !Util::isAllowedPath(targetParent, true, true) ||
            Util::touchesProfileFolder(sourceParent + sourceName) || Util::touchesProfileFolder(targetParent + targetName)) {
            answer = refused;
            return;
        }
        const Util::OpenedFile::Ptr from = openFolder(under, sourceParent);
        // The target is opened only when the source was, so the single test of into below covers
        // both folders.
        const Util::OpenedFile::Ptr into = from ? openFolder(underTarget, targetParent) : Util::OpenedFile::Ptr();
        if (!into || !hasEntry(*from, sourceName) || hasEntry(*into, targetName)) return;
        if (entryTouchesProfile(*from, sourceName) || entryTouchesProfile(*into, targetName)) {
            answer = refused;
            return;
        }
        moveEntry(*from, sourceName, *into, targetName);
        answer = HTTP::getXMLResult("renameormove", true, "");
    });
}

void ExplorerPlugin::onDeleteFile(const void*, MessagePtr& msg) {
    if (!admitted(msg, "deletefile")) return;
    const auto request = msg->rows().find(HTTP_REQUEST);
    // This test comes after admission and holds for owner and guest alike. It applies when the
    // request carries the caller's address.
    if (request != msg->rows().end() && request->second.hasField(HTTP_HOST_IP)) {
        // An address that cannot be read leaves the handler unanswered.
        const Poco::Net::IPAddress address = Poco::Net::IPAddress::parse(request->second.get(HTTP_HOST_IP).getString());
        const bool remoteAdmin = API::ProfileManager::allowRemoteAdmin();
        // A loopback or site-local address may delete in any case; another address needs remote
        // administration to be enabled.
        if (!address.isSiteLocal() && !address.isLoopback() && !remoteAdmin) {
            logger().error(std::string("onDeleteFile") + "Delete Files Not Allowed from remote locations ");
            sendSyncResponse(msg, HTTP::getXMLResult("deletefile", false,
                                                     tr("Deletion is not permitted from remote locations and remote admin is not enabled")));
            return;
        }
    }
    const std::string under = beneath(msg);
    answerBodyForm(msg, "deletefile", "onDeleteFile", [&under](const Poco::Net::HTMLForm& form, std::string& answer) {
        const std::string folder = folderOf(form);
        const std::string name = form.get("name");
        if (!isEntryName(name)) return;
        const std::string refused = HTTP::getXMLResult("deletefile", false, tr("Deletion is not permitted in this directory"));
        if (!Util::isAllowedPath(folder, true, true) || Util::touchesProfileFolder(folder + name)) {
            answer = refused;
            return;
        }
        const Util::OpenedFile::Ptr in = openFolder(under, folder);
        // A missing item is a failure and not a success, so deleting the same name twice fails the
        // second time.
        if (!in || !hasEntry(*in, name)) return;
        if (entryTouchesProfile(*in, name)) {
            answer = refused;
            return;
        }
        // The cache is cleared before the removal, so it is empty even if the removal throws
        // halfway.
        LocalCacheDBHolder()->clearCache();
        // Links inside are removed as links: what they lead to stays.
        Util::removeTreeAt(in->handle(), name, folder + name);
        // Reached only when removeTreeAt() returned. If it throws, the client gets the failure
        // that answerBodyForm() began with.
        answer = HTTP::getXMLResult("deletefile", true, "");
    });
}

void ExplorerPlugin::onFileExists(const void*, MessagePtr& msg) {
    if (!admitted(msg, "fileexists")) return;
    answerBodyForm(msg, "fileexists", "onFileExists", [](const Poco::Net::HTMLForm& form, std::string& answer) {
        // The first value says that the test ran, the text gives its result: an existing file
        // answers (true, "1"), a missing one (true, "0"). A refusal or an exception answers false
        // with no text.
        answer = HTTP::getXMLResult("fileexists", true, exists(form.get("file")) ? "1" : "0");
    });
}

} // namespace Explorer
} // namespace Nerova
