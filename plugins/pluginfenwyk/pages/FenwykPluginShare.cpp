// The share page router: a share's folders as pages, its files handed to the core, its
// pictures as thumbnails and slides.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"

#include "morvath/data/GuestUser.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ServerSettings.h"
#include "morvath/util/StringUtil.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

#include <sys/stat.h>

#include <cerrno>
#include <exception>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

namespace {

const std::string SHARE_PREFIX = "share/";

std::string hintPage(const std::string& product, const std::string& fullURL) {
    const std::string gap37(37, ' ');
    const std::string gap38(38, ' ');
    return "<html><head><title>" + Util::escapeHTML(product) + " - Fenwyk</title></head>" + gap37 + "<body><h1>" +
           Util::escapeHTML(product) + " Fenwyk</h1>" + gap37 + "It appears your URL is missing a '/' at the end.<br />" +
           gap38 + "<a href=\"" + Util::escapeHTML(fullURL) + "/\" >Click here to Continue</a>" + gap38 + "</body></html>";
}

} // namespace

void FenwykPlugin::recordDownload(const boost::shared_ptr<Fenwyk>& share, const std::string& path, long long size, int guestId) {
    boost::shared_ptr<Data::GuestUser> guest = m_guestUsers->guestUserGet(guestId);
    const std::string date = Poco::DateTimeFormatter::format(Poco::DateTime(), Poco::DateTimeFormat::SORTABLE_FORMAT);
    FenwykHistory history = guest ? FenwykHistory(share->shareId, path, size, date, guestId, guest->getName())
                                  : FenwykHistory(share->shareId, path, size, date, -1, tr("Anonymous"));
    m_db->addHistory(history);
}

void FenwykPlugin::answerFolderPage(MessagePtr& msg, std::function<std::string()> build) {
    MessagePtr request = msg;
    m_pageBuilds.run(fieldText(msg, SYNC_PROXY_SERVICE, SYNC_TOKEN), [this, request, build]() mutable {
        std::string page;
        try {
            page = build();
        } catch (Poco::Exception& e) {
            logger().error(e.displayText());
            page = getErrorHTML("");
        } catch (...) {
            logger().error("Unknown Exception in GetShare");
            page = getErrorHTML("");
        }
        sendSyncHTTPResponse(request, std::move(page), 200);
    }, Nerova::System::ServerSettings::sharePageBuilds());
}

