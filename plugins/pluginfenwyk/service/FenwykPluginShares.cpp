// The owner's operations on shares, quick share, public access and share users.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"
#include "pluginfenwyk/service/RequestForms.h"

#include "common/UnhandledLog.h"

#include "morvath/util/HTTP.h"
#include "morvath/util/PathUtil.h"
#include "morvath/data/ShortURLManager.h"
#include "morvath/util/StringUtil.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <algorithm>
#include <vector>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

namespace {

const char* const NO_SHARES = "<shares></shares>";
const char* const NO_USERS = "<users></users>";
const char* const NO_USER = "<user></user>";

// The expiry test and the share pages read the period back; a text they cannot read as a time
// must not be stored. Poco's parser takes almost any text: only one that formats back to itself
// is a time in the layout.
bool isValidityPeriod(const std::string& text) {
    if (text.empty()) return true;
    Poco::DateTime time;
    int zone = 0;
    return Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, text, time, zone) &&
           Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::SORTABLE_FORMAT) == text;
}

std::string shareList(const Fenwyk& share) { return "<shares>" + share.toXML(false) + "</shares>"; }

// The short links of what the share was that it no longer is: a link to a page under its old
// name would pass to the next share of that name, one to its folder would show the path.
void dropStaleLinks(const Fenwyk& before, const Fenwyk& after) {
    const std::string kept = after.linkTarget();
    for (const std::string& target : before.linkTargets())
        if (target != kept) Nerova::ShortURLManager()->deleteShortURLTo(target);
}

// The new share as the store keeps it, so that its links lead to the stored name.
std::string addedShareList(FenwykDB& db, const Fenwyk& added) {
    boost::shared_ptr<Fenwyk> stored = db.getShare(added.shareId);
    if (stored) return shareList(*stored);
    Fenwyk cleaned(added);
    cleaned.shareName = Nerova::Util::sanitizeString(added.shareName, false);
    return shareList(cleaned);
}

} // namespace

void FenwykPlugin::onGetShares(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    sendSyncResponse(msg, m_db->getSharesXML());
}

