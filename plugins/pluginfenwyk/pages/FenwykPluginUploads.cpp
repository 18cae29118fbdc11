// Uploads into shares: the approval, the history entry of each stored file, and the size of a
// shared folder that the approval tests the share's limit against.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"

#include "morvath/data/GuestUser.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ServerSettings.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timestamp.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <set>
#include <utility>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

namespace {

using FolderId = std::pair<unsigned long long, unsigned long long>;
using Clock = std::chrono::steady_clock;

struct SizeWalk {
    // The shared folder with its links resolved: what lies outside it is not the share's.
    std::string root;
    std::set<FolderId> entered;
    long long cap;
    Clock::time_point deadline;
    SharedFolderSize size;
};

bool stopped(SizeWalk& walk) {
    if (walk.size.bytes > walk.cap) return true;
    if (Clock::now() >= walk.deadline) walk.size.timedOut = true;
    return walk.size.timedOut;
}

// Throws when the folder cannot be listed; what fails inside it adds nothing.
void addFolder(const std::string& folder, SizeWalk& walk) {
    for (Poco::DirectoryIterator it(folder), end; it != end && !stopped(walk); ++it) {
        const std::string& name = it.name();
        if (name.empty() || name[0] == '.') continue;
        try {
            const std::string path = folder + "/" + name;
            struct stat info;
            if (::lstat(path.c_str(), &info) != 0) continue;
            // A link counts as what it leads to, when that lies inside the share, as the
            // share's pages list and serve it.
            if (S_ISLNK(info.st_mode) &&
                (!Nerova::Util::pathLiesInside(Nerova::Util::resolvedPath(path), walk.root) || ::stat(path.c_str(), &info) != 0))
                continue;
            if (S_ISDIR(info.st_mode)) {
                // A link back up the tree, or to a folder counted already, is not entered again.
                if (!walk.entered.insert(FolderId(info.st_dev, info.st_ino)).second) continue;
                addFolder(path, walk);
            } else if (S_ISREG(info.st_mode)) {
                walk.size.bytes += static_cast<long long>(info.st_size);
            }
        } catch (...) {
            // An entry that cannot be read counts nothing; the walk goes on.
        }
    }
}

// The share's limit in bytes; the largest count when it does not fit.
long long limitBytes(long long limitKiB) {
    if (limitKiB > LLONG_MAX / 1024) return LLONG_MAX;
    if (limitKiB < LLONG_MIN / 1024) return LLONG_MIN;
    return limitKiB * 1024;
}

} // namespace

SharedFolderSize measureSharedFolder(const std::string& folder, long long cap, std::chrono::steady_clock::time_point deadline) {
    SizeWalk walk;
    walk.root = Nerova::Util::resolvedPath(folder);
    walk.cap = cap;
    walk.deadline = deadline;
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0) walk.entered.insert(FolderId(info.st_dev, info.st_ino));
    addFolder(folder, walk);
    return walk.size;
}

long long getSharedFolderSize(std::string folder) {
    return measureSharedFolder(folder, LLONG_MAX, Clock::time_point::max()).bytes;
}

void FenwykPlugin::sendSyncHTTPUploadResponse(MessagePtr& request, const std::string& html, bool allow, const std::string& dirName,
                                              long long maxUploadSize, const Nerova::Util::OpenedFile::Ptr& folder) {
    MessagePtr reply = Nerova::Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
    reply->m_openedFile = folder;
    setBody(reply, html);
    reply->m_fromService = m_name;
    copyToken(request, reply);
    (*reply)[HTTP_RESPONSE]["ALLOW"] = VariantField(allow ? 1 : 0);
    (*reply)[HTTP_RESPONSE]["DIRNAME"] = VariantField(dirName);
    if (maxUploadSize >= 0) (*reply)[HTTP_RESPONSE]["MAXUPLOADSIZE"] = VariantField(maxUploadSize);
    Nerova::Util::MessageUtil::addHTTPResponse(reply, 200, "text/html; charset=utf-8");
    m_dispatcher->postMessage(reply);
}

