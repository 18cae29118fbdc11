/*
 * Answers the search page's operations, which arrive as messages. The constructor ties operation
 * names to handlers, startup opens the settings database and registers onMessage, and onMessage
 * checks the sender's rights before a handler runs. Handlers build an XML text and send it with
 * sendSyncResponse. There is one search at a time: startSearch replaces m_searchActivity,
 * onGetStatus polls it, and onCancelSearch and shutdown drop it, all under m_activityMutex because
 * messages and shutdown may run on different threads.
 */
#include "pluginsearch/SearchPlugin.h"

#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"
#include "common/UnhandledLog.h"

#include "morvath/message/MessageEventInfo.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/runtime/PoManager.h"
#include "morvath/util/Exception.h"
#include "morvath/util/FileUtil.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/StringUtil.h"
#include "morvath/util/SystemUtil.h"

#include <Poco/Bugcheck.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/RegularExpression.h>
#include <Poco/String.h>

#include <boost/lexical_cast.hpp>

#include <exception>
#include <memory>

namespace Nerova {
namespace Search {

using Data::AuthKey;
using Data::Message;
using Util::HTTP;

namespace {

// Reports completed as 1, like a finished walk, so a client that polls until completion can stop.
const std::string NO_SEARCH_STATUS = "<searchlist><meta><completed>1</completed></meta></searchlist>";

Poco::Logger& logger() { return Poco::Logger::get("SearchPlugin"); }

std::string tr(const std::string& text) { return PoManager()->getTranslation(text); }

// The form of a query text, read the way a browser's GET request is; false when the text is
// no form (a bad "%" escape, too many fields), which the caller answers as a refusal.
bool readForm(const std::string& query, Poco::Net::HTMLForm& form) {
    try {
        // HTMLForm takes the fields of a GET request from the query part of its URI, so the text
        // is put behind a made-up path.
        Poco::Net::HTTPRequest request("GET", "/form?" + query);
        form.load(request);
        return true;
    } catch (Poco::Exception&) {
        return false;
    }
}

bool readBodyForm(const boost::shared_ptr<Message>& msg, Poco::Net::HTMLForm& form) {
    // A message without data is read as an empty text. Success therefore does not mean that a
    // field is present, and the callers test with has().
    return readForm(msg->m_rawData ? msg->m_rawData->bytes() : std::string(), form);
}

// exists() comes first because isDirectory() throws for a path that is not there.
bool isFolder(const Poco::File& file) { return file.exists() && file.isDirectory(); }

} // namespace

SearchPlugin::SearchPlugin()
    : m_db(new SearchDB), m_dispatcher(nullptr), m_name("search"), m_searchActivity(nullptr) {
    using Handler = Util::OpProcessor<SearchPlugin>::Handler;
    m_ops.registerOperation("search", Handler(this, &SearchPlugin::onSearch));
    m_ops.registerOperation("getstatus", Handler(this, &SearchPlugin::onGetStatus));
    m_ops.registerOperation("cancelsearch", Handler(this, &SearchPlugin::onCancelSearch));
    m_ops.registerOperation("launchexplorer", Handler(this, &SearchPlugin::onLaunchExplorer));
    m_ops.registerOperation("getuserhomepath", Handler(this, &SearchPlugin::onGetUserHomePath));
    m_ops.registerOperation("setconfigvalue", Handler(this, &SearchPlugin::onSetConfigValue));
    m_ops.registerOperation("getconfigvalue", Handler(this, &SearchPlugin::onGetConfigValue));
    m_ops.registerOperation(SYNC_CANCELSYNC, Handler(this, &SearchPlugin::onCancelSync));
}

SearchPlugin::~SearchPlugin() = default;

bool SearchPlugin::init(const std::string& pluginDir) {
    // File names are appended to this text directly, so it has to end with a separator.
    m_pluginDir = pluginDir;
    return true;
}

const std::string& SearchPlugin::name() const { return m_name; }

bool SearchPlugin::startup(System::MessageDispatcher* dispatcher) {
    m_dispatcher = dispatcher;
    const std::string dataDir = API::ProfileManager::getProfileRootDir() + "/" + DEFAULT_PLUGINDATA + "/" + "search";
    Poco::File dataFolder(dataDir);
    if (!isFolder(dataFolder)) Util::createPrivateDirectories(dataDir);
    // Tested again after the creation: this second look decides whether startup can go on.
    if (!isFolder(dataFolder)) {
        logger().error("Failed creating search data directory!");
        return false;
    }
    const std::string dbPath = dataDir + "/" + "search.db";

    std::string token;
    API::ProfileManager::getSecurityToken("search", token);
    // Opened before the service is registered, so that the first message already finds the
    // settings.
    m_db->openDB(dbPath, "");

    boost::shared_ptr<System::MessageEventInfo> event(new System::MessageEventInfo);
    // The true argument makes the delegate pass the sender along, which onMessage needs to tell
    // which dispatcher called it.
    event->m_event += Poco::Delegate<SearchPlugin, boost::shared_ptr<Message>, true>(this, &SearchPlugin::onMessage);
    bool retval = dispatcher->registerService(this, event);
    poco_assert(retval);

    // Missing translations are logged but do not make startup fail.
    if (!PoManager()->addPoVfs(m_pluginDir + "translations.zip", "search")) {
        Poco::Logger::root().error("Failed to load search translations");
    }
    return true;
}

bool SearchPlugin::shutdown() {
    if (!m_dispatcher) return false;
    {
        // The lock ends with this block, before the service is unregistered, so that a handler
        // still running can take it and finish.
        Poco::FastMutex::ScopedLock lock(m_activityMutex);
        dropSearch();
    }
    if (!PoManager()->removePoVfs(m_pluginDir + "translations.zip")) {
        Poco::Logger::root().error("Failed to remove search translations");
    }
    const bool unregistered = m_dispatcher->unregisterService(this);
    // A "search" that ran while the plug-in was still registered may have started a walk.
    Poco::FastMutex::ScopedLock lock(m_activityMutex);
    dropSearch();
    return unregistered;
}

// The caller must hold m_activityMutex. waitForComplete gives the walk about a second, and the
// destructor then waits for one that is still busy, so this call can block longer. Hits not yet
// polled are lost. The pointer is cleared so that a second call does nothing and onGetStatus sees
// that there is no search.
void SearchPlugin::dropSearch() {
    if (!m_searchActivity) return;
    m_searchActivity->activity().stop();
    m_searchActivity->waitForComplete();
    delete m_searchActivity;
    m_searchActivity = nullptr;
}

void SearchPlugin::onMessage(const void* sender, boost::shared_ptr<Message>& msg) {
    // A dispatcher whose flag is 0 only has its message passed on to the deferred one; the checks
    // and handlers below run for calls from a dispatcher with the flag set. The sender is cast
    // without a test, so this method may be bound to dispatchers only.
    if (static_cast<const System::MessageDispatcher*>(sender)->m_isDeferred == 0) {
        DeferredDispatcher()->postMessage(msg);
        return;
    }
    try {
        if (!checkOwner(msg)) return;
        if (!m_ops.processOperation(msg, false)) sendSyncResponse(msg, "<unknownoperation></unknownoperation>");
    } catch (...) {
        Common::logUnhandled(logger(), "onMessage");
    }
}

// Tests source, role and login in that order. The first failure sends its own reply, so a caller
// that gets false must return without sending another.
bool SearchPlugin::checkOwner(boost::shared_ptr<Message>& msg) {
    if (!onAuthentication(msg, AuthKey::SOURCE_ACCEPTED)) {
        logger().error("Authentication Failed.");
        sendSyncResponse(msg, HTTP::getXMLResult("Authentication Failed", false, tr("Bad Source")));
        return false;
    }
    if (!onAuthentication(msg, AuthKey::ROLE_OWNER)) {
        logger().error("Authentication Failed.");
        sendSyncResponse(msg, HTTP::getXMLResult("Authentication Failed", false, tr("Bad Role")));
        return false;
    }
    if (!API::ProfileManager::isProfileLoggedIn()) {
        logger().error("Profile Unavailable.");
        sendSyncResponse(msg, HTTP::getXMLResult("Profile Unavailable", false, tr("No Profile Available for Operation")));
        return false;
    }
    return true;
}

bool SearchPlugin::onAuthentication(boost::shared_ptr<Message>& msg, AuthKey::AuthSource level) {
    // Levels are compared as numbers, so a higher one also passes the test for a lower one. The
    // enumerators must keep rising with the rights they stand for.
    return msg->m_authKey.m_authSource >= static_cast<int>(level);
}

bool SearchPlugin::onAuthentication(boost::shared_ptr<Message>& msg, AuthKey::AuthRole level) {
    return msg->m_authKey.m_authRole >= static_cast<int>(level);
}

void SearchPlugin::sendSyncResponse(boost::shared_ptr<Message>& request, const std::string& body) {
    boost::shared_ptr<Message> reply = Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
    reply->setRawData(body.data(), body.size());
    reply->m_fromService = m_name;
    (*reply)[SYNC_PROXY_SERVICE][SYNC_TOKEN] = (*request)[SYNC_PROXY_SERVICE][SYNC_TOKEN];
    // Refusals go out with status 200 too; clients have to read success or failure from the body.
    Util::MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
    m_dispatcher->postMessage(reply);
}

void SearchPlugin::onSearch(const void*, boost::shared_ptr<Message>& msg) {
    logger().trace("Search: onSearch ");
    Poco::Net::HTMLForm form;
    // The refusal is the starting value, and every path below ends in the single reply at the
    // bottom.
    std::string answer = HTTP::getXMLResult("search", 0, "");
    try {
        if (readForm((*msg)[HTTP_REQUEST][HTTP_REQUEST_2].getString(), form)) answer = startSearch(form);
    } catch (Poco::NotFoundException&) {
        answer = HTTP::getXMLResult("search", 0, "");
    } catch (std::exception& e) {
        logger().error(std::string("onSearch") + " Caught UnHandled std::exception : " + e.what());
        answer = HTTP::getXMLResult("search", 0, "");
    } catch (...) {
        logger().error(std::string("onSearch") + " Caught UnHandled Unknown Exception ");
        answer = HTTP::getXMLResult("search", 0, "");
    }
    sendSyncResponse(msg, answer);
}

// Checks the fields, then replaces the running search. The six fields read here must all be
// present. The two sizes must be whole numbers, with 0 for no bound, because lexical_cast throws
// on an empty text; onSearch turns that into a refusal. Empty dates are allowed.
std::string SearchPlugin::startSearch(const Poco::Net::HTMLForm& form) {
    std::string keyword = Util::sanitizeString(form.get("keyword"), true);
    const std::string location = Util::sanitizeString(form.get("location"), true);
    const std::string minText = Util::sanitizeString(form.get("minsize"), true);
    const std::string maxText = Util::sanitizeString(form.get("maxsize"), true);
    const Poco::Int64 minSize = boost::lexical_cast<Poco::Int64>(minText);
    const Poco::Int64 maxSize = boost::lexical_cast<Poco::Int64>(maxText);
    const std::string startText = Util::sanitizeString(form.get("modifiedstart"), true);
    const std::string endText = Util::sanitizeString(form.get("modifiedend"), true);

    // Starts with the open date range; a date left empty in the form keeps its default and so sets
    // no bound.
    boost::shared_ptr<SearchParams> params(new SearchParams);
    int tzd = 0;
    // The fields are UTC as given; the parser's zone difference is not applied.
    if (!startText.empty()) {
        Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, startText, params->modifiedStart, tzd);
    }
    if (!endText.empty()) {
        Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, endText, params->modifiedEnd, tzd);
    }
    // Worked out again because the timestamps were first set from the default dates, and
    // passesDate looks at the timestamps alone.
    params->tsStart = params->modifiedStart.timestamp();
    params->tsEnd = params->modifiedEnd.timestamp();

