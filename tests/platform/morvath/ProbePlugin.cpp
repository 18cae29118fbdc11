// A plug-in for the server tests. It answers the way the share plug-in does (re-posting through
// the deferred dispatcher, XML results, archive resources, the login demand, file hand-offs)
// and has handlers that misbehave on purpose. Its name is the name of its folder, so one
// library copied into two folders makes two plug-ins.
#include "common/Constants.h"
#include "common/OpProcessor.h"
#include "common/PluginExports.h"

#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/runtime/VirtualFS.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/Delegate.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Path.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace Probe {

using Nerova::Data::Message;
using MessagePtr = boost::shared_ptr<Message>;

// Sees a request twice: onMessage re-posts it through the deferred dispatcher, and on the second
// pass tries the operation table, then two name prefixes, then the resource archive. Replies start
// in answer(), which carries the request's token over, and go out on m_dispatcher. What happens
// away from the replies is kept in counters and maps under m_mutex: onNotice, onStartUpload and
// onFinishUpload write them, and a test reads them back with the "completions" and "uploads"
// operations.
class ProbePlugin : public Nerova::System::Service {
public:
    ProbePlugin() {
        using Handler = Nerova::Util::OpProcessor<ProbePlugin>::Handler;
        // The table is filled here so that it is complete before startup lets messages in. Its
        // names win over prefixes and resources, so an archive entry called "xml" could not be
        // reached.
        m_ops.registerOperation("whoami", Handler(this, &ProbePlugin::onWhoAmI));
        m_ops.registerOperation("xml", Handler(this, &ProbePlugin::onXml));
        m_ops.registerOperation("bulk", Handler(this, &ProbePlugin::onBulk));
        m_ops.registerOperation("silent", Handler(this, &ProbePlugin::onSilent));
        m_ops.registerOperation("release", Handler(this, &ProbePlugin::onRelease));
        m_ops.registerOperation("twice", Handler(this, &ProbePlugin::onTwice));
        m_ops.registerOperation("reply", Handler(this, &ProbePlugin::onReply));
        m_ops.registerOperation("sendfile", Handler(this, &ProbePlugin::onSendFile));
        // Shares its handler with the next entry; onNotice keeps the two apart by the message's
        // m_operation.
        m_ops.registerOperation("SEND_FILE_COMPLETE", Handler(this, &ProbePlugin::onNotice));
        m_ops.registerOperation(SYNC_CANCELSYNC, Handler(this, &ProbePlugin::onNotice));
        m_ops.registerOperation("completions", Handler(this, &ProbePlugin::onCompletions));
        m_ops.registerOperation("START_UPLOAD", Handler(this, &ProbePlugin::onStartUpload));
        m_ops.registerOperation("FINISH_UPLOAD", Handler(this, &ProbePlugin::onFinishUpload));
        m_ops.registerOperation("uploads", Handler(this, &ProbePlugin::onUploads));
    }

    // The last line this instance adds to the log, so a test can tell an unloaded plug-in from one
    // that was merely shut down.
    ~ProbePlugin() override { record("destroyed"); }

    // Has to run before startup, which needs m_dir. The archive name is appended to m_dir with no
    // separator, so pluginDir must end in one.
    bool init(const std::string& pluginDir) override {
        m_dir = pluginDir;
        Poco::Path dir(Poco::Path::forDirectory(pluginDir));
        // The last directory of the path: "/tmp/plugins/probe/" has depth 3, and index 2 gives
        // "probe". It is set before record, which writes the name into the log.
        m_name = dir[dir.depth() - 1];
        record("init");
        return true;
    }

    // Empty until init has run, since the name comes from the folder.
    const std::string& name() const override { return m_name; }

    bool startup(Nerova::System::MessageDispatcher* dispatcher) override {
        m_dispatcher = dispatcher;
        // The archive and the delegate are in place before registerService, because messages may
        // arrive from that call on.
        m_vfs.setArchive(m_dir + "resource.zip");
        m_event.reset(new Nerova::System::MessageEventInfo);
        // The "true" asks Poco for a delegate that passes the sender along; onMessage needs it to
        // tell the two passes apart.
        m_event->m_event += Poco::Delegate<ProbePlugin, MessagePtr, true>(this, &ProbePlugin::onMessage);
        record("startup");
        return dispatcher->registerService(this, m_event);
    }

