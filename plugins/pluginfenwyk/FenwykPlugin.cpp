#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"
#include "common/UnhandledLog.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykVersion.h"
#include "pluginfenwyk/RequestForms.h"

#include "morvath/CustomizationManager.h"
#include "morvath/EmailManager.h"
#include "morvath/Exception.h"
#include "morvath/GuestUser.h"
#include "morvath/HTTP.h"
#include "morvath/MessageEventInfo.h"
#include "morvath/MessageUtil.h"
#include "morvath/NetUtil.h"
#include "morvath/PathUtil.h"
#include "morvath/PoManager.h"
#include "morvath/ProfileManager.h"
#include "morvath/ShortURLManager.h"
#include "morvath/StringUtil.h"

#include <Poco/Bugcheck.h>
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace Nerova {
namespace Fenwyk {

namespace {

using Nerova::Data::AuthKey;
using Nerova::Data::Message;
using Nerova::Data::VariantField;
using MessagePtr = boost::shared_ptr<Message>;
using Handler = Nerova::Util::OpProcessor<FenwykPlugin>::Handler;

const char* const TRANSLATIONS_ARCHIVE = "translations.zip";
const char* const RESOURCE_ARCHIVE = "resource.zip";
const char* const FENWYK_TIMER = "FENWYK_TIMER";

Poco::Logger& logger() { return Poco::Logger::get("Fenwyk"); }

std::string tr(const std::string& text) { return Nerova::PoManager()->getTranslation(text); }

void setBody(MessagePtr& msg, const std::string& body) { msg->setRawData(body.data(), body.size()); }

// Reads a request without adding rows to it.
bool hasField(const MessagePtr& msg, const std::string& row, const std::string& field) {
    return msg->hasRow(row) && (*msg)[row].hasField(field);
}

std::string fieldText(const MessagePtr& msg, const std::string& row, const std::string& field) {
    return msg->hasRow(row) ? (*msg)[row].get(field).getString() : std::string();
}

void copyToken(const MessagePtr& from, MessagePtr& to) {
    (*to)[SYNC_PROXY_SERVICE][SYNC_TOKEN] = VariantField(fieldText(from, SYNC_PROXY_SERVICE, SYNC_TOKEN));
}

} // namespace

std::string getProductName() {
    std::optional<std::string> name = Nerova::CustomizationManager()->getCustomizationValue("PRODUCT_NAME");
    return name ? *name : std::string("Nerova");
}

FenwykPlugin::FenwykPlugin()
    : m_dispatcher(nullptr), m_name("fenwyk"), m_db(new FenwykDB), m_vfs(new Nerova::Util::VirtualFS),
      m_cacheActivity(nullptr), m_loginAttempts(5, 60, 600), m_guestUsers(new Nerova::Data::GuestUserManager), m_cacheTotal(0),
      m_cacheCompleted(0), m_sizeTable{} {
    m_ops.registerOperation("getshares", Handler(this, &FenwykPlugin::onGetShares));
    m_ops.registerOperation("getsharesfilter", Handler(this, &FenwykPlugin::onGetSharesForFilter));
    m_ops.registerOperation("getusersforshare", Handler(this, &FenwykPlugin::onGetUsersForShare));
    m_ops.registerOperation("getaddusersforshare", Handler(this, &FenwykPlugin::onGetAddUsersForShare));
    m_ops.registerOperation("getuseraccessforshare", Handler(this, &FenwykPlugin::onGetUserAccessForShare));
    m_ops.registerOperation("setuseraccessforshare", Handler(this, &FenwykPlugin::onSetUserAccessForShare));
    m_ops.registerOperation("addshare", Handler(this, &FenwykPlugin::onAddShare));
    m_ops.registerOperation("updateshare", Handler(this, &FenwykPlugin::onUpdateShare));
    m_ops.registerOperation("deleteshare", Handler(this, &FenwykPlugin::onDeleteShare));
    m_ops.registerOperation("addusertoshare", Handler(this, &FenwykPlugin::onAddUserToShare));
    m_ops.registerOperation("deleteuserfromshare", Handler(this, &FenwykPlugin::onDeleteUserFromShare));
    m_ops.registerOperation("gethistory", Handler(this, &FenwykPlugin::onGetHistory));
    m_ops.registerOperation("clearhistory", Handler(this, &FenwykPlugin::onClearHistory));
    m_ops.registerOperation("clearcache", Handler(this, &FenwykPlugin::onClearCache));
    m_ops.registerOperation("getstatus", Handler(this, &FenwykPlugin::onGetStatus));
    m_ops.registerOperation("sendsharetoemail", Handler(this, &FenwykPlugin::onSendShareToEmail));
    m_ops.registerOperation("geturlforemail", Handler(this, &FenwykPlugin::onGetURLForEmail));
    m_ops.registerOperation("showgs", Handler(this, &FenwykPlugin::onShowGS));
    m_ops.registerOperation("setshowgs", Handler(this, &FenwykPlugin::onSetShowGS));
    m_ops.registerOperation("getcustomheader", Handler(this, &FenwykPlugin::onGetCustomHeader));
    m_ops.registerOperation("setcustomheader", Handler(this, &FenwykPlugin::onSetCustomHeader));
    m_ops.registerOperation("startcaching", Handler(this, &FenwykPlugin::onStartCaching));
    m_ops.registerOperation("cancelcaching", Handler(this, &FenwykPlugin::onCancelCaching));
    m_ops.registerOperation("imageprecache", Handler(this, &FenwykPlugin::onImagePreCache));
    m_ops.registerOperation("getcachestatus", Handler(this, &FenwykPlugin::onGetCachingStatus));
    m_ops.registerOperation("getsharedfoldersize", Handler(this, &FenwykPlugin::onGetSharedFolderSize));
    m_ops.registerOperation("getprivateurlforemail", Handler(this, &FenwykPlugin::onGetPrivateURLForEmail));
    m_ops.registerOperation("getdownloadlist", Handler(this, &FenwykPlugin::getCurrentlyDownloadedFiles));
    m_ops.registerOperation("setallowpublicaccess", Handler(this, &FenwykPlugin::onSetAllowPublicAccess));
    m_ops.registerOperation("quickshare", Handler(this, &FenwykPlugin::onQuickShare));
    m_ops.registerOperation("SEND_FILE_COMPLETE", Handler(this, &FenwykPlugin::onSendFileComplete));
    m_ops.registerOperation(SYNC_CANCELSYNC, Handler(this, &FenwykPlugin::onCancelSync));
    m_ops.registerOperation("START_UPLOAD", Handler(this, &FenwykPlugin::onStartUpload));
    m_ops.registerOperation("FINISH_UPLOAD", Handler(this, &FenwykPlugin::onFinishUpload));
    m_ops.registerOperation(TIMER, Handler(this, &FenwykPlugin::onTimer));
    m_ops.registerOperation("START_WEBDAV_REQ", Handler(this, &FenwykPlugin::onStartWebDAVReq));
    m_ops.registerOperation("getguestshares", Handler(this, &FenwykPlugin::onGetGuestShares));
    m_ops.registerOperation("getfilelist", Handler(this, &FenwykPlugin::onGetFileList));
    m_ops.registerOperation("getdirectorylist", Handler(this, &FenwykPlugin::onGetDirectoryList));
    m_ops.registerOperation("getfsthumbimage", Handler(this, &FenwykPlugin::onGetFSThumbImage));
    m_ops.registerOperation("getfsslideimage", Handler(this, &FenwykPlugin::onGetFSThumbImage));
    m_ops.registerOperation("getfolder.jpg", Handler(this, &FenwykPlugin::onGetFolderJpg));
    m_ops.registerOperation("GETFILE", Handler(this, &FenwykPlugin::onGetFile));
    m_ops.registerOperation("downloadfile", Handler(this, &FenwykPlugin::onDownloadFile));
    m_ops.registerOperation("START_GUEST_UPLOAD", Handler(this, &FenwykPlugin::onStartGuestUpload));
    m_ops.registerOperation("createfolder", Handler(this, &FenwykPlugin::onCreateFolder));
    m_ops.registerOperation("renamefile", Handler(this, &FenwykPlugin::onRenameFile));
    m_ops.registerOperation("deletefile", Handler(this, &FenwykPlugin::onDeleteFile));
    m_ops.registerOperation("copyfile", Handler(this, &FenwykPlugin::onCopyFile));
    m_ops.registerOperation("renameormove", Handler(this, &FenwykPlugin::onRenameOrMove));
    m_ops.registerOperation("startzip", Handler(this, &FenwykPlugin::onStartZip));
    m_ops.registerOperation("getvideocaps", Handler(this, &FenwykPlugin::onGetVideoCaps));
    m_ops.registerOperation("getmetadatainfo", Handler(this, &FenwykPlugin::onGetMetaDataInfo));
    m_ops.registerOperation("splitfilepaths", Handler(this, &FenwykPlugin::onSplitFilePaths));
}

FenwykPlugin::~FenwykPlugin() {
    // Only when shutdown did not run; the job's destructor waits for its end.
    delete m_cacheActivity;
    delete m_guestUsers;
}

bool FenwykPlugin::init(const std::string& pluginDir) {
    m_pluginDir = pluginDir;
    m_sizeTable[THUMB_SMALL] = 64;
    m_sizeTable[THUMB_MEDIUM] = 128;
    m_sizeTable[THUMB_LARGE] = 256;
    m_sizeTable[VIEW_NORMAL_WIDTH] = 800;
    m_sizeTable[VIEW_NORMAL_HEIGHT] = 600;
    m_sizeTable[VIEW_LARGE_WIDTH] = 1024;
    m_sizeTable[VIEW_LARGE_HEIGHT] = 768;
    return true;
}

const std::string& FenwykPlugin::name() const { return m_name; }

bool FenwykPlugin::startup(Nerova::System::MessageDispatcher* dispatcher) {
    m_dispatcher = dispatcher;

    Poco::Path dataPath(Poco::Path::forDirectory(Nerova::API::ProfileManager::getProfileRootDir()));
    dataPath.pushDirectory(DEFAULT_PLUGINDATA);
    dataPath.pushDirectory(m_name);
    Poco::File dataDir(dataPath);
    if (!dataDir.exists()) {
        dataDir.createDirectories();
        if (!dataDir.exists()) {
            logger().error("Failed creating fenwyk data directory!");
            return false;
        }
    }

    std::string token;
    Nerova::API::ProfileManager::getSecurityToken(m_name, token);

    m_db->openDB(Poco::Path(dataPath, "fenwyk.db").toString(), "");

    boost::shared_ptr<Nerova::System::MessageEventInfo> event(new Nerova::System::MessageEventInfo);
    event->m_event += Poco::Delegate<FenwykPlugin, MessagePtr, true>(this, &FenwykPlugin::onMessage);
    bool retval = m_dispatcher->registerService(this, event);
    poco_assert(retval);

    if (m_vfs->getArchive().empty()) m_vfs->setArchive(m_pluginDir + RESOURCE_ARCHIVE);

    try {
        std::ostringstream css;
        long long size = 0;
        m_vfs->readFile("fenwyk.css", css, size);
        m_css = css.str();
    } catch (Poco::Exception& e) {
        logger().error(e.displayText());
    } catch (...) {
        logger().error("Unknown Exception loading CSS");
    }

    m_dispatcher->postMessage(Nerova::Util::MessageUtil::createNewTimerStartMessage(m_name, FENWYK_TIMER, 60000, -1));

    if (!Nerova::PoManager()->addPoVfs(m_pluginDir + TRANSLATIONS_ARCHIVE, m_name))
        Poco::Logger::root().error("Failed to load Fenwyk translations");

    migrateUsers();
    return true;
}

bool FenwykPlugin::shutdown() {
    // First, so that no handler is running or will run while the members below are torn down.
    const bool unregistered = m_dispatcher ? m_dispatcher->unregisterService(this) : false;

    {
        Poco::Mutex::ScopedLock lock(m_downloadsMutex);
        m_downloads.clear();
    }

    std::map<std::string, boost::shared_ptr<CompressFolderActivity>> zipJobs;
    {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        zipJobs.swap(m_zipJobs);
    }
    zipJobs.clear();

    Nerova::Cache::CacheActivity* job = nullptr;
    {
        Poco::Mutex::ScopedLock lock(m_cacheMutex);
        job = m_cacheActivity;
        m_cacheActivity = nullptr;
    }
    if (job) {
        job->activity().stop();
        if (job->activity().isRunning()) {
            try {
                job->activity().wait(5000);
            } catch (Poco::TimeoutException&) {
            }
        }
        // Even a job that outlived the wait: its destructor waits for the end, so no thread is
        // left in this library's code once it is unloaded.
        delete job;
    }

    if (m_guestUsers) {
        delete m_guestUsers;
        m_guestUsers = nullptr;
    }

    if (m_dispatcher) m_dispatcher->postMessage(Nerova::Util::MessageUtil::createNewTimerStopMessage(m_name, FENWYK_TIMER));

    if (!Nerova::PoManager()->removePoVfs(m_pluginDir + TRANSLATIONS_ARCHIVE))
        Poco::Logger::root().error("Failed to remove Fenwyk translations");

    return unregistered;
}

void FenwykPlugin::onMessage(const void* sender, MessagePtr& msg) {
    if (static_cast<const Nerova::System::MessageDispatcher*>(sender)->m_isDeferred == 0) {
        Nerova::DeferredDispatcher()->postMessage(msg);
        return;
    }

    try {
        const std::string& operation = msg->m_operation;
        if (operation.compare(0, 5, "share") == 0) {
            onGetShare(sender, msg);
            return;
        }
        if (m_ops.processOperation(msg, true)) return;

        if (m_vfs->getArchive().empty()) m_vfs->setArchive(m_pluginDir + RESOURCE_ARCHIVE);

        if (operation == "force_auth.gif" && msg->m_authKey.m_authRole != AuthKey::ROLE_GUEST &&
            !hasField(msg, HTTP_REQUEST, HTTP_CRED_INFO)) {
            MessagePtr reply = Nerova::Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
            reply->m_fromService = m_name;
            setBody(reply, getErrorHTML("Invalid Authorization to Access Page"));
            copyToken(msg, reply);
            Nerova::Util::MessageUtil::addHTTPResponse(reply, 200, "text/html; charset=utf-8");
            (*reply)[HTTP_RESPONSE][HTTP_AUTHENTICATION_REALM] = VariantField(getProductName() + " Fenwyk");
            m_dispatcher->postMessage(reply);
            return;
        }

        MessagePtr reply = Nerova::Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
        std::string contentType = Nerova::Util::HTTP::getHTTPContentType(operation);
        try {
            std::ostringstream bytes;
            long long size = 0;
            m_vfs->readFile(operation, bytes, size);
            if (size != 0) {
                setBody(reply, bytes.str());
            } else {
                setBody(reply, getErrorHTML(""));
                contentType = "text/html";
            }
        } catch (Nerova::Exception& e) {
            logger().error(e.displayText());
            setBody(reply, getErrorHTML(""));
            contentType = "text/html";
        }
        copyToken(msg, reply);
        (*reply)[HTTP_RESPONSE][HTTP_CACHE_CONTROL] = VariantField("max-age=1800");
        Nerova::Util::MessageUtil::addHTTPResponse(reply, 200, contentType);
        m_dispatcher->postMessage(reply);
    } catch (...) {
        Common::logUnhandled(logger(), "onMessage");
    }
}

bool FenwykPlugin::onAuthentication(MessagePtr& msg, AuthKey::AuthSource required) {
    return msg->m_authKey.m_authSource >= static_cast<int>(required);
}

bool FenwykPlugin::onAuthentication(MessagePtr& msg, AuthKey::AuthRole required) {
    return msg->m_authKey.m_authRole >= static_cast<int>(required);
}

bool FenwykPlugin::checkSource(MessagePtr& msg) {
    if (onAuthentication(msg, AuthKey::SOURCE_ACCEPTED)) return true;
    logger().error("Authentication Failed.");
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("Authentication Failed", false, tr("Bad Source")));
    return false;
}

bool FenwykPlugin::checkOwner(MessagePtr& msg) {
    if (!checkSource(msg)) return false;
    if (!onAuthentication(msg, AuthKey::ROLE_OWNER)) {
        logger().error("Authentication Failed.");
        sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("Authentication Failed", false, tr("Bad Role")));
        return false;
    }
    if (!Nerova::API::ProfileManager::isProfileLoggedIn()) {
        logger().error("Profile Unavailable.");
        sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("Profile Unavailable", false,
                                                               tr("No Profile Available for Operation")));
        return false;
    }
    return true;
}

