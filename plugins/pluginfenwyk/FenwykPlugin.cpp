// The plug-in object: life cycle, dispatch, rights checks and replies.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"
#include "common/GuestLogin.h"
#include "common/UnhandledLog.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"

#include "morvath/data/GuestUser.h"
#include "morvath/message/MessageEventInfo.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/runtime/CustomizationManager.h"
#include "morvath/runtime/PoManager.h"
#include "morvath/util/Exception.h"
#include "morvath/util/FileUtil.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/StringUtil.h"

#include <Poco/Bugcheck.h>
#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

// Runs the share plug-in from construction to teardown and routes its messages. The constructor
// fills the operation table, init stores the plug-in folder and picture sizes, and startup
// prepares the folder, database, style sheet and old users before it registers onMessage with the
// dispatcher. Each message is first passed to the deferred dispatcher, then goes to a share page,
// a registered handler or a file of the resource archive. Replies are separate messages that carry
// the request's token. Shutdown reverses this: it unregisters first, then takes shared jobs out
// under their locks and ends them outside.
std::string getProductName() { return Common::productName(); }

// Fills the operation table completely before any message can arrive, since registration with the
// dispatcher waits until startup. The dispatcher pointer stays null until then, which shutdown
// tests for.
FenwykPlugin::FenwykPlugin()
    : m_dispatcher(nullptr), m_name("fenwyk"), m_db(new FenwykDB), m_vfs(new Nerova::Util::VirtualFS),
      m_cacheActivity(nullptr), m_loginAttempts(5, 60, 600), m_guestUsers(new Nerova::Data::GuestUserManager), m_cacheTotal(0),
      m_cacheCompleted(0), m_sizeTable{}, m_cacheJobStopping(false) {
    // Names here must not begin with "share": onMessage sends every operation with that prefix to
    // onGetShare before it looks in this table, so such an entry would not be reached.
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
    // Shares its handler with "getfsthumbimage", so the handler can tell the two requests apart
    // only by what the message holds.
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
    // Null after a shutdown that ran, because shutdown deletes the manager and clears the pointer;
    // deleting null does nothing.
    delete m_guestUsers;
}

// Must run before startup, which builds the paths of both archives from the folder stored here.
// Until this call every entry of the size table is 0. Width and height are separate entries, so
// the normal view is 800 by 600 pixels and the large one 1024 by 768.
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

// False comes back only when the data folder cannot be created. A style sheet or translations that
// fail to load are logged and the start goes on. The steps before the registration run while no
// handler can be active yet, so they need no locks against handlers.
bool FenwykPlugin::startup(Nerova::System::MessageDispatcher* dispatcher) {
    m_dispatcher = dispatcher;

    Poco::Path dataPath(Poco::Path::forDirectory(Nerova::API::ProfileManager::getProfileRootDir()));
    dataPath.pushDirectory(DEFAULT_PLUGINDATA);
    dataPath.pushDirectory(m_name);
    Poco::File dataDir(dataPath);
    if (!dataDir.exists()) {
        Nerova::Util::createPrivateDirectories(dataPath.toString());
        // Looks at the disk again instead of relying on the call: what counts is that the folder
        // is there before the database is opened inside it.
        if (!dataDir.exists()) {
            logger().error("Failed creating fenwyk data directory!");
            return false;
        }
    }

    std::string token;
    Nerova::API::ProfileManager::getSecurityToken(m_name, token);

    m_db->openDB(Poco::Path(dataPath, "fenwyk.db").toString(), "");

    // Before the registration: handlers read the style sheet and may run as soon as it is done.
    if (m_vfs->getArchive().empty()) m_vfs->setArchive(m_pluginDir + RESOURCE_ARCHIVE);

    try {
        std::ostringstream css;
        long long size = 0;
        // Read into a local stream first, so a read that throws halfway leaves m_css as it was. On
        // a first start that means empty, and error pages then appear without styling.
        m_vfs->readFile("fenwyk.css", css, size);
        m_css = css.str();
    } catch (Poco::Exception& e) {
        logger().error(e.displayText());
    } catch (...) {
        logger().error("Unknown Exception loading CSS");
    }

    // Also before: the migration drops the admissions of ids that the old user table does not
    // hold, and one that the owner made meanwhile would look like those.
    migrateUsers();

    boost::shared_ptr<Nerova::System::MessageEventInfo> event(new Nerova::System::MessageEventInfo);
    // The "true" makes the delegate pass the event's sender along. onMessage needs it, because it
    // casts the sender to the dispatcher to see which of the two deliveries it is handling.
    event->m_event += Poco::Delegate<FenwykPlugin, MessagePtr, true>(this, &FenwykPlugin::onMessage);
    bool retval = m_dispatcher->registerService(this, event);
    // A failed registration leaves startup as an assertion exception, not as a false return, so
    // neither the timer nor the translations below are set up then.
    poco_assert(retval);

    // Posted after the registration, so that a tick finds a registered receiver. The ticks reach
    // onTimer, which ends abandoned zip jobs; shutdown posts the matching stop with the same
    // service name and timer id.
    m_dispatcher->postMessage(Nerova::Util::MessageUtil::createNewTimerStartMessage(m_name, FENWYK_TIMER, 60000, -1));

    if (!Nerova::PoManager()->addPoVfs(m_pluginDir + TRANSLATIONS_ARCHIVE, m_name))
        Poco::Logger::root().error("Failed to load Fenwyk translations");

    return true;
}