    // An empty keyword is refused; "*" is the way to find everything.
    if (keyword.empty()) return HTTP::getXMLResult("search", 0, "");
    keyword = Poco::toLower(keyword);
    // Compiled here, before the running search is touched, so that a bad pattern changes nothing.
    try {
        // "report*.pdf" is compiled as "report.*\.pdf". The last argument asks for the pattern to
        // be studied, which costs time once and pays off when it is run on many names.
        params->pattern.reset(new Poco::RegularExpression(SearchFolderCheckActivity::wildcardToRegex(keyword), 0, true));
    } catch (Poco::RegularExpressionException& e) {
        logger().error("onSearch Invalid search keyword : " + e.displayText());
        return HTTP::getXMLResult("search", 0, "");
    }

    // Held until the new walk is installed, so that two requests cannot both start one and lose a
    // pointer. Status polls wait meanwhile.
    Poco::FastMutex::ScopedLock lock(m_activityMutex);
    dropSearch();
    // The location in the form wins, then the stored default folder, then the user's home.
    std::string root = m_db->getConfigValue("SEARCH", "DEFAULTLOC", "");
    if (root.empty()) root = Util::getUserHomePath();
    if (!location.empty()) {
        // The previous search has ended by now, so after this refusal getstatus answers with
        // NO_SEARCH_STATUS.
        if (!isFolder(Poco::File(location))) return HTTP::getXMLResult("search", 0, tr("Invalid Path"));
        root = location;
    }
    params->keyword = keyword;
    params->location = root;
    params->minSize = minSize;
    params->maxSize = maxSize;