void FenwykPlugin::onStartUpload(const void*, MessagePtr& msg) {
    if (!checkSource(msg)) return;
    auto refuse = [&](const std::string& text) { sendSyncHTTPUploadResponse(msg, getErrorHTML(text), false, ""); };

    // As the login check counts: per peer address.
    if (m_loginAttempts.isLocked(fieldText(msg, HTTP_REQUEST, HTTP_CLIENT_IP))) {
        logger().error("Too many Bad Login Attempts, Fenwyk Locked!");
        return refuse("Too many Bad Login Attempts");
    }

    Poco::Net::HTTPRequest query("GET", "/form?" + fieldText(msg, HTTP_REQUEST, HTTP_REQUEST_2));
    Poco::Net::HTMLForm form(query);
    const std::string dirName = form.get("dirname", "");
    const std::string shareName = form.get("sharename", "");

    boost::shared_ptr<Fenwyk> share = m_db->getShareByName(shareName);
    if (!share) return refuse("Invalid Share Name");
    if (share->isExpired()) return refuse("Folder Share Time Period Expired!");

    // Nobody uploads into a public share: a guest is told so, not asked to log in.
    if (share->isPublic()) return refuse("No upload access for the user");
    const int guestId = getShareUserID(share, msg);
    if (guestId == -1) return;
    if (!m_db->hasWriteAccessForShare(guestId, share->shareId)) return refuse("No upload access for the user");

    long long room = -1;
    const long long limit = limitBytes(m_db->getShareSizeLimit(shareName));
    if (limit != 0) {
        // The whole share as it is now; the front stops an upload that would pass the limit.
        // The walk ends in time for the answer to come before the front stops waiting for it.
        const long long boundMs = Nerova::System::ServerSettings::replyTimeoutMs() / 2;
        const SharedFolderSize size =
            measureSharedFolder(share->shareLocation, limit, std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs));
        if (size.bytes > limit) return refuse("Unable to upload file(s). Size Limit Exceeded");
        if (size.timedOut) {
            logger().error("onStartUpload: the share " + shareName + " could not be measured against its size limit within " +
                           std::to_string(boundMs) + " ms");
            return refuse("Unable to upload file(s) : Unknown error");
        }
        room = limit - size.bytes;
    }

    std::string first;
    std::string rest;
    splitIntoParts(dirName, first, rest);
    const std::string target = share->shareLocation + "/" + rest;
    if (target.find("..") != std::string::npos) return refuse("Bad Params");

    const std::string native = Nerova::Util::convertPathToNative(target);
    // A link inside the share must not let a guest make folders where the server may not write,
    // nor anywhere outside the share.
    if (!Nerova::Util::isAllowedPath(native, true, true) || !Nerova::Util::pathStaysInside(native, share->shareLocation))
        return refuse("Bad Params");
    // Made and opened a level at a time beneath the share: the core writes into the folder
    // opened here, whatever its name leads to by the time the files come.
    Nerova::Util::OpenedFile::Ptr folder;
    try {
        // The share's own folder, gone since it was shared, is made again by its name.
        Poco::File root(share->shareLocation);
        if (!root.exists()) root.createDirectories();
        folder = Nerova::Util::OpenedFile::openBeneath(share->shareLocation, share->shareLocation, Nerova::Util::OpenedFile::FOLDER);
        Poco::StringTokenizer levels(rest, "/", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
        for (std::size_t i = 0; folder && i < levels.count(); ++i) {
            const char* level = levels[i].c_str();
            if (::mkdirat(folder->handle(), level, 0777) != 0 && errno != EEXIST) {
                logger().error("onStartUpload: the upload folder " + native + " cannot be made: " + std::strerror(errno));
                return refuse("Unable to upload file(s) : Error Making Path");
            }
            Nerova::Util::OpenedFile::Ptr next = folder->openEntry(levels[i], Nerova::Util::OpenedFile::FOLDER);
            struct stat entry;
            if (!next && ::fstatat(folder->handle(), level, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode)) {
                logger().error("onStartUpload: a file stands where the upload folder " + native + " goes");
                return refuse(i + 1 == levels.count() ? "Unable to upload file(s) : Error Making Path"
                                                      : "Unable to upload file(s) : Unknown error");
            }
            folder = next;
        }
    } catch (...) {
        logger().error("onStartUpload Caught Unknown Exception : ");
        return refuse("Unable to upload file(s) : Unknown error");
    }
    if (!folder) return refuse("Bad Params");

    // The receiving folder's own page: a folder's address ends with "/".
    std::string url = getShareURL() + PageFrame::linkName(shareName) + "/" + PageFrame::linkPath(rest);
    if (url.back() != '/') url += '/';
    const std::string page = "<HEAD><SCRIPT language='JavaScript'>\n"
                             "<!--\n"
                             "window.location='../../.." +
                             PageFrame::scriptString(url) +
                             "';\n"
                             "//-->\n"
                             "</SCRIPT>\n"
                             "<!-- MESSAGE: FILE UPLOAD: OK --></HEAD>\n";
    sendSyncHTTPUploadResponse(msg, page, true, native, room, folder);
}

void FenwykPlugin::onFinishUpload(const void*, MessagePtr& msg) {
    if (!checkSource(msg)) return;
    Poco::Net::HTTPRequest query("GET", "/form?" + fieldText(msg, HTTP_REQUEST, HTTP_REQUEST_2));
    Poco::Net::HTMLForm form(query);
    std::string shareName = form.get("sharename", "");
    if (shareName.empty()) shareName = fieldText(msg, HTTP_REQUEST, "SHARENAME");

    boost::shared_ptr<Fenwyk> share = m_db->getShareByName(shareName);
    if (!share) return;
    const int guestId = getShareUserID(share, msg);
    if (guestId == -1) return;

    const std::string path = fieldText(msg, HTTP_REQUEST, "UPLOADFILEPATH");
    const long long size = msg->hasRow(HTTP_REQUEST) ? (*msg)[HTTP_REQUEST].get("UPLOADFILESIZE").getInt64() : 0;
    boost::shared_ptr<Nerova::Data::GuestUser> guest = m_guestUsers->guestUserGet(guestId);
    if (!guest) return;
    const std::string now = Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::SORTABLE_FORMAT);
    FenwykHistory entry(share->shareId, path, size, now, guestId, guest->getName(), true);
    m_db->addHistory(entry);
}

void FenwykPlugin::onGetSharedFolderSize(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    Poco::Net::HTTPRequest request("GET", "/form?" + fieldText(msg, HTTP_REQUEST, HTTP_REQUEST_2));
    Poco::Net::HTMLForm form(request);
}

} // namespace Fenwyk
} // namespace Nerova