// The result tells only whether the dispatcher let the service go; it is false when startup never
// set a dispatcher. The teardown below runs in either case.
bool FenwykPlugin::shutdown() {
    // Pages waiting to be built are for nobody now; a build in progress ends with its page.
    m_pageBuilds.clear();
    // Before the members below are torn down, so that no handler is running or will run then.
    const bool unregistered = m_dispatcher ? m_dispatcher->unregisterService(this) : false;

    std::map<Poco::UUID, DownloadItem> downloads;
    {
        Poco::Mutex::ScopedLock lock(m_downloadsMutex);
        // The swap empties the member in one short step under the lock. The entries are destroyed
        // later through the local map, so their cleanup holds up no one who wants the mutex.
        downloads.swap(m_downloads);
    }
    // The zips being sent go with their entries, outside the lock.
    downloads.clear();

    std::map<std::string, boost::shared_ptr<CompressFolderActivity>> zipJobs;
    {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        zipJobs.swap(m_zipJobs);
    }
    // No zip outlives its job; one handed out is no longer here and belongs to its download.
    for (auto& job : zipJobs) job.second->discard();
    zipJobs.clear();

    Nerova::Cache::CacheActivity* job = nullptr;
    {
        Poco::Mutex::ScopedLock lock(m_cacheMutex);
        job = m_cacheActivity;
        // Clearing the member under the lock makes this function the job's sole owner. The
        // destructor then finds null and cannot delete the job a second time.
        m_cacheActivity = nullptr;
    }
    if (job) {
        job->activity().stop();
        if (job->activity().isRunning()) {
            try {
                // Gives the stopped job up to 5000 milliseconds to finish. Running out of time is
                // no error here, so the timeout is swallowed and the delete below does the
                // remaining waiting.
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
        // Cleared so that the destructor, or a second shutdown, does not delete the manager again.
        m_guestUsers = nullptr;
    }

    if (m_dispatcher) m_dispatcher->postMessage(Nerova::Util::MessageUtil::createNewTimerStopMessage(m_name, FENWYK_TIMER));

    if (!Nerova::PoManager()->removePoVfs(m_pluginDir + TRANSLATIONS_ARCHIVE))
        Poco::Logger::root().error("Failed to remove Fenwyk translations");

    return unregistered;
}

// Sees a message twice: the first delivery only posts it on to the deferred dispatcher, the second
// does the work on one of that dispatcher's threads. The order of the tests matters: the "share"
// prefix comes first, then the operation table, and what neither takes is looked up by name in the
// resource archive. "getshares" goes to its handler, for instance, while "fenwyk.css" falls
// through to the archive.
void FenwykPlugin::onMessage(const void* sender, MessagePtr& msg) {
    if (static_cast<const Nerova::System::MessageDispatcher*>(sender)->m_isDeferred == 0) {
        Nerova::DeferredDispatcher()->postMessage(msg);
        return;
    }

    try {
        const std::string& operation = msg->m_operation;
        // Tests the prefix alone, with no separator required, so "share" and "share/abc" both
        // match but "getshares" does not. A shorter or empty operation compares unequal and does
        // not throw.
        if (operation.compare(0, 5, "share") == 0) {
            onGetShare(sender, msg);
            return;
        }
        if (m_ops.processOperation(msg, true)) return;

        if (m_vfs->getArchive().empty()) m_vfs->setArchive(m_pluginDir + RESOURCE_ARCHIVE);

        // Only a visitor who is not yet a guest and sent no credentials gets the login demand.
        // With either of them the name falls through and is looked up in the archive like any
        // other file.
        if (operation == "force_auth.gif" && msg->m_authKey.m_authRole != AuthKey::ROLE_GUEST &&
            !hasField(msg, HTTP_REQUEST, HTTP_CRED_INFO)) {
            sendLoginDemand(msg);
            return;
        }

        MessagePtr reply = Nerova::Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
        std::string contentType = Nerova::Util::HTTP::getHTTPContentType(operation);
        try {
            std::ostringstream bytes;
            long long size = 0;
            m_vfs->readFile(operation, bytes, size);
            // An entry of zero bytes is treated like a missing one and answered with the not-found
            // page.
            if (size != 0) {
                setBody(reply, bytes.str());
            } else {
                setBody(reply, getErrorHTML(""));
                // The type was derived from the requested name, so a missing "logo.png" would
                // otherwise label this HTML page as an image.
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
        // The last stop for what a handler throws, including the exception onTimer passes on, so
        // that nothing escapes into the dispatcher that delivered the message. It is logged, and
        // no reply is posted from here.
        Common::logUnhandled(logger(), "onMessage");
    }
}

// Treats the enumeration as a rising scale: any source at or above the required one passes. The
// numeric order of the enumerators is therefore part of the access rule, and a new value must be
// placed with that in mind.
bool FenwykPlugin::onAuthentication(MessagePtr& msg, AuthKey::AuthSource required) {
    return msg->m_authKey.m_authSource >= static_cast<int>(required);
}

// The same scale test for the role. The parameter's type selects the overload, so callers must
// pass the enumerator itself and not a plain integer.
bool FenwykPlugin::onAuthentication(MessagePtr& msg, AuthKey::AuthRole required) {
    return msg->m_authKey.m_authRole >= static_cast<int>(required);
}

// On false the refusal has been posted already; the caller must return without sending a second
// answer.
bool FenwykPlugin::checkSource(MessagePtr& msg) {
    if (onAuthentication(msg, AuthKey::SOURCE_ACCEPTED)) return true;
    logger().error("Authentication Failed.");
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("Authentication Failed", false, tr("Bad Source")));
    return false;
}

// Tests source, role and profile in that order and answers for the first that fails, so one
// refusal at most is sent. Whether a profile is logged in shows only to requests that passed the
// two tests before it. A handler returns at once on false.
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

// The status is 200 for refusals as well; a client has to read success or failure from the XML.
void FenwykPlugin::sendSyncResponse(MessagePtr& request, std::string body) {
    postReply(request, std::move(body), 200, "text/xml; charset=utf-8");
}

void FenwykPlugin::sendSyncHTTPResponse(MessagePtr& request, std::string html, int status) {
    postReply(request, std::move(html), status, "text/html; charset=utf-8");
}

// Builds the answer as a new message to the proxy service instead of changing the request. The
// copied token is what ties it to the waiting request, so it must be set before the post.
void FenwykPlugin::postReply(MessagePtr& request, std::string body, int status, const std::string& contentType) {
    MessagePtr reply = Nerova::Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
    setBody(reply, std::move(body));
    reply->m_fromService = m_name;
    copyToken(request, reply);
    Nerova::Util::MessageUtil::addHTTPResponse(reply, status, contentType);
    m_dispatcher->postMessage(reply);
}

void FenwykPlugin::sendLoginDemand(MessagePtr& request) {
    // From a machine whose logins are paused even the right password is refused: asking for it
    // would only lead the guest on.
    const long paused = std::max(request->m_authKey.m_loginPausedSeconds,
                                 m_loginAttempts.secondsLocked(fieldText(request, HTTP_REQUEST, HTTP_CLIENT_IP)));
    // Either pause is enough, since the longer one counts: with 0 seconds in the request's key and
    // 45 in this plug-in's tracker, paused is 45. The 403 page carries no realm, so the browser is
    // not prompted.
    if (paused > 0) {
        sendSyncHTTPResponse(request, getErrorHTML(Common::loginPausedText(paused)), 403);
        return;
    }
    // Built here and not through postReply, because the realm has to be in the message before it
    // is posted. That field makes this reply a login demand; the status passed along is 200.
    MessagePtr reply = Nerova::Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
    reply->m_fromService = m_name;
    setBody(reply, getErrorHTML("Invalid Authorization to Access Page"));
    copyToken(request, reply);
    Nerova::Util::MessageUtil::addHTTPResponse(reply, 200, "text/html; charset=utf-8");
    (*reply)[HTTP_RESPONSE][HTTP_AUTHENTICATION_REALM] = VariantField(Common::guestLoginRealm());
    m_dispatcher->postMessage(reply);
}

// An empty message selects the plain not-found page, which uses no style sheet; any other text
// gives the styled page. Both are complete documents, so callers can use the result as the whole
// body.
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
    // Inserted without escaping, since it is style sheet text from the plug-in's own archive. An
    // empty one just leaves an empty style element.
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
    // Closes fenwyk_box, content and content_wrapper, in that order; the header and both message
    // blocks are closed where they are written.
    html += "\t\t</div>\t\t\t</div>\t\t</div>\t";
    html += "</body></html>";
    return html;
}

// Has no closing slash; getErrorHTML appends its own, which gives "/app/fenwyk/".
std::string FenwykPlugin::getBaseURL() { return "/app/fenwyk"; }
// A tick has to pass the owner check like a request. While no profile is logged in, abandoned jobs
// therefore stay in the map until a later tick that passes.
void FenwykPlugin::onTimer(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    // Taken out under the lock, so that no poll finds a job while it is ended.
    std::vector<std::pair<std::string, boost::shared_ptr<CompressFolderActivity>>> abandoned;
    {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        for (auto it = m_zipJobs.begin(); it != m_zipJobs.end();) {
            if (it->second->isAbandoned()) {
                // Copied before the erase, which invalidates the iterator's entry. The shared
                // pointer in the vector keeps the job alive once the map has let go of it.
                abandoned.push_back(*it);
                // The erase returns the following entry, so the loop must advance only in the
                // other branch or it would skip one.
                it = m_zipJobs.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Ending a job waits for it: not under the lock. One that does not end goes back, with the
    // jobs not reached yet, for the next tick.
    for (std::size_t i = 0; i < abandoned.size(); ++i) {
        try {
            abandoned[i].second->abandonZip();
        } catch (...) {
            Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
            // Starts at the job that failed: with three jobs and a failure at index 1, job 0 is
            // gone for good while 1 and 2 return to the map. An insert does not replace an entry
            // already stored under the same key.
            for (std::size_t j = i; j < abandoned.size(); ++j) m_zipJobs.insert(abandoned[j]);
            throw;
        }
    }
}

// Accepts the operation and does nothing, not even reply. Its entry in the table keeps the message
// from going on to the archive lookup, which would answer it with a page.
void FenwykPlugin::onStartWebDAVReq(const void*, MessagePtr&) {}

} // namespace Fenwyk
} // namespace Nerova
