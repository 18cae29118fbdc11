// The guests' XML listings: their shares, the entries and folders inside them, a path's parts.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"
#include "pluginfenwyk/service/RequestForms.h"

#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/util/FileList.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/StringUtil.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/NetException.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

namespace {

// What onGetFileList answers to a guest or anonymous request that ends without a listing: no share
// admits the path, the folder does not open, or the form is unreadable. It is the starting value
// there, so a branch that finds nothing needs no code of its own.
const char* const FILE_LIST_FAIL = "<filelistfail></filelistfail>";
// A failure here is an empty list rather than an element of its own, so a refused folder and a
// guest without shares read the same to the client.
const char* const NO_DIRECTORIES = "<directories></directories>";

// The filters the core knows; any other value lists everything.
std::string listFilter(const std::string& value) {
    // The comparison is exact: "audio" stays "audio", while "Audio" becomes the empty string, just
    // as a missing field does.
    return value == "audio" || value == "pictures" || value == "usbdrives" ? value : std::string();
}

// The callers test for -1 and then treat the request as coming from a guest who has no shares.
int guestIdOf(const MessagePtr& msg) { return API::GuestUserManager::getGuestUserID(msg->m_authKey.m_authUserName); }

// The folder a listing reads, opened once beneath the share that admitted its path: whatever
// the path leads to by then, what is listed is what this open reached. Empty when the open
// leads out of the share or to no folder.
Util::OpenedFile::Ptr listedFolder(const std::string& location, const std::string& path) {
    return Util::OpenedFile::openBeneath(location, path, Util::OpenedFile::FOLDER);
}

} // namespace

// Answers with the XML of each share the guest has, joined inside one element. Only the guest role
// gets an answer; an anonymous caller is turned away here, unlike in onGetFileList.
void FenwykPlugin::onGetGuestShares(const void*, MessagePtr& msg) {
    // The order matters: the role is looked at only after authentication has succeeded. This
    // handler sends nothing itself on the way out.
    if (!onAuthentication(msg, AuthKey::SOURCE_ACCEPTED) || msg->m_authKey.m_authRole != AuthKey::ROLE_GUEST) return;
    const int guestId = guestIdOf(msg);
    std::string answer = "<shares>";
    // Without a guest id the loop is skipped and the client still gets a well-formed, empty list.
    if (guestId != -1)
        for (const boost::shared_ptr<Fenwyk>& share : guestShares(guestId)) answer += share->toXML(true);
    answer += "</shares>";
    sendSyncResponse(msg, answer);
}

// Lists one folder, or the guest's shares when the path is empty. The path is first matched to a
// share, and only that share's location lets the folder be opened; the client's path alone never
// leads to a listing.
void FenwykPlugin::onGetFileList(const void*, MessagePtr& msg) {
    if (!onAuthentication(msg, AuthKey::SOURCE_ACCEPTED)) return;
    const int role = msg->m_authKey.m_authRole;
    if (role != AuthKey::ROLE_GUEST && role != AuthKey::ROLE_ANONYMOUS) return;
    // An anonymous caller has no guest id to look up. The -1 keeps such a request out of both
    // guest branches below.
    const int guestId = role == AuthKey::ROLE_GUEST ? guestIdOf(msg) : -1;
    std::string answer = FILE_LIST_FAIL;
    try {
        Poco::Net::HTMLForm form;
        readBodyForm(msg, form);
        // A form without "path" makes get throw NotFoundException, which ends in the failure
        // answer. A path that is present but empty is a different case: it asks for the guest's
        // shares.
        const std::string path = Util::convertPathToNative(form.get("path"));
        const int start = form.has("start") ? readInteger(form.get("start")) : 0;
        const int limit = form.has("limit") ? readInteger(form.get("limit")) : -1;
        const std::string filter = listFilter(form.get("filter", ""));
        const std::string search = form.get("search", "");
        // The location of the share that admits the path; "" for none.
        std::string location;
        if (role == AuthKey::ROLE_ANONYMOUS) {
            isPublicPath(path, &location);
        } else if (guestId != -1 && path.empty()) {
            // The shares stand in for the entries of a root folder that does not exist on disk,
            // hence isroot 1 and no parent. The location stays empty in this branch, so the folder
            // step below leaves this answer alone.
            answer = "<entries><meta><parentpath></parentpath><isroot>1</isroot></meta>";
            for (const boost::shared_ptr<Fenwyk>& share : guestShares(guestId)) answer += share->toFileListXML();
            answer += "</entries>";
        } else if (guestId != -1) {
            // When no share admits the path the location stays empty, and the failure answer set
            // at the start goes out.
            if (boost::shared_ptr<Fenwyk> share = findGuestShare(guestId, path)) location = share->shareLocation;
        }
        if (!location.empty()) {
            // A zip being made or waiting for its download is its starter's alone.
            if (const Util::OpenedFile::Ptr folder = listedFolder(location, path))
                answer = Util::getFileListXML(*folder, start, limit, filter, search, CompressFolderActivity::isLiveZip);
        }
    } catch (Poco::NotFoundException&) {
        // The answer is set again because an exception may come while the share list is half
        // built. Exceptions other than the three caught here leave the handler before anything is
        // sent.
        answer = FILE_LIST_FAIL;
    } catch (Poco::SyntaxException&) {
        // A body that is no form asks for nothing that could be listed.
        answer = FILE_LIST_FAIL;
    } catch (Poco::Net::HTMLFormException&) {
        answer = FILE_LIST_FAIL;
    }
    sendSyncResponse(msg, answer);
}