    // The unique_ptr frees the worker if setParams or start throws; ownership passes to
    // m_searchActivity only once the walk is started. The parameters are complete before start
    // because the walk reads them without a lock.
    std::unique_ptr<SearchFolderCheckActivity> worker(new SearchFolderCheckActivity(root));
    worker->setParams(params);
    worker->activity().start();
    m_searchActivity = worker.release();
    return HTTP::getXMLResult("search", 1, "");
}

void SearchPlugin::onGetStatus(const void*, boost::shared_ptr<Message>& msg) {
    logger().trace("Search: onGetStatus ");
    logger().trace("Get Search Activity Status ");
    std::string answer;
    try {
        // Keeps the activity from being deleted while its status is built. Each poll takes the
        // hits away, so they reach only the client that asked first.
        Poco::FastMutex::ScopedLock lock(m_activityMutex);
        answer = m_searchActivity ? m_searchActivity->toXMLCollection() : NO_SEARCH_STATUS;
    } catch (Poco::NotFoundException&) {
        answer.clear();
    } catch (std::exception& e) {
        logger().error(std::string("onGetStatus") + " Caught UnHandled std::exception : " + e.what());
        answer.clear();
    } catch (...) {
        logger().error(std::string("onGetStatus") + " Caught UnHandled Unknown Exception ");
        answer.clear();
    }
    sendSyncResponse(msg, answer);
}