    bool shutdown() override {
        record("shutdown");
        return m_dispatcher->unregisterService(this);
    }

    void onMessage(const void* sender, MessagePtr& msg) override {
        // The cast holds only because the sender of this event is a dispatcher. m_isDeferred is 0
        // on the first pass, so the message is re-posted and nothing is answered yet; on the
        // second pass the test fails and handling goes on. Without it the message would be
        // re-posted for ever.
        if (static_cast<const Nerova::System::MessageDispatcher*>(sender)->m_isDeferred == 0) {
            Nerova::DeferredDispatcher()->postMessage(msg);
            return;
        }
        if (m_ops.processOperation(msg, true)) return;
        // Hands the request on to the core's user manager as the share plug-in's guest forwards
        // do, stamped with the query's "stamp" when it has one.
        if (msg->m_operation.compare(0, 7, "touser/") == 0) {
            // With "touser/list?stamp=5" the operation becomes "list" and GUESTACCESS.ALLOW
            // becomes 5. Without "stamp" that field is left as it came, and a stamp that is no
            // number counts as 0. The same message travels on, so its token still leads the answer
            // back to the first asker.
            Poco::Net::NameValueCollection params = query(msg);
            msg->m_operation = msg->m_operation.substr(7);
            if (params.has("stamp")) (*msg)["GUESTACCESS"]["ALLOW"] = Nerova::Data::VariantField(std::atoi(params.get("stamp").c_str()));
            msg->m_toService = SVC_USER_MANAGER;
            m_dispatcher->postMessage(msg);
            return;
        }
        // Shows the operation name as the server decoded it.
        if (msg->m_operation.compare(0, 5, "echo/") == 0) {
            send(msg, msg->m_operation, "text/plain");
            return;
        }
        serveResource(msg);
    }

private:
    void record(const std::string& event) {
        // The root is asked for at each event, so the log follows the profile in force at that
        // moment. With no root the event is dropped.
        const std::string root = Nerova::API::ProfileManager::getProfileRootDir();
        if (root.empty()) return;
        // Opened for appending, so plug-ins and server runs that share a profile add to one log.
        // Each line is name and event, such as "probe startup".
        std::ofstream log(Poco::Path(Poco::Path::forDirectory(root), "lifecycle.log").toString(), std::ios::app);
        log << m_name << " " << event << "\n";
    }

    // Lets Poco decode the query: a made-up GET request carries it, and HTMLForm reads the
    // parameters from the URI. The result is a plain collection that no longer depends on the
    // request. Names are matched without regard to case, get() with one argument throws for a
    // missing name, and get() with a default does not.
    static Poco::Net::NameValueCollection query(MessagePtr& msg) {
        Poco::Net::HTTPRequest request("GET", "/form?" + (*msg)[HTTP_REQUEST].get(HTTP_REQUEST_2).getString());
        Poco::Net::HTMLForm form(request);
        return form;
    }

    // Every reply must start here: the copied token is what ties it to the request that waits. The
    // caller adds the body and the response fields and posts it.
    MessagePtr answer(MessagePtr& msg) {
        MessagePtr reply = Nerova::Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
        reply->m_fromService = m_name;
        (*reply)[SYNC_PROXY_SERVICE][SYNC_TOKEN] = (*msg)[SYNC_PROXY_SERVICE].get(SYNC_TOKEN);
        return reply;
    }

    void send(MessagePtr& msg, const std::string& body, const std::string& type) {
        MessagePtr reply = answer(msg);
        reply->setRawData(body.data(), body.size());
        Nerova::Util::MessageUtil::addHTTPResponse(reply, 200, type);
        m_dispatcher->postMessage(reply);
    }

    void onWhoAmI(const void*, MessagePtr& msg) {
        std::ostringstream out;
        out << "operation=" << msg->m_operation << "\n"
            << "from=" << msg->m_fromService << "\n"
            << "source=" << msg->m_authKey.m_authSource << "\n"
            << "role=" << msg->m_authKey.m_authRole << "\n"
            << "location=" << msg->m_authKey.m_authLocation << "\n"
            << "user=" << msg->m_authKey.m_authUserName << "\n"
            << "body=" << (msg->m_rawData ? msg->m_rawData->bytes() : std::string("<none>")) << "\n";
        // Dumps the message's fields as "row.field=value", so a test sees what the server passed
        // on without the probe knowing the field names.
        for (const auto& row : msg->rows())
            for (const auto& field : row.second.fields()) out << row.first << "." << field.first << "=" << field.second.getString() << "\n";
        send(msg, out.str(), "text/plain; charset=utf-8");
    }

