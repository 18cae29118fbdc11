// Who a visitor of a share is, what it reaches through its shares, and "GETFILE".
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"

#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/PathUtil.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Timestamp.h>

#include <cerrno>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

int FenwykPlugin::getShareUserID(boost::shared_ptr<Fenwyk> share, MessagePtr& msg) {
    int id = -1;
    if (msg->m_authKey.m_authRole == AuthKey::ROLE_GUEST) {
        id = API::GuestUserManager::getGuestUserID(msg->m_authKey.m_authUserName);
        if (id != -1 && m_db->checkCredentials(share->shareId, id)) return id;
        // A logged-in guest without permission may still bring other credentials.
    }
    if (!hasField(msg, HTTP_REQUEST, HTTP_CRED_INFO)) {
        sendLoginDemand(msg);
        return -1;
    }
    // As the front counts: a stranger locks only his own address.
    const std::string peer = fieldText(msg, HTTP_REQUEST, HTTP_CLIENT_IP);
    if (m_loginAttempts.isLocked(peer)) {
        sendLoginDemand(msg);
        return -1;
    }
    if (m_db->checkCredentials(share->shareId, fieldText(msg, HTTP_REQUEST, HTTP_CRED_INFO), id)) return id;
    sendLoginDemand(msg);
    m_loginAttempts.addAttempt(peer);
    return -1;
}

std::vector<boost::shared_ptr<Fenwyk>> FenwykPlugin::guestShares(int guestId) {
    std::vector<int> ids;
    m_db->getSharesForUser(guestId, ids);
    std::vector<boost::shared_ptr<Fenwyk>> shares;
    for (int id : ids)
        if (boost::shared_ptr<Fenwyk> share = m_db->getShare(id)) shares.push_back(share);
    return shares;
}

boost::shared_ptr<Fenwyk> FenwykPlugin::findGuestShare(int guestId, const std::string& path) {
    // The profile folder holds the password hashes, and a share may hold the profile folder.
    if (!Util::isAllowedPath(path, false, true)) return boost::shared_ptr<Fenwyk>();
    for (const boost::shared_ptr<Fenwyk>& share : guestShares(guestId))
        if (Util::pathStaysInside(path, share->shareLocation) && !share->isExpired()) return share;
    return boost::shared_ptr<Fenwyk>();
}

bool FenwykPlugin::isPublicPath(const std::string& path, std::string* location) {
    return Util::isAllowedPath(path, false, true) && m_db->isLocationSharedPublic(path, location);
}

bool FenwykPlugin::reachThroughShare(MessagePtr& msg, const std::string& path, bool logDownload, ShareReach& reach) {
    // A zip of a job is its starter's alone, whoever reads its name.
    if (CompressFolderActivity::isLiveZip(path)) return false;
    if (msg->m_authKey.m_authRole == AuthKey::ROLE_ANONYMOUS) return isPublicPath(path, &reach.location);
    const int guestId = API::GuestUserManager::getGuestUserID(msg->m_authKey.m_authUserName);
    if (guestId == -1) return false;
    boost::shared_ptr<Fenwyk> share = findGuestShare(guestId, path);
    if (!share) return false;

    reach.writable = m_db->hasWriteAccessForShare(guestId, share->shareId);
    reach.location = share->shareLocation;
    if (logDownload) {
        // Measured as it will be sent: opened once, beneath the share.
        int error = 0;
        reach.file = Util::OpenedFile::openBeneath(share->shareLocation, path, Util::OpenedFile::FILE_OR_FOLDER, &error);
        // Something is there that the name no longer leads to inside the share.
        if (!reach.file && error == EACCES) return false;
        if (reach.file && !reach.file->isFolder()) {
            const std::string now = Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::SORTABLE_FORMAT);
            FenwykHistory entry(share->shareId, path, static_cast<long long>(reach.file->status().st_size), now, guestId,
                                msg->m_authKey.m_authUserName);
            m_db->addHistory(entry);
        }
    }
    return true;
}

bool FenwykPlugin::doesGuestHaveAccess(MessagePtr& msg, const std::string& path, bool& writable, std::string& location,
                                       bool logDownload) {
    const bool anonymous = msg->m_authKey.m_authRole == AuthKey::ROLE_ANONYMOUS;
    if (anonymous) writable = false;
    ShareReach reach;
    if (!reachThroughShare(msg, path, logDownload, reach)) return false;
    writable = reach.writable;
    if (!anonymous) location = reach.location;
    return true;
}

void FenwykPlugin::onGetFile(const void*, MessagePtr& msg) {
    try {
        if (!onAuthentication(msg, AuthKey::SOURCE_ACCEPTED)) return;
        bool writable = false;
        std::string location;
        if (!doesGuestHaveAccess(msg, fieldText(msg, HTTP_REQUEST, "FILEPATH"), writable, location, true)) return;
        MessagePtr reply = Nerova::Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
        reply->m_fromService = m_name;
        copyToken(msg, reply);
        (*reply)[HTTP_RESPONSE]["ALLOW"] = VariantField(1);
        m_dispatcher->postMessage(reply);
    } catch (...) {
        // A request it may not have, or cannot be tested: no answer at all.
    }
}

} // namespace Fenwyk
} // namespace Nerova