void SearchPlugin::onCancelSearch(const void*, boost::shared_ptr<Message>& msg) {
    logger().trace("Search: onCancelSearch ");
    // Stays empty, and is sent as an empty body, when no walk is running.
    std::string answer;
    try {
        Poco::FastMutex::ScopedLock lock(m_activityMutex);
        // A finished walk stays, so that its last status can still be read.
        if (m_searchActivity && m_searchActivity->activity().isRunning()) {
            logger().error("Canceling Search activity");
            dropSearch();
            logger().error("Deleting Search activity");
            answer = HTTP::getXMLResult("cancelsearch", 1, "");
        }
    } catch (Poco::NotFoundException&) {
        answer = HTTP::getXMLResult("cancelsearch", 0, "");
    } catch (std::exception& e) {
        logger().error(std::string("onCancelSearch") + " Caught UnHandled std::exception : " + e.what());
        answer.clear();
    } catch (...) {
        logger().error(std::string("onCancelSearch") + " Caught UnHandled Unknown Exception ");
        answer.clear();
    }
    sendSyncResponse(msg, answer);
}

void SearchPlugin::onLaunchExplorer(const void*, boost::shared_ptr<Message>& msg) {
    std::string result = HTTP::getXMLResult("launchexplorer", false, "");
    Poco::Net::HTMLForm form;
    try {
        if (!readBodyForm(msg, form)) {
            // A body that is no form keeps the failure answer.
        } else if (msg->m_authKey.m_authLocation == AuthKey::LOCATION_SERVER) {
            // A request from the server machine opens the location there, and one without a
            // location keeps the failure answer. For other origins the branch below opens nothing
            // and reports success.
            if (form.has("location")) {
                Util::launchDefaultBrowser(form.get("location"));
                result = HTTP::getXMLResult("launchexplorer", true, "");
            }
        } else {
            result = HTTP::getXMLResult("launchexplorer", true, "");
        }
    } catch (Poco::Exception& e) {
        logger().error(std::string("onLaunchExplorer") + " - Caught unhandled Poco exception [" + e.message() + "]");
    } catch (...) {
        logger().error(std::string("onLaunchExplorer") + " - Caught unknown exception ");
    }
    sendSyncResponse(msg, result);
}