void FenwykPlugin::sendSyncResponse(MessagePtr& request, const std::string& body) {
    postReply(request, body, 200, "text/xml; charset=utf-8");
}

void FenwykPlugin::sendSyncHTTPResponse(MessagePtr& request, const std::string& html, int status) {
    postReply(request, html, status, "text/html; charset=utf-8");
}

void FenwykPlugin::postReply(MessagePtr& request, const std::string& body, int status, const std::string& contentType) {
    MessagePtr reply = Nerova::Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
    setBody(reply, body);
    reply->m_fromService = m_name;
    copyToken(request, reply);
    Nerova::Util::MessageUtil::addHTTPResponse(reply, status, contentType);
    m_dispatcher->postMessage(reply);
}

std::string FenwykPlugin::getErrorHTML(const std::string& message) {
    std::string html = "<html>";
    html += "<head><title>Nerova - Fenwyk Error</title>";
    if (message.empty()) {
        html += "</head><body><h2>";
        html += getProductName();
        html += " Fenwyk was unable to find the page you are looking for.</h2>";
        html += "<!-- MESSAGE: Missing or Incorrect Share -->";
        html += "This could be due to a number of reasons: <br>";
        html += "<ul>";
        html += "<li>The share does not exist </li>";
        html += "<li>The share might have been removed</li>";
        html += "<li>The share might have expired</li>";
        html += "<li>There was an internal error</li>";
        html += "</ul>";
        html += "</body></html>";
        return html;
    }
    // The message may come from a request: it must neither add markup nor end the comment.
    const std::string shown = Util::encodeXML(message);
    const std::string product = getProductName();
    html += "<style type=\"text/css\">";
    html += m_css;
    html += "</style></head><body>";
    html += "<!-- MESSAGE:" + shown + "-->";
    html += "<div id=\"content_wrapper\">";
    html += "<div id=\"content\">";
    html += "<div id=\"header\">";
    html += "<a class=\"nerova_fenwyk_logo\" href=\"";
    html += getBaseURL();
    html += "/\" title=\"";
    html += product;
    html += " Fenwyk\"><h1>";
    html += product;
    html += " Fenwyk</h1></a>";
    html += "</div>";
    html += "<div id=\"fenwyk_box\">";
    html += "<br /><br /><div style='color: black; font-size: 14px;background:white;'> Following error occurred in "
            "Fenwyk in serving your request <br /> </div>";
    html += "<div style='color: red; font-size: 14px;background:white;'><b>" + shown + "</b><br /><br /></div>";
    html += "\t\t</div>\t\t\t</div>\t\t</div>\t";
    html += "</body></html>";
    return html;
}