    void onXml(const void*, MessagePtr& msg) {
        send(msg, Nerova::Util::HTTP::getXMLResult("probe", true, "hello"), "text/xml; charset=utf-8");
    }

    // "size" bytes, for answers that take long to send.
    void onBulk(const void*, MessagePtr& msg) {
        // The whole body is built in memory: "size=3" gives "bbb", and no "size" gives an empty
        // answer.
        send(msg, std::string(std::stoul(query(msg).get("size", "0")), 'b'), "application/octet-stream");
    }

    // Remembers the request's "tag", by which its notices are counted.
    void tag(MessagePtr& msg, const std::string& tag) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A token seen again takes the new tag. A request without a "tag" is filed under the empty
        // one.
        m_tags[(*msg)[SYNC_PROXY_SERVICE].get(SYNC_TOKEN).getString()] = tag;
    }

    // Answers nothing; counts the request as a notice of its own name.
    void onSilent(const void* sender, MessagePtr& msg) {
        // The tag must be stored first, since onNotice looks it up by the token. Both lock m_mutex
        // themselves, and it is not recursive, so the lock cannot be held across the two calls.
        tag(msg, query(msg).get("tag", ""));
        onNotice(sender, msg);
    }

    // Posts the replies held back for a tag, after their requests stopped waiting.
    void onRelease(const void*, MessagePtr& msg) {
        std::vector<MessagePtr> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The swap empties the tag's entry, so a second "release" posts nothing and reports 0.
            // It also lets the replies be posted after the lock is gone. An unknown tag yields an
            // empty list.
            held.swap(m_held[query(msg).get("tag", "")]);
        }
        for (MessagePtr& reply : held) m_dispatcher->postMessage(reply);
        send(msg, "released " + Poco::NumberFormatter::format(held.size()), "text/plain");
    }

    // Both replies carry the same token, so the second is a surplus answer to a request that
    // already has one.
    void onTwice(const void*, MessagePtr& msg) {
        send(msg, "first", "text/plain");
        send(msg, "second", "text/plain");
    }

    // Builds the answer from the query: each parameter names a field of row "HTTPResponse".
    void onReply(const void*, MessagePtr& msg) {
        // Unlike send(), this adds no status or type of its own, so a test can leave any field
        // out. The status is stored as a number and the rest as text; for a name given twice, the
        // later value stays.
        Poco::Net::NameValueCollection params = query(msg);
        MessagePtr reply = answer(msg);
        Nerova::Data::VariantRow& row = (*reply)[HTTP_RESPONSE];
        for (const auto& param : params) {
            if (param.first == "body")
                reply->setRawData(param.second.data(), param.second.size());
            else if (param.first == HTTP_STATUS)
                row[HTTP_STATUS] = Nerova::Data::VariantField(std::atoi(param.second.c_str()));
            else
                row[param.first] = Nerova::Data::VariantField(param.second);
        }
        m_dispatcher->postMessage(reply);
    }

    // "late" holds the reply back until "release"; "twice" posts it twice.
    void onSendFile(const void*, MessagePtr& msg) {
        Poco::Net::NameValueCollection params = query(msg);
        // Stored before the reply is posted, for the notice may come back as soon as the file has
        // gone out, and would then be counted under "<unknown token>".
        tag(msg, params.get("tag", ""));
        MessagePtr reply = answer(msg);
        Nerova::Data::VariantRow& row = (*reply)[HTTP_RESPONSE];
        row[HTTP_SEND_FILE] = Nerova::Data::VariantField(params.get("path", ""));
        row[HTTP_CONTENT_TYPE] = Nerova::Data::VariantField(params.get("type", "application/octet-stream"));
        if (params.has("disposition")) row[HTTP_CONTENT_DISPOSITION] = Nerova::Data::VariantField(params.get("disposition"));
        // Names this copy of the plug-in as the one to be told, so the notice comes to onNotice
        // here even when several copies are loaded.
        row["SEND_FILE_COMPLETE_SERVICE"] = Nerova::Data::VariantField(m_name);
        if (params.has("late")) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Nothing is posted now, so the request gets no answer until onRelease finds the reply
            // under this tag. "twice" has no effect together with "late".
            m_held[params.get("tag", "")].push_back(reply);
            return;
        }
        m_dispatcher->postMessage(reply);
        // The second post is a Message object of its own, with the same token and file.
        if (params.has("twice")) m_dispatcher->postMessage(MessagePtr(new Message(*reply)));
    }

    // "SEND_FILE_COMPLETE" and "CANCELSYNC", counted by the tag of their token.
    void onNotice(const void*, MessagePtr& msg) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_tags.find((*msg)[SYNC_PROXY_SERVICE].get(SYNC_TOKEN).getString());
        // Counted first by operation, then by tag, so "silent" and "SEND_FILE_COMPLETE" with one
        // tag stay apart. The count adds up, while source and role are those of the latest notice.
        Notice& notice = m_notices[msg->m_operation][it == m_tags.end() ? "<unknown token>" : it->second];
        ++notice.count;
        notice.source = msg->m_authKey.m_authSource;
        notice.role = msg->m_authKey.m_authRole;
    }

    void onCompletions(const void*, MessagePtr& msg) {
        Poco::Net::NameValueCollection params = query(msg);
        Notice notice;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The outer lookup creates an empty entry for a notice not seen yet, so it needs the
            // lock although it is meant to read. The inner find adds nothing, and an unknown tag
            // reports zeros.
            const auto& byTag = m_notices[params.get("notice", "SEND_FILE_COMPLETE")];
            auto it = byTag.find(params.get("tag", ""));
            if (it != byTag.end()) notice = it->second;
        }
        send(msg,
             "count=" + Poco::NumberFormatter::format(notice.count) + "\nsource=" + Poco::NumberFormatter::format(notice.source) +
                 "\nrole=" + Poco::NumberFormatter::format(notice.role) + "\n",
             "text/plain");
    }

    // Approves or refuses an upload as its query says: "allow", "dirname", "room" (the files'
    // room), "realm", "status"; "silent" answers nothing.
    void onStartUpload(const void*, MessagePtr& msg) {
        Poco::Net::NameValueCollection params = query(msg);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counted before "silent" is looked at, so approvals that get no answer are in the
            // total as well.
            ++m_approvals;
            if (msg->m_rawData) ++m_approvalBodies;
        }
        if (params.has("silent")) return;
        MessagePtr reply = answer(msg);
        const std::string page = "approval page";
        reply->setRawData(page.data(), page.size());
        Nerova::Data::VariantRow& row = (*reply)[HTTP_RESPONSE];
        // Without "allow" the field is 0. The other fields are set only when asked for, so a test
        // can also try a reply that lacks them. The page goes along whether the upload is allowed
        // or not.
        row["ALLOW"] = Nerova::Data::VariantField(std::atoi(params.get("allow", "0").c_str()));
        if (params.has("dirname")) row["DIRNAME"] = Nerova::Data::VariantField(params.get("dirname"));
        if (params.has("room")) row["MAXUPLOADSIZE"] = Nerova::Data::VariantField(std::atoll(params.get("room").c_str()));
        if (params.has("realm")) row[HTTP_AUTHENTICATION_REALM] = Nerova::Data::VariantField(params.get("realm"));
        Nerova::Util::MessageUtil::addHTTPResponse(reply, std::atoi(params.get("status", "200").c_str()), "text/html");
        m_dispatcher->postMessage(reply);
    }

    // Records the stored file and answers, as a plug-in may; nobody must get that answer.
    void onFinishUpload(const void*, MessagePtr& msg) {
        const Nerova::Data::VariantRow& row = (*msg)[HTTP_REQUEST];
        std::ostringstream line;
        // The line is put together before the lock is taken, which then covers just the push.
        line << row.get("UPLOADFILEPATH").getString() << "|" << row.get("UPLOADFILESIZE").getInt64() << "|"
             << (*msg)[SYNC_PROXY_SERVICE].get(SYNC_TOKEN).getString() << "|" << row.get(HTTP_REQUEST_2).getString() << "|"
             << msg->m_authKey.m_authUserName << "|" << msg->m_authKey.m_authRole;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stored.push_back(line.str());
        }
        send(msg, "the notice's own answer", "text/plain");
    }

    // "approvals", "bodies" (approvals that came with a body) and one "fileN" per stored file:
    // path|size|token|query|user|role.
    void onUploads(const void*, MessagePtr& msg) {
        std::ostringstream out;
        // One lock covers the counts and the list, so "files=2" is always followed by exactly
        // file0 and file1.
        std::lock_guard<std::mutex> lock(m_mutex);
        out << "approvals=" << m_approvals << "\nbodies=" << m_approvalBodies << "\nfiles=" << m_stored.size() << "\n";
        for (std::size_t i = 0; i < m_stored.size(); ++i) out << "file" << i << "=" << m_stored[i] << "\n";
        send(msg, out.str(), "text/plain");
    }

    void serveResource(MessagePtr& msg) {
        const std::string& name = msg->m_operation;
        // The login demand needs both conditions: a role other than 30 and no credentials in the
        // request. If either fails, the name is served from the archive like any other. The demand
        // has status 200 and is marked by the realm field.
        if (name == "force_auth.gif" && msg->m_authKey.m_authRole != 30 && !(*msg)[HTTP_REQUEST].hasField(HTTP_CRED_INFO)) {
            MessagePtr reply = answer(msg);
            const std::string page = "<html><body>Invalid Authorization to Access Page</body></html>";
            reply->setRawData(page.data(), page.size());
            Nerova::Util::MessageUtil::addHTTPResponse(reply, 200, "text/html; charset=utf-8");
            (*reply)[HTTP_RESPONSE][HTTP_AUTHENTICATION_REALM] = Nerova::Data::VariantField("Nerova Probe");
            m_dispatcher->postMessage(reply);
            return;
        }
        MessagePtr reply = answer(msg);
        std::string type = Nerova::Util::HTTP::getHTTPContentType(name);
        std::ostringstream bytes;
        // Starts at 0, and 0 afterwards means there is nothing to serve. An empty resource, like
        // the fixture's empty.txt, therefore gets the same page as an unknown name, with status
        // 200 and the type changed to HTML.
        long long size = 0;
        m_vfs.readFile(name, bytes, size);
        std::string body = bytes.str();
        if (size == 0) {
            body = "<html><body>Probe was unable to find the page you are looking for.</body></html>";
            type = "text/html";
        }
        reply->setRawData(body.data(), body.size());
        (*reply)[HTTP_RESPONSE][HTTP_CACHE_CONTROL] = Nerova::Data::VariantField("max-age=1800");
        Nerova::Util::MessageUtil::addHTTPResponse(reply, 200, type);
        m_dispatcher->postMessage(reply);
    }

    // The zeros are what "completions" reports when no notice has come.
    struct Notice {
        int count = 0;
        int source = 0;
        int role = 0;
    };

    std::string m_name;
    std::string m_dir;
    int m_approvals = 0;
    int m_approvalBodies = 0;
    std::vector<std::string> m_stored;
    // Not owned; null until startup sets it.
    Nerova::System::MessageDispatcher* m_dispatcher = nullptr;
    boost::shared_ptr<Nerova::System::MessageEventInfo> m_event;
    Nerova::Util::VirtualFS m_vfs;
    // Guards the two approval counters, m_stored, m_tags, m_held and m_notices. The remaining
    // members are set up by the constructor, init and startup.
    std::mutex m_mutex;
    // Token to tag. Entries are not removed, so a repeated or late notice still finds its tag.
    std::map<std::string, std::string> m_tags;
    // Tag to the replies that wait for "release".
    std::map<std::string, std::vector<MessagePtr>> m_held;
    // Operation to tag to what was counted.
    std::map<std::string, std::map<std::string, Notice>> m_notices;
    Nerova::Util::OpProcessor<ProbePlugin> m_ops;
};

} // namespace Probe

// The "probe" here is fixed in the library, whereas name() gives the folder's name.
NEROVA_PLUGIN_EXPORTS(Probe::ProbePlugin, "probe", "A plug-in for the server tests", "1.0.0.0", "ApplicationPlugin", "")