// Works like onGetFileList but lists folders only and serves guests only. An empty "directory"
// asks for the shares themselves, so a client can walk down from there.
void FenwykPlugin::onGetDirectoryList(const void*, MessagePtr& msg) {
    if (!onAuthentication(msg, AuthKey::SOURCE_ACCEPTED) || msg->m_authKey.m_authRole != AuthKey::ROLE_GUEST) return;
    const int guestId = guestIdOf(msg);
    std::string answer = NO_DIRECTORIES;
    try {
        Poco::Net::HTMLForm form;
        readBodyForm(msg, form);
        const std::string folder = Util::convertPathToNative(form.get("directory"));
        if (guestId != -1 && folder.empty()) {
            answer = "<directories>";
            for (const boost::shared_ptr<Fenwyk>& share : guestShares(guestId)) answer += share->toDirListXML();
            answer += "</directories>";
        } else if (guestId != -1) {
            // Both lookups have to succeed: a share that admits the folder, then the opening of it
            // beneath that share. If either comes back empty, the empty list stands.
            if (boost::shared_ptr<Fenwyk> share = findGuestShare(guestId, folder)) {
                if (const Util::OpenedFile::Ptr opened = listedFolder(share->shareLocation, Util::convertPathToNative(folder)))
                    answer = Util::getDirectoryListXML(*opened);
            }
        }
    } catch (Poco::NotFoundException&) {
        answer = NO_DIRECTORIES;
    } catch (Poco::SyntaxException&) {
        answer = NO_DIRECTORIES;
    } catch (Poco::Net::HTMLFormException&) {
        answer = NO_DIRECTORIES;
    }
    sendSyncResponse(msg, answer);
}

// Splits a path into the names a client can show as steps: first the name of the base folder, then
// each part below it. What lies above the base is not sent. Paths that are refused, or that do not
// start with the base, get no answer from here.
void FenwykPlugin::onSplitFilePaths(const void*, MessagePtr& msg) {
    try {
        if (!onAuthentication(msg, AuthKey::SOURCE_ACCEPTED)) return;
        Poco::Net::HTMLForm form;
        readQueryForm(msg, form);
        std::string path;
        Poco::URI::decode(form.get("path"), path);
        // An empty path is answered before the access check, since it names nothing to check.
        if (path.empty()) {
            sendSyncResponse(msg, "<paths></paths>");
            return;
        }
        bool writable = false;
        std::string base;
        // For a guest, base is used below as this call leaves it. The writable flag is needed only
        // for the call and is not read afterwards.
        if (!doesGuestHaveAccess(msg, path, writable, base, false)) return;
        if (msg->m_authKey.m_authRole == AuthKey::ROLE_ANONYMOUS) {
            // For an anonymous caller the base is taken from the request instead, and it decides
            // only where the split starts; access to the path has been decided above.
            base.clear();
            Poco::URI::decode(form.get("basepath"), base);
        }
        // A path shorter than the base fails here too: "/srv" against "/srv/music" compares
        // unequal.
        if (path.compare(0, base.size(), base) != 0) return;

        std::string baseName;
        std::string parent;
        Util::splitFolder(base, baseName, parent);
        std::string rest;
        // With base "/srv/music" (10 characters) and path "/srv/music/a/b", the character at 10 is
        // the slash, so the rest starts at 11 and is "a/b". With base "/srv/music/" the character
        // at 11 is already "a" and nothing is skipped. A path equal to the base leaves the rest
        // empty.
        if (path.size() > base.size())
            rest = path[base.size()] == '/' && path.size() > base.size() + 1 ? path.substr(base.size() + 1) : path.substr(base.size());
        std::string answer = "<paths><path><value>" + Util::encodeXML(baseName) + "</value></path>";
        // An empty rest gives no pieces, so the answer holds the base name alone. Empty pieces are
        // kept: "a//b" yields three values, the middle one empty.
        for (const std::string& piece : Poco::StringTokenizer(rest, "/"))
            answer += "<path><value>" + Util::encodeXML(piece) + "</value></path>";
        answer += "</paths>";
        sendSyncResponse(msg, answer);
    } catch (...) {
        // No answer to what cannot be read or tested.
    }
}

} // namespace Fenwyk
} // namespace Nerova