std::string FenwykPlugin::getBaseURL() { return "/app/fenwyk"; }

namespace {

// The core's exception texts may quote what it was given; a legacy password must reach no log.
std::string withoutPasswords(std::string text, const std::vector<boost::shared_ptr<FenwykUser>>& users) {
    std::vector<std::string> passwords;
    for (const auto& user : users)
        if (!user->userPassword.empty()) passwords.push_back(user->userPassword);
    std::sort(passwords.begin(), passwords.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& password : passwords) Poco::replaceInPlace(text, password, std::string("********"));
    return text;
}

} // namespace

void FenwykPlugin::migrateUsers() {
    if (!m_db->hasLegacyUserTable || !m_guestUsers) return;
    Poco::LogStream log(logger());
    std::vector<boost::shared_ptr<FenwykUser>> users;
    try {
        m_db->userCollectionGet(users);
        // Every user gets a guest before any row is rewritten: the rewrite takes all pairs at
        // once, and only when no user is left without a guest, so a start that stops half-way
        // leaves the rows as they were and the next start begins again.
        std::map<int, int> newIds;
        std::string unmapped;
        for (const auto& user : users) {
            int id = m_guestUsers->getGuestUserId(user->userName);
            if (id < 1) {
                Nerova::Data::GuestUser guest(user->userName, user->userPassword);
                if (m_guestUsers->guestUserAdd(guest)) id = guest.getId();
            }
            if (id >= 1)
                newIds[user->userId] = id;
            else
                unmapped += (unmapped.empty() ? "" : ", ") + user->userName;
        }
        if (!unmapped.empty()) {
            log.error() << "migrateUsers: no guest could be made for " << unmapped
                        << "; the old user table is kept for the next start" << std::endl;
            return;
        }
        if (!m_db->updateUserIdsFromCore(newIds)) {
            log.error() << "migrateUsers: the user ids could not be rewritten; the old user table is kept for the next start"
                        << std::endl;
            return;
        }
        m_db->dropUserTable();
    } catch (Poco::Exception& e) {
        log.error() << "migrateUsersPoco Exception caught : " << withoutPasswords(e.message(), users) << std::endl;
    } catch (Nerova::Exception& e) {
        log.error() << "migrateUsersNerova Exception caught : " << withoutPasswords(e.message(), users) << std::endl;
    } catch (...) {
        log.error() << "migrateUsersUnknown Exception caught : " << std::endl;
    }
}