void FenwykPlugin::onGetShare(const void* sender, MessagePtr& msg) {
    if (hasField(msg, HTTP_REQUEST, "WEBDAV_OPERATION")) {
        onStartWebDAVReq(sender, msg);
        return;
    }
    if (!checkSource(msg)) return;

    // Every request gets one answer: once one is posted, a later failure is only logged.
    bool answered = false;
    auto answer = [&](std::string html, int status) {
        sendSyncHTTPResponse(msg, std::move(html), status);
        answered = true;
    };
    try {
        const std::string& operation = msg->m_operation;
        if (operation == "share" || operation == SHARE_PREFIX) return answer(getErrorHTML(""), 200);
        // A query that does not read (a bad escape, too many fields) is answered like any refusal.
        Poco::Net::HTTPRequest query("GET", "/form?" + fieldText(msg, HTTP_REQUEST, HTTP_REQUEST_2));
        Poco::Net::HTMLForm form(query);
        if (operation.find("..") != std::string::npos || operation.find('/') != SHARE_PREFIX.size() - 1)
            return answer(getErrorHTML(""), 200);

        std::string shareName;
        std::string subPath;
        splitIntoParts(operation.substr(SHARE_PREFIX.size()), shareName, subPath);
        if (shareName.empty()) return answer(getErrorHTML(""), 200);
        boost::shared_ptr<Fenwyk> share = m_db->getShareByName(shareName);
        if (!share) return answer(getErrorHTML(""), 200);
        if (share->isExpired()) return answer(getErrorHTML("Folder Share Time Period Expired!"), 200);

        int guestId = -1;
        if (!share->isPublic()) {
            guestId = getShareUserID(share, msg);
            if (guestId == -1) return;
        }

        const std::string target =
            Util::convertPathToNative(subPath.empty() ? share->shareLocation : share->shareLocation + "/" + subPath);
        // Opened once, here, and judged by what the open reached, whatever the name leads to by
        // the time it is sent, drawn or listed. What the core would not list or serve is not there for a
        // guest: the profile folder, a link out of the allowed roots or out of the share,
        // anything but a folder or a regular file. Only a missing path that would have passed is
        // missing, so that nothing tells what exists elsewhere.
        int error = 0;
        const Util::OpenedFile::Ptr opened =
            Util::OpenedFile::openBeneath(share->shareLocation, target, Util::OpenedFile::FILE_OR_FOLDER, &error);
        if (!opened) {
            const bool missing =
                error != EACCES && Util::isAllowedPath(target, false, true) && Util::pathStaysInside(target, share->shareLocation);
            return answer(getErrorHTML(""), missing ? 404 : 200);
        }
        const bool folder = opened->isFolder();
        // Nor is a zip of a job, which only its own download hands out.
        if (!folder && CompressFolderActivity::isLiveZip(target)) return answer(getErrorHTML(""), 200);

        if (folder) {
            const std::string fullURL = fieldText(msg, HTTP_REQUEST, HTTP_FULL_URL);
            if (fullURL.empty()) return answer(getErrorHTML(""), 200);
            if (fullURL.back() != '/') return answer(hintPage(getProductName(), fullURL), 200);
            if (serveFolderZip(msg, form, share, target, subPath, guestId)) {
                answered = true;
                return;
            }
            // Only a folder's page shows what the guest may write.
            const bool canWrite = guestId != -1 && m_db->hasWriteAccessForShare(guestId, share->shareId);
            std::string userName;
            if (guestId != -1) {
                boost::shared_ptr<Data::GuestUser> guest = m_guestUsers->guestUserGet(guestId);
                if (guest) userName = guest->getName();
            }
            std::string view = form.get("vm", "");
            if (view != "gallery" && view != "list" && view != "music") view.clear();
            const std::string am = form.get("am", "share");
            const bool below = !subPath.empty();
            if (view == "gallery" || (view.empty() && share->viewMode == "GALLERY")) {
                const int viewSize = share->viewSize;
                const int thumbSize = share->thumbSize;
                answerFolderPage(msg, [this, target, below, shareName, subPath, viewSize, thumbSize, canWrite, userName, am,
                                       opened] {
                    return getThumbList(target, below, shareName, subPath, viewSize, thumbSize, canWrite, userName, am, opened);
                });
            } else if (view == "music" || (view.empty() && share->viewMode == "MUSIC")) {
                answerFolderPage(msg, [this, target, below, shareName, subPath, canWrite, userName, am, opened] {
                    return getMusicList(target, below, shareName, subPath, canWrite, userName, am, opened);
                });
            } else {
                answerFolderPage(msg, [this, target, below, shareName, subPath, canWrite, userName, am, opened] {
                    return getFileList(target, below, shareName, subPath, canWrite, userName, am, opened);
                });
            }
            answered = true;
            return;
        }

        if (form.has("thumbsize") || form.has("viewsize")) {
            // It throws only before it answers.
            sendShareImage(msg, share, opened, guestId, form);
            answered = true;
            return;
        }

        std::string name;
        std::string parent;
        Util::splitFolder(target, name, parent);
        if (!handOffFile(msg, opened, name, guestId, false)) return answer(getErrorHTML(""), 200);
        answered = true;

        // The size of what was handed off, as it is now.
        struct stat now {};
        const long long sent = static_cast<long long>(opened->currentStatus(now) ? now.st_size : opened->status().st_size);
        recordDownload(share, target, sent, guestId);
    } catch (Poco::Exception& e) {
        logger().error(e.displayText());
        if (!answered) sendSyncHTTPResponse(msg, getErrorHTML(""), 200);
    } catch (...) {
        logger().error("Unknown Exception in GetShare");
        if (!answered) sendSyncHTTPResponse(msg, getErrorHTML(""), 200);
    }
}

} // namespace Fenwyk
} // namespace Nerova
