// The plug-in's life cycle, dispatch, access gate and replies.
#include "pluginexplorer/ExplorerPlugin.h"

#include "pluginexplorer/ExplorerPluginSupport.h"

#include "common/Constants.h"
#include "common/GuestLogin.h"
#include "common/UnhandledLog.h"

#include "morvath/message/MessageEventInfo.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/runtime/PluginManager.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/Bugcheck.h>
#include <Poco/Delegate.h>

namespace Nerova {
namespace Explorer {

using namespace detail;
using Data::AuthKey;
using Data::Message;

namespace {

const char* const TRANSLATIONS_ARCHIVE = "translations.zip";
// GUESTACCESS names a row of the message and the three names below are fields in it. admit() reads
// ALLOW as a number, and beneath() reads the two folders.
const char* const GUEST_ACCESS = "GUESTACCESS";
const char* const GUEST_ALLOW = "ALLOW";
const char* const GUEST_BENEATH = "BENEATH";
const char* const GUEST_BENEATH_TO = "BENEATH_TO";

} // namespace

ExplorerPlugin::ExplorerPlugin() : m_dispatcher(nullptr), m_name("explorer"), m_copyActivity(nullptr) {
    using Handler = Util::OpProcessor<ExplorerPlugin>::Handler;
    // A name registered here is what a request carries as its operation. admit() compares against
    // "START_UPLOAD" as well, so that name has to stay the same in both places.
    m_ops.registerOperation("createfolder", Handler(this, &ExplorerPlugin::onCreateFolder));
    m_ops.registerOperation("renamefile", Handler(this, &ExplorerPlugin::onRenameFile));
    m_ops.registerOperation("fileexists", Handler(this, &ExplorerPlugin::onFileExists));
    m_ops.registerOperation("renameormove", Handler(this, &ExplorerPlugin::onRenameOrMove));
    m_ops.registerOperation("deletefile", Handler(this, &ExplorerPlugin::onDeleteFile));
    m_ops.registerOperation("copyfile", Handler(this, &ExplorerPlugin::onCopyFile));
    m_ops.registerOperation("copyfilestatus", Handler(this, &ExplorerPlugin::onCopyFileStatus));
    m_ops.registerOperation("START_UPLOAD", Handler(this, &ExplorerPlugin::onUploadFile));
}

ExplorerPlugin::~ExplorerPlugin() {
    Poco::FastMutex::ScopedLock lock(m_copyMutex);
    // The copy's code and data are the core's: a running copy goes on without the plug-in.
    Util::FolderCopyActivity::release(m_copyActivity);
    m_copyActivity = nullptr;
}

bool ExplorerPlugin::init(const std::string& pluginDir) {
    m_pluginDir = pluginDir;
    return true;
}

const std::string& ExplorerPlugin::name() const { return m_name; }

// The dispatcher is stored before the service is registered, because the handlers post their
// replies through it.
bool ExplorerPlugin::startup(System::MessageDispatcher* dispatcher) {
    m_dispatcher = dispatcher;
    boost::shared_ptr<System::MessageEventInfo> event(new System::MessageEventInfo);
    // The third template argument makes the delegate pass the sender on, which onMessage() needs
    // to tell one dispatcher from another.
    event->m_event += Poco::Delegate<ExplorerPlugin, MessagePtr, true>(this, &ExplorerPlugin::onMessage);
    bool retval = dispatcher->registerService(this, event);
    // A failed registration throws here, so the caller sees an exception and not false. Missing
    // translations, by contrast, are just logged and the plug-in starts without them.
    poco_assert(retval);
    if (!PoManager()->addPoVfs(m_pluginDir + TRANSLATIONS_ARCHIVE, m_name)) {
        Poco::Logger::root().trace("Failed to load Explorer translations");
    }
    return true;
}

// A failure to remove the translations is logged and does not stop the unregistering, whose result
// alone is returned once the plug-in was started.
bool ExplorerPlugin::shutdown() {
    if (!m_dispatcher) return false;
    if (!PoManager()->removePoVfs(m_pluginDir + TRANSLATIONS_ARCHIVE)) {
        Poco::Logger::root().error("Failed to remove Explorer translations");
    }
    return m_dispatcher->unregisterService(this);
}

void ExplorerPlugin::onMessage(const void* sender, MessagePtr& msg) {
    // A message from a dispatcher that is not deferred is posted to the deferred one and left at
    // that. Operations run in this method when the sender is a deferred dispatcher.
    if (static_cast<const System::MessageDispatcher*>(sender)->m_isDeferred == 0) {
        DeferredDispatcher()->postMessage(msg);
        return;
    }
    // Nothing a handler throws reaches the dispatcher. It is logged here and no reply is sent,
    // which is how a request with an unreadable body or address ends.
    try {
        m_ops.processOperation(msg, true);
    } catch (...) {
        Common::logUnhandled(logger(), "onMessage");
    }
}

// Both overloads compare numbers, so the enum values must rise with the rights they stand for. The
// type of level picks the overload.
bool ExplorerPlugin::onAuthentication(MessagePtr& msg, AuthKey::AuthSource level) {
    return msg->m_authKey.m_authSource >= static_cast<int>(level);
}

bool ExplorerPlugin::onAuthentication(MessagePtr& msg, AuthKey::AuthRole level) {
    return msg->m_authKey.m_authRole >= static_cast<int>(level);
}

ExplorerPlugin::Admission ExplorerPlugin::admit(MessagePtr& msg, bool guestsPass) {
    if (!onAuthentication(msg, AuthKey::SOURCE_ACCEPTED)) {
        logger().error("Authentication Failed.");
        sendSyncResponse(msg, HTTP::getXMLResult("Authentication Failed", false, tr("Bad Source")));
        return Admission::DONE;
    }
    // With guestsPass false, as for "copyfilestatus", a guest gets no special treatment and goes
    // on to the owner test below.
    if (guestsPass && msg->m_authKey.m_authRole == AuthKey::ROLE_GUEST) {
        // Only the share plug-in writes the stamp; the core never builds it from a request.
        const Message::Rows& rows = msg->rows();
        const auto stamp = rows.find(GUEST_ACCESS);
        if (stamp == rows.end() || !stamp->second.hasField(GUEST_ALLOW)) {
            // The whole message is handed on, so no reply may be sent here as well. Only the
            // upload changes its operation name on the way; the other operations keep theirs.
            msg->m_toService = PluginManager()->isPluginNameLoaded("fenwykpro") ? "fenwykpro" : "fenwyk";
            if (msg->m_operation == "START_UPLOAD") msg->m_operation = "START_GUEST_UPLOAD";
            m_dispatcher->postMessage(msg);
            return Admission::DONE;
        }
        // ALLOW 0 refuses and any other number runs the operation. Either way the role and profile
        // tests below are skipped, as they concern the owner.
        return stamp->second.get(GUEST_ALLOW).getInt() == 0 ? Admission::REFUSED_BY_SHARES : Admission::RUN;
    }
    if (!onAuthentication(msg, AuthKey::ROLE_OWNER)) {
        logger().error("Authentication Failed.");
        const long paused = msg->m_authKey.m_loginPausedSeconds;
        const std::string refusal =
            HTTP::getXMLResult("Authentication Failed", false, paused > 0 ? Common::loginPausedText(paused) : tr("Bad Role"));
        // A browser sends no login before it is asked for one: without credentials the caller
        // may be a guest still, asked in the share pages' realm so that their login comes.
        // While logins are paused asking is no use; the refusal says why.
        const auto request = msg->rows().find(HTTP_REQUEST);
        // All three must hold: an anonymous caller, no pause and no credentials sent. A message
        // without an HTTP request row counts as one without credentials.
        if (msg->m_authKey.m_authRole == AuthKey::ROLE_ANONYMOUS && paused == 0 &&
            (request == msg->rows().end() || !request->second.hasField(HTTP_CRED_INFO))) {
            // Built by hand and not through sendSyncResponse(), since the realm has to be in the
            // reply before it is posted.
            MessagePtr reply = newReply(msg, refusal);
            Util::MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
            (*reply)[HTTP_RESPONSE][HTTP_AUTHENTICATION_REALM] = Data::VariantField(Common::guestLoginRealm());
            m_dispatcher->postMessage(reply);
            return Admission::DONE;
        }
        sendSyncResponse(msg, refusal);
        return Admission::DONE;
    }
    // The owner's role alone is not enough: an operation also needs a profile that is logged in.
    if (!API::ProfileManager::isProfileLoggedIn()) {
        logger().error("Profile Unavailable.");
        sendSyncResponse(msg, HTTP::getXMLResult("Profile Unavailable", false, tr("No Profile Available for Operation")));
        return Admission::DONE;
    }
    return Admission::RUN;
}

// On false the handler must simply return: the request has been answered or handed on by then.
// Handlers that need another refusal than this XML call admit() themselves.
bool ExplorerPlugin::admitted(MessagePtr& msg, const std::string& title) {
    const Admission admission = admit(msg, true);
    if (admission == Admission::REFUSED_BY_SHARES) sendSyncResponse(msg, HTTP::getXMLResult(title, false, ""));
    return admission == Admission::RUN;
}

// The handlers pass the result to openFolder(), which opens the request's folder beneath it. An
// operation with two paths calls this twice, once for each field.
std::string ExplorerPlugin::beneath(const MessagePtr& msg, bool target) {
    if (msg->m_authKey.m_authRole != AuthKey::ROLE_GUEST) return "/";
    const auto stamp = msg->rows().find(GUEST_ACCESS);
    const char* field = target ? GUEST_BENEATH_TO : GUEST_BENEATH;
    if (stamp == msg->rows().end() || !stamp->second.hasField(field)) return "/";
    return stamp->second.get(field).getString();
}

MessagePtr ExplorerPlugin::newReply(MessagePtr& request, const std::string& body) {
    MessagePtr reply = Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
    reply->setRawData(body.data(), body.size());
    reply->m_fromService = m_name;
    // The reply takes over the request's token; a request without the row gets an empty field. The
    // caller still has to add the HTTP response and post the message.
    const auto token = request->rows().find(SYNC_PROXY_SERVICE);
    (*reply)[SYNC_PROXY_SERVICE][SYNC_TOKEN] = token == request->rows().end() ? Data::VariantField() : token->second.get(SYNC_TOKEN);
    return reply;
}

// Refusals go out with status 200 too, so a client learns the outcome from the XML body alone.
void ExplorerPlugin::sendSyncResponse(MessagePtr& request, const std::string& body) {
    MessagePtr reply = newReply(request, body);
    Util::MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
    m_dispatcher->postMessage(reply);
}

} // namespace Explorer
} // namespace Nerova