void FenwykPlugin::onGetSharedFolderSize(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    Poco::Net::HTTPRequest request("GET", "/form?" + fieldText(msg, HTTP_REQUEST, HTTP_REQUEST_2));
    Poco::Net::HTMLForm form(request);
}

void FenwykPlugin::onCancelSync(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    logger().trace("Fenwyk: onCancelSync ");
    Nerova::Cache::CacheActivity* job = nullptr;
    {
        Poco::Mutex::ScopedLock lock(m_cacheMutex);
        job = m_cacheActivity;
        m_cacheActivity = nullptr;
    }
    if (!job) return;
    job->activity().stop();
    if (job->activity().isRunning()) job->activity().wait();
    delete job;
}

void FenwykPlugin::onTimer(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::vector<std::pair<std::string, boost::shared_ptr<CompressFolderActivity>>> abandoned;
    {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        for (const auto& entry : m_zipJobs)
            if (entry.second->isAbandoned()) abandoned.push_back(entry);
    }
    // Ending a job waits for it: not under the lock. A job that does not end throws and stays
    // for the next tick.
    for (auto& entry : abandoned) {
        entry.second->abandonZip();
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        auto it = m_zipJobs.find(entry.first);
        if (it != m_zipJobs.end() && it->second == entry.second) m_zipJobs.erase(it);
    }
}