void FenwykPlugin::onGetSharesForFilter(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    Poco::Net::HTMLForm form;
    if (!tryReadQueryForm(msg, form)) {
        sendSyncResponse(msg, NO_SHARES);
        return;
    }
    std::string answer;
    try {
        const std::string location = form.get("location", "");
        int userId = -1;
        std::vector<int> userShares;
        if (form.has("userid")) {
            userId = readInteger(form.get("userid"));
            m_db->getSharesForUser(userId, userShares);
        }
        answer = "<shares>";
        if (location.empty()) {
            if (userId != -1)
                for (int shareId : userShares)
                    if (boost::shared_ptr<Fenwyk> share = m_db->getShare(shareId)) answer += share->toXML(true);
        } else {
            std::vector<boost::shared_ptr<Fenwyk>> matches;
            m_db->getSharesForLocation(location, matches);
            for (const boost::shared_ptr<Fenwyk>& share : matches)
                if (userId == -1 || std::find(userShares.begin(), userShares.end(), share->shareId) != userShares.end())
                    answer += share->toXML(true);
        }
        answer += "</shares>";
    } catch (Poco::NotFoundException&) {
        answer = NO_SHARES;
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onAddShare(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::string answer = NO_SHARES;
    // The answer cannot say why a share was not added; the log does.
    std::string refusal;
    try {
        Poco::Net::HTMLForm form;
        std::string location;
        const bool read = tryReadBodyForm(msg, form);
        const std::string validity = form.get("validityperiod", "");
        if (!read) {
            refusal = "the body cannot be read as a form";
        } else if (acceptLocation(Nerova::Util::trim(form.get("sharelocation", "")), location, &refusal)) {
            if (isValidityPeriod(validity)) {
                Fenwyk share(Nerova::Util::trim(form.get("sharename", "")), location, form.get("viewmode", ""), validity,
                             readInteger(form.get("sharesizelimit", "0")), readInteger(form.get("viewsize", "0")),
                             form.has("thumbsize") ? readInteger(form.get("thumbsize")) : 1, 0);
                if (m_db->addShare(share, &refusal)) answer = addedShareList(*m_db, share);
            } else {
                refusal = "the validityperiod \"" + validity + "\" is no time of the form YYYY-MM-DD HH:MM:SS";
            }
        }
    } catch (...) {
        // Whatever went wrong, the share was not added: the empty list says so.
        Common::logUnhandled(logger(), "onAddShare");
    }
    if (!refusal.empty()) logger().error("addshare refused: " + refusal);
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onUpdateShare(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    Poco::Net::HTMLForm form;
    if (!tryReadBodyForm(msg, form)) {
        sendSyncResponse(msg, NO_SHARES);
        return;
    }
    std::string answer = NO_SHARES;
    try {
        std::string location;
        const std::string validity = form.get("validityperiod", "");
        if (acceptLocation(Nerova::Util::trim(form.get("sharelocation", "")), location) && isValidityPeriod(validity)) {
            // Stored as 0 or 1 whatever the form says.
            const int allowPublicAccess = readInteger(form.get("allowpublicaccess", "0")) != 0 ? 1 : 0;
            Fenwyk share(readInteger(Nerova::Util::trim(form.get("shareid", ""))),
                         Nerova::Util::trim(form.get("sharename", "")), location, form.get("viewmode", ""), validity,
                         readInteger(form.get("sharesizelimit", "0")), readInteger(form.get("viewsize", "0")),
                         form.has("thumbsize") ? readInteger(form.get("thumbsize")) : 1, allowPublicAccess);
            boost::shared_ptr<Fenwyk> before, stored;
            {
                Poco::Mutex::ScopedLock lock(m_shareUpdateMutex);
                // The store answers true for an id without a row: only a stored share is changed.
                before = m_db->getShare(share.shareId);
                if (before && m_db->updateShare(share)) stored = m_db->getShare(share.shareId);
            }
            if (stored) {
                dropStaleLinks(*before, *stored);
                answer = shareList(*stored);
            }
        }
    } catch (Poco::NotFoundException&) {
        answer = NO_SHARES;
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onDeleteShare(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    bool ok = false;
    try {
        Poco::Net::HTMLForm form;
        readQueryForm(msg, form);
        if (form.has("shareid")) {
            if (boost::shared_ptr<Fenwyk> share = m_db->getShare(readInteger(form.get("shareid")))) {
                // A share that stays keeps its links. One that goes takes every link it can have
                // had, also when its location is gone: a link would still show the path.
                if (m_db->deleteShare(share->shareId)) {
                    ok = true;
                    for (const std::string& target : share->linkTargets()) Nerova::ShortURLManager()->deleteShortURLTo(target);
                }
            }
        }
    } catch (...) {
        // Answered below: ok tells whether the share is gone.
    }
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("deleteshare", ok, ""));
}

void FenwykPlugin::onQuickShare(const void*, MessagePtr& msg) {
    if (msg->m_authKey.m_authLocation == AuthKey::LOCATION_SERVER) {
        // On the server machine itself a path may be published without the owner's login,
        // but not by a request whose source the core did not accept.
        if (!checkSource(msg)) return;
    } else if (msg->m_authKey.m_authRole == AuthKey::ROLE_GUEST) {
        sendSyncResponse(msg, NO_SHARES);
        return;
    } else if (!checkOwner(msg)) {
        return;
    }

    Poco::Net::HTMLForm form;
    if (!tryReadBodyForm(msg, form)) {
        sendSyncResponse(msg, NO_SHARES);
        return;
    }
    std::string answer = NO_SHARES;
    try {
        std::string sent;
        Poco::URI::decode(form.get("sharelocation", ""), sent);
        sent = Nerova::Util::convertPathToNative(Nerova::Util::trim(sent));
        std::string location;
        if (acceptLocation(sent, location)) {
            if (boost::shared_ptr<Fenwyk> existing = m_db->getShareByLocation(location)) {
                answer = "<shares><meta><duplicate>1</duplicate></meta>" + existing->toXML(false) + "</shares>";
            } else {
                // Named after the path as sent, stored under the path as tested.
                std::string name;
                if (m_db->uniqueShareName(sent, name)) {
                    Fenwyk share(name, location, form.get("viewmode", ""), "", 0, 0, 1, 1);
                    if (m_db->addShare(share)) answer = addedShareList(*m_db, share);
                }
            }
        }
    } catch (Poco::NotFoundException&) {
        answer = NO_SHARES;
    } catch (Poco::SyntaxException&) {
        // A "%" of the second decoding that escapes nothing.
        answer = NO_SHARES;
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onSetAllowPublicAccess(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    bool ok = false;
    Poco::Net::HTMLForm form;
    if (tryReadQueryForm(msg, form)) {
        try {
            const int shareId = readInteger(Nerova::Util::trim(form.get("shareid")));
            // Stored as 0 or 1 whatever the form says.
            const int allowPublicAccess = readInteger(form.get("allowpublicaccess")) != 0 ? 1 : 0;
            // The whole record is written back: a rewrite by "updateshare" must not fall between.
            Poco::Mutex::ScopedLock lock(m_shareUpdateMutex);
            if (boost::shared_ptr<Fenwyk> share = m_db->getShare(shareId)) {
                const Fenwyk before(*share);
                share->allowPublicAccess = allowPublicAccess;
                ok = m_db->updateShare(*share);
                // A private folder has no short link.
                if (ok) dropStaleLinks(before, *share);
                // A public share needs no admissions.
                if (ok && share->isPublic()) ok = m_db->deleteUsersForShare(shareId);
            }
        } catch (Poco::Exception& e) {
            logger().error(std::string("onSetAllowPublicAccess") + " - Caught unhandled Poco exception [" +
                           e.message() + "]");
            ok = false;
        }
    }
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("setallowpublicaccess", ok, ""));
}

void FenwykPlugin::onGetUsersForShare(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::string answer = NO_USERS;
    Poco::Net::HTMLForm form;
    try {
        if (tryReadQueryForm(msg, form) && form.has("shareid"))
            answer = m_db->getUsersForShareXML(readInteger(form.get("shareid")));
    } catch (Poco::NotFoundException&) {
        answer = NO_USERS;
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onGetAddUsersForShare(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::string answer = NO_USERS;
    Poco::Net::HTMLForm form;
    try {
        if (tryReadQueryForm(msg, form) && form.has("shareid"))
            answer = m_db->getAddUsersForShareXML(readInteger(form.get("shareid")));
    } catch (Poco::NotFoundException&) {
        answer = NO_USERS;
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onAddUserToShare(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    bool ok = false;
    Poco::Net::HTMLForm form;
    try {
        // Read only: the write right is given on its own.
        if (tryReadQueryForm(msg, form) && form.has("shareid") && form.has("userid"))
            ok = m_db->addUserToShare(readInteger(form.get("shareid")), readInteger(form.get("userid")), 0);
    } catch (Poco::NotFoundException&) {
        ok = false;
    }
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("addusertoshare", ok, ""));
}

void FenwykPlugin::onDeleteUserFromShare(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    bool ok = false;
    Poco::Net::HTMLForm form;
    try {
        if (tryReadQueryForm(msg, form) && form.has("shareid") && form.has("userid"))
            ok = m_db->deleteUserFromShare(readInteger(form.get("shareid")), readInteger(form.get("userid")));
    } catch (Poco::NotFoundException&) {
        ok = false;
    }
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("deleteuserfromshare", ok, ""));
}

void FenwykPlugin::onGetUserAccessForShare(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::string answer = NO_USER;
    Poco::Net::HTMLForm form;
    try {
        if (tryReadQueryForm(msg, form)) {
            const int shareId = form.has("shareid") ? readInteger(form.get("shareid")) : 0;
            const int userId = form.has("userid") ? readInteger(form.get("userid")) : 0;
            answer = m_db->getUserAccessForShare(userId, shareId);
        }
    } catch (Poco::NotFoundException&) {
        answer = "<access><writemode>0</writemode></access>";
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onSetUserAccessForShare(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    bool ok = false;
    Poco::Net::HTMLForm form;
    try {
        if (tryReadQueryForm(msg, form)) {
            const int shareId = form.has("shareid") ? readInteger(form.get("shareid")) : 0;
            const int userId = form.has("userid") ? readInteger(form.get("userid")) : 0;
            // Only "1" gives the write right; "true", "yes" or "01" do not.
            const bool write = form.has("write") && form.get("write") == "1";
            ok = m_db->setUserAccessForShare(userId, shareId, write);
        }
    } catch (Poco::NotFoundException&) {
        ok = false;
    }
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("setuseraccess", ok, ""));
}

bool FenwykPlugin::acceptLocation(const std::string& location, std::string& accepted, std::string* refusal) {
    auto refuse = [refusal](const std::string& why) {
        if (refusal) *refusal = why;
        return false;
    };
    if (location.empty()) return refuse("no sharelocation was given");
    // The file system would stop at a NUL byte, the tests below would not.
    if (location.find('\0') != std::string::npos) return refuse("the sharelocation holds a NUL byte");
    try {
        // One text for every test and for the store: absolute, without "." or ".." and without
        // a closing separator, so that "/allowed/../../etc" is tested as "/etc".
        Poco::Path path(location);
        path.makeAbsolute();
        if (path.getFileName() == "." || path.getFileName() == "..") path.makeDirectory();
        std::string text = path.toString();
        if (text.size() > 1 && text.back() == Poco::Path::separator()) text.erase(text.size() - 1);

        Poco::File file(text);
        if (!file.exists()) return refuse(text + " does not exist");
        if (!(file.isDirectory() || file.isFile())) return refuse(text + " is neither a folder nor a file");
        if (!Nerova::Util::isAllowedPath(text, false, true))
            return refuse(text + (Nerova::Util::isAllowedPath(text, false, false) ? " lies outside AllowedRoots"
                                                                                   : " lies in the profile folder"));
        accepted = text;
        return true;
    } catch (Poco::Exception& e) {
        // A path that cannot be examined cannot be shared.
        return refuse(location + " cannot be examined: " + e.displayText());
    }
}

} // namespace Fenwyk
} // namespace Nerova