void SearchPlugin::onGetUserHomePath(const void*, boost::shared_ptr<Message>& msg) {
    // A Poco exception gives a failure result; after the other exceptions this stays empty and is
    // sent that way.
    std::string answer;
    try {
        answer = "<userhome><path>" + Util::encodeXML(Util::getUserHomePath()) + "</path></userhome>";
    } catch (Poco::Exception&) {
        answer = HTTP::getXMLResult("userhome", 0, "");
    } catch (Nerova::Exception& e) {
        logger().error(std::string("onGetUserHomePath") + "Nerova Exception caught : " + e.message());
    } catch (...) {
        logger().error(std::string("onGetUserHomePath") + "Unknown Exception caught : ");
    }
    sendSyncResponse(msg, answer);
}

void SearchPlugin::onSetConfigValue(const void*, boost::shared_ptr<Message>& msg) {
    // A false result has already been answered by checkOwner.
    if (!checkOwner(msg)) return;
    Poco::Net::HTMLForm form;
    bool stored = readBodyForm(msg, form);
    // A form without the field stores nothing and still reports success. An empty value is stored
    // as it is, which makes later searches fall back to the home folder.
    if (stored && form.has("defaultloc")) stored = m_db->setConfigValue("SEARCH", "DEFAULTLOC", form.get("defaultloc"));
    sendSyncResponse(msg, HTTP::getXMLResult("setconfigvalue", stored, ""));
}

void SearchPlugin::onGetConfigValue(const void*, boost::shared_ptr<Message>& msg) {
    if (!checkOwner(msg)) return;
    std::string value = m_db->getConfigValue("SEARCH", "DEFAULTLOC", "");
    // The same fallback as in startSearch, so the client sees the folder a search without a
    // location would use. The fallback itself is not stored.
    if (value.empty()) value = Util::getUserHomePath();
    sendSyncResponse(msg, "<configitems><configitem><key>SEARCH</key><name>DEFAULTLOC</name><value>" + Util::encodeXML(value) +
                              "</value></configitem></configitems>");
}

// Sends no reply and leaves a running search alone.
void SearchPlugin::onCancelSync(const void*, boost::shared_ptr<Message>&) {}

} // namespace Search
} // namespace Nerova