void FenwykPlugin::onStartWebDAVReq(const void*, MessagePtr&) {}

// Owner share operations, quick share, public access and share users.

namespace {

const char* const NO_SHARES = "<shares></shares>";
const char* const NO_USERS = "<users></users>";
const char* const NO_USER = "<user></user>";

// False when the text is no form (a bad "%" escape, too many fields): the caller refuses.
bool parseQuery(const MessagePtr& msg, Poco::Net::HTMLForm& form) {
    try {
        readQueryForm(msg, form);
        return true;
    } catch (Poco::Exception&) {
        return false;
    }
}

bool parseBody(const MessagePtr& msg, Poco::Net::HTMLForm& form) {
    try {
        readBodyForm(msg, form);
        return true;
    } catch (Poco::Exception&) {
        return false;
    }
}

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
    if (!parseQuery(msg, form)) {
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
    try {
        Poco::Net::HTMLForm form;
        readBodyForm(msg, form);
        std::string location;
        const std::string validity = form.get("validityperiod", "");
        if (acceptLocation(Nerova::Util::trim(form.get("sharelocation", "")), location) && isValidityPeriod(validity)) {
            Fenwyk share(Nerova::Util::trim(form.get("sharename", "")), location, form.get("viewmode", ""), validity,
                         readInteger(form.get("sharesizelimit", "0")), readInteger(form.get("viewsize", "0")),
                         form.has("thumbsize") ? readInteger(form.get("thumbsize")) : 1, 0);
            if (m_db->addShare(share)) answer = addedShareList(*m_db, share);
        }
    } catch (...) {
        // Whatever went wrong, the share was not added: the empty list says so.
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onUpdateShare(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    Poco::Net::HTMLForm form;
    if (!parseBody(msg, form)) {
        sendSyncResponse(msg, NO_SHARES);
        return;
    }
    std::string answer = NO_SHARES;
    try {
        std::string location;
        const std::string validity = form.get("validityperiod", "");
        if (acceptLocation(Nerova::Util::trim(form.get("sharelocation", "")), location) && isValidityPeriod(validity)) {
            // Every reader takes 1 for public; no other value may mean it.
            const int allowPublicAccess = readInteger(form.get("allowpublicaccess", "0")) != 0 ? 1 : 0;
            Fenwyk share(readInteger(Nerova::Util::trim(form.get("shareid", ""))),
                         Nerova::Util::trim(form.get("sharename", "")), location, form.get("viewmode", ""), validity,
                         readInteger(form.get("sharesizelimit", "0")), readInteger(form.get("viewsize", "0")),
                         form.has("thumbsize") ? readInteger(form.get("thumbsize")) : 1, allowPublicAccess);
            boost::shared_ptr<Fenwyk> stored;
            {
                Poco::Mutex::ScopedLock lock(m_shareUpdateMutex);
                // The store answers true for an id without a row: only a stored share is changed.
                if (m_db->getShare(share.shareId) && m_db->updateShare(share)) stored = m_db->getShare(share.shareId);
            }
            if (stored) answer = shareList(*stored);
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
                // The key is made from the share: take it while the share is still there.
                const std::string key = share->getURL(true);
                // A share that stays keeps its link.
                if (m_db->deleteShare(share->shareId)) {
                    ok = true;
                    Nerova::ShortURLManager()->deleteShortURL(key);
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
    if (!parseBody(msg, form)) {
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
    if (parseQuery(msg, form)) {
        try {
            const int shareId = readInteger(Nerova::Util::trim(form.get("shareid")));
            // Every reader takes 1 for public; no other value may mean it.
            const int allowPublicAccess = readInteger(form.get("allowpublicaccess")) != 0 ? 1 : 0;
            // The whole record is written back: a rewrite by "updateshare" must not fall between.
            Poco::Mutex::ScopedLock lock(m_shareUpdateMutex);
            if (boost::shared_ptr<Fenwyk> share = m_db->getShare(shareId)) {
                share->allowPublicAccess = allowPublicAccess;
                ok = m_db->updateShare(*share);
                // A public share needs no admissions.
                if (ok && allowPublicAccess == 1) ok = m_db->deleteUsersForShare(shareId);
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
        if (parseQuery(msg, form) && form.has("shareid"))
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
        if (parseQuery(msg, form) && form.has("shareid"))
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
        if (parseQuery(msg, form) && form.has("shareid") && form.has("userid"))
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
        if (parseQuery(msg, form) && form.has("shareid") && form.has("userid"))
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
        if (parseQuery(msg, form)) {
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
        if (parseQuery(msg, form)) {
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

bool FenwykPlugin::acceptLocation(const std::string& location, std::string& accepted) {
    // The file system would stop at a NUL byte, the tests below would not.
    if (location.empty() || location.find('\0') != std::string::npos) return false;
    try {
        // One text for every test and for the store: absolute, without "." or ".." and without
        // a closing separator, so that "/allowed/../../etc" is tested as "/etc".
        Poco::Path path(location);
        path.makeAbsolute();
        if (path.getFileName() == "." || path.getFileName() == "..") path.makeDirectory();
        std::string text = path.toString();
        if (text.size() > 1 && text.back() == Poco::Path::separator()) text.erase(text.size() - 1);

        Poco::File file(text);
        if (!file.exists() || !(file.isDirectory() || file.isFile())) return false;
        if (!Nerova::Util::isAllowedPath(text, false, true)) return false;
        accepted = text;
        return true;
    } catch (Poco::Exception&) {
        // A path that cannot be examined cannot be shared.
        return false;
    }
}

// Share links by e-mail, history, page settings and status.

namespace {

std::string emailRefusal(const std::string& reason) {
    return "<emailstatus><status>0</status><reason>" + reason + "</reason></emailstatus>";
}

// Checks the owner's mail form and sends the share's link; a missing field throws.
std::string sendShareEmail(const Poco::Net::HTMLForm& form) {
    std::string message;
    Poco::URI::decode(form.get("message"), message);
    const std::string from = form.get("from");
    if (!Nerova::Util::isAlphaSpace(from)) return emailRefusal("Only letters [A-z] and Space are allowed in Your Name Field");
    form.get("sharename");
    const std::string to = form.get("toemailid");
    if (!Nerova::Util::isEmailID(to)) return emailRefusal("Invalid Email ID");
    const std::string replyTo = form.get("replyto");
    if (!Nerova::Util::isEmailID(replyTo)) return emailRefusal("From Email ID is invalid");
    std::string url;
    Poco::URI::decode(form.get("url"), url);
    if (form.get("publicshare") != "true" && !Nerova::Util::isNumeric(form.get("userid")))
        return emailRefusal("Invalid User ID");

    const std::string subject = (from.size() > 15 ? from.substr(0, 15) + "..." : from) + " has shared files with you";
    // The link and the message come from the browser: neither may change the mail's markup.
    const std::string link = Util::encodeXML(url);
    std::string html = "<p>" + from + " has shared some files for you through " + getProductName() + " at: " + "<br/><br/>";
    html += "<b><a href=\"" + link + "\">" + link + "</a></b>" + "<br/><br/>";
    html += from + " has also sent the following message: <br/><br/>" + Util::encodeXML(message) + "<br/><br/></p>";

    std::string error = "Failed to send email via server";
    if (Nerova::API::EmailManager::sendHTMLEmail(from, to, subject, html, replyTo, error))
        return "<emailstatus><status>1</status><reason></reason></emailstatus>";
    // Mail servers answer with addresses in angle brackets.
    return emailRefusal(Util::encodeXML(error));
}

} // namespace

void FenwykPlugin::onSendShareToEmail(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::string answer = "<emailstatus><status>0</status></emailstatus>";
    Poco::Net::HTMLForm form;
    readBodyForm(msg, form);
    try {
        answer = sendShareEmail(form);
    } catch (Poco::Exception& e) {
        logger().error(e.displayText());
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onGetURLForEmail(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::string answer;
    Poco::Net::HTMLForm form;
    readQueryForm(msg, form);
    try {
        boost::shared_ptr<Fenwyk> share = m_db->getShareByName(Nerova::Util::trim(form.get("sharename")));
        if (share) answer = share->getURL(false);
    } catch (Poco::Exception& e) {
        logger().error(e.displayText());
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onGetPrivateURLForEmail(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::string answer;
    Poco::Net::HTMLForm form;
    readQueryForm(msg, form);
    try {
        std::string address;
        if (!Nerova::Util::getPrivateIPAddress(address, false)) {
            logger().error("Unable to get Private IP Address of this peer");
            address = "127.0.0.1";
        }
        std::string link = std::string(Nerova::API::ProfileManager::isHTTPS() ? "https://" : "http://") + address + ":" +
                           std::to_string(Nerova::API::ProfileManager::getHTTPPort());
        boost::shared_ptr<Fenwyk> share = m_db->getShareByName(Nerova::Util::trim(form.get("sharename")));
        if (share) {
            if (share->allowPublicAccess == 0) {
                link += "#guest";
            } else {
                const std::string target = std::string(share->viewMode == "GALLERY"
                                                           ? "/ui/core/index.html?mode=public#expl-grid."
                                                           : "/ui/core/index.html?mode=public#expl-tabl.") +
                                           share->shareLocation;
                std::string key;
                Nerova::ShortURLManager()->addShortURL(target, key);
                link += "/url" + key;
            }
            Poco::URI::encode(link, "", answer);
        }
    } catch (Poco::Exception& e) {
        logger().error(e.displayText());
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onGetHistory(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    Poco::Net::HTMLForm form;
    readQueryForm(msg, form);
    std::string answer;
    try {
        const int offset = readInteger(form.get("offset"));
        const int max = readInteger(form.get("max"));
        const int shareId = readInteger(form.get("shareid"));
        const std::string filter = form.has("filter") ? form.get("filter") : std::string();
        answer = m_db->getHistoryXML(offset, max, shareId, filter);
    } catch (Poco::NotFoundException&) {
        answer = "<histories><meta></meta></histories>";
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onClearHistory(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("clearhistory", m_db->clearHistory(), ""));
}

void FenwykPlugin::onGetCustomHeader(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    // The owner may store any text; it must not change the answer's markup.
    const std::string header = m_db->getConfigValue("CUSTOMHEADER", "ENABLED", "DEFAULT_IMAGE");
    sendSyncResponse(msg, "<configitems><configitem><customheader>" + Util::encodeXML(header) +
                              "</customheader></configitem></configitems>");
}

void FenwykPlugin::onSetCustomHeader(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    Poco::Net::HTMLForm form;
    readQueryForm(msg, form);
    bool ok = true;
    try {
        ok = m_db->setConfigValue("CUSTOMHEADER", "ENABLED", form.get("customheader"));
    } catch (Poco::NotFoundException&) {
        // Without the parameter nothing is stored.
    }
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("setcustomheader", ok, ""));
}

void FenwykPlugin::onShowGS(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    const bool show = m_db->getConfigValue("fenwyk", "showgs", DEFAULT_1) == DEFAULT_1;
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("showgs", show, ""));
}

void FenwykPlugin::onSetShowGS(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::string answer = Nerova::Util::HTTP::getXMLResult("setshowgs", false, "");
    Poco::Net::HTMLForm form;
    readQueryForm(msg, form);
    try {
        const int show = readInteger(form.get("show"));
        const bool ok = m_db->setConfigValue("fenwyk", "showgs", show == 0 ? DEFAULT_0 : DEFAULT_1);
        answer = Nerova::Util::HTTP::getXMLResult("setshowgs", ok, "");
    } catch (Poco::Exception& e) {
        logger().error("onSetShowGS - Caught unhandled Poco exception [" + e.message() + "]");
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onGetStatus(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    sendSyncResponse(msg, std::string("<systemstatus><status><version>") + FENWYK_VERSION +
                              "</version></status></systemstatus>");
}

// Until their operations are written, these answer the not-found page.
void FenwykPlugin::onGetShare(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onClearCache(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onStartCaching(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onCancelCaching(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onImagePreCache(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onGetCachingStatus(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::getCurrentlyDownloadedFiles(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onSendFileComplete(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onStartUpload(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onFinishUpload(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onGetGuestShares(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onGetFileList(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onGetDirectoryList(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onGetFSThumbImage(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onGetFolderJpg(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onGetFile(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onDownloadFile(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onStartGuestUpload(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onCreateFolder(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onRenameFile(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onDeleteFile(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onCopyFile(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onRenameOrMove(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onStartZip(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onGetVideoCaps(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onGetMetaDataInfo(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }
void FenwykPlugin::onSplitFilePaths(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }

} // namespace Fenwyk
} // namespace Nerova
