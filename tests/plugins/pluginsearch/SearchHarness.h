/*
 * Shared tools for testing the search plug-in through the message dispatcher. The fixture starts a
 * plug-in and a Collector registered under the proxy's service name; post() sends a request
 * carrying a fresh token, and the Collector files each answer under that token until a test waits
 * for it. Small helpers build queries, cut values out of the XML answers and create files with
 * fixed sizes and times. WalkGate stops a running walk at a known point by taking over the
 * "Search" logger.
 */
#pragma once

#include "pluginsearch/SearchPlugin.h"

#include "support/Collector.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/DateTime.h>
#include <Poco/Delegate.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Thread.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace SearchTest {

using Nerova::Data::AuthKey;
using Nerova::Data::Message;
using MessagePtr = boost::shared_ptr<Message>;

// Stands in for the core's proxy: keeps every answer by its request token.
class Collector : public Nerova::System::Service {
public:
    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return m_name; }
    bool startup(Nerova::System::MessageDispatcher* dispatcher) override {
        boost::shared_ptr<Nerova::System::MessageEventInfo> event(new Nerova::System::MessageEventInfo);
        // The last template argument makes the delegate pass on the sender, which is why onMessage
        // has an unused first parameter.
        event->m_event += Poco::Delegate<Collector, MessagePtr, true>(this, &Collector::onMessage);
        m_dispatcher = dispatcher;
        return dispatcher->registerService(this, event);
    }
    // Returns false without touching the dispatcher when startup never ran.
    bool shutdown() override { return m_dispatcher && m_dispatcher->unregisterService(this); }
    void onMessage(const void*, MessagePtr& msg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Answers are appended, not overwritten, so a second answer to the same token stays
        // visible to count().
        m_replies[(*msg)["SyncProxyService"]["Token"].getString()].push_back(msg);
        m_arrived.notify_all();
    }

    // The one answer to the token; fails the test when none comes.
    MessagePtr waitFor(const std::string& token) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before the first wait, so an answer that arrived earlier is not
        // missed. After 60 seconds the test fails and the caller gets a null pointer.
        const bool came = m_arrived.wait_for(lock, std::chrono::seconds(60), [&] { return m_replies.count(token) != 0; });
        EXPECT_TRUE(came) << "no answer for " << token;
        if (!came) return MessagePtr();
        // The answer stays stored, so asking again for the same token gives the same message.
        return m_replies[token].front();
    }
    std::size_t count(const std::string& token) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_replies.find(token);
        return it == m_replies.end() ? 0 : it->second.size();
    }

private:
    std::string m_name = "SyncProxyService";
    Nerova::System::MessageDispatcher* m_dispatcher = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::map<std::string, std::vector<MessagePtr>> m_replies;
};

// The defaults describe an accepted owner; a test changes single fields to play someone else.
struct Auth {
    int source = AuthKey::SOURCE_ACCEPTED;
    int role = AuthKey::ROLE_OWNER;
    int location = 0;
};

inline std::string ok(const std::string& title, int flag, const std::string& message = "") {
    return Nerova::Util::HTTP::getXMLResult(title, flag, message);
}

// A missing answer gets its own text, so it cannot be mistaken for an answer with an empty body.
inline std::string bodyOf(const MessagePtr& reply) {
    return reply && reply->m_rawData ? reply->m_rawData->bytes() : std::string("<no answer>");
}

// A query text with every value percent-encoded.
inline std::string query(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& field : fields) {
        std::string value;
        // encode() appends to its target, so value has to be a new string for each field. Field
        // names are not encoded.
        Poco::URI::encode(field.second, "&=+#?/:; ", value);
        out += (out.empty() ? "" : "&") + field.first + "=" + value;
    }
    return out;
}

// Returns the text of the first such element at or after from: for tag "a", "<a>1</a>" gives "1".
// A missing element gives a marker text, which fails a comparison with a readable message.
inline std::string between(const std::string& text, const std::string& tag, std::string::size_type from = 0) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    std::string::size_type start = text.find(open, from);
    if (start == std::string::npos) return "<missing " + tag + ">";
    start += open.size();
    return text.substr(start, text.find(close, start) - start);
}

struct Hit {
    std::string name, type, path, ext, size, modified;
};

inline std::vector<Hit> hitsOf(const std::string& status) {
    std::vector<Hit> hits;
    // The closing bracket in the search text keeps "<searchlist>" from counting as a hit. Each hit
    // is cut out first, so a field missing from it is not taken from the next one.
    for (std::string::size_type at = status.find("<search>"); at != std::string::npos;
         at = status.find("<search>", at + 1)) {
        const std::string one = status.substr(at, status.find("</search>", at) - at);
        hits.push_back({between(one, "name"), between(one, "type"), between(one, "path"), between(one, "ext"),
                        between(one, "size"), between(one, "modified")});
    }
    return hits;
}

inline void writeFile(const std::string& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

// The parts are read as UTC. Creating an entry changes its folder's time, so set a folder's time
// after its contents are complete.
inline void setTime(const std::string& path, int y, int mo, int d, int h, int mi, int s) {
    Poco::File(path).setLastModified(Poco::DateTime(y, mo, d, h, mi, s).timestamp());
}

using TestSupport::ScopedEnv;

// Holds the walk inside the first error it logs (the scan's own log line for an entry it
// cannot read) until released, so that a test knows the walk is running.
class WalkGate {
public:
    WalkGate() : m_logger(Poco::Logger::get("Search")), m_channel(new Gate), m_oldLevel(m_logger.getLevel()) {
        m_oldChannel = m_logger.getChannel();
        m_logger.setChannel(m_channel);
        // The lowest threshold lets every message reach the gate's channel, so all() shows the
        // complete log.
        m_logger.setLevel(Poco::Message::PRIO_TRACE);
    }
    ~WalkGate() {
        // Releases first, so a walk still held inside log() can go on even when a test ends early.
        release();
        m_logger.setChannel(m_oldChannel);
        m_logger.setLevel(m_oldLevel);
    }
    WalkGate(const WalkGate&) = delete;
    WalkGate& operator=(const WalkGate&) = delete;

    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_channel->mutex);
        // Returns false if no error was logged within 60 seconds.
        return m_channel->changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_channel->held; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        // The gate stays open from here on, so calling this again changes nothing, and an error
        // logged only afterwards passes straight through.
        m_channel->open = true;
        m_channel->changed.notify_all();
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        std::string out;
        for (const std::string& line : m_channel->lines) out += line + "\n";
        return out;
    }

private:
    struct Gate : Poco::Channel {
        void log(const Poco::Message& msg) override {
            std::unique_lock<std::mutex> lock(mutex);
            // Stored before the hold, so the error that stops the walk is already part of all().
            lines.push_back(msg.getText());
            // Only the first error is held; later ones are just recorded.
            if (msg.getPriority() == Poco::Message::PRIO_ERROR && !held) {
                held = true;
                changed.notify_all();
                // Waiting gives up the mutex, so the test thread can see held, read the lines and
                // open the gate while the walk stands still here.
                changed.wait(lock, [&] { return open; });
            }
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool open = false;
        std::vector<std::string> lines;
    };

    Poco::Logger& m_logger;
    Poco::AutoPtr<Gate> m_channel;
    Poco::Channel::Ptr m_oldChannel;
    int m_oldLevel;
};

// A started search plug-in on the core's dispatcher with its own profile folder, and the
// proxy that receives its answers.
class SearchHarness : public ::testing::Test {
protected:
    // The profile folder is set before the plug-in starts, so its data lands in the temporary
    // folder, and the collector is registered first so that no answer lacks a receiver.
    void SetUp() override {
        Nerova::API::ProfileManager::setProfileRootDir(profile.path());
        Nerova::API::ProfileManager::setProfileLoggedIn(true);
        ASSERT_TRUE(collector.startup(Nerova::Dispatcher()));
        plugin.reset(new Nerova::Search::SearchPlugin);
        plugin->init(SEARCH_PLUGIN_DIR);
        ASSERT_TRUE(plugin->startup(Nerova::Dispatcher()));
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early, so the plug-in may not exist. It is shut
        // down before the collector, which can still take late answers.
        if (plugin) plugin->shutdown();
        plugin.reset();
        collector.shutdown();
        Nerova::API::ProfileManager::reset();
    }

    // Returns the token at once, without waiting for the answer. Tokens count up as t1, t2 and so
    // on, so parallel requests in one test stay apart. Everything is filled in before posting,
    // because the dispatcher shares the message from then on.
    std::string post(const std::string& op, const std::string& queryText = "", const std::string& body = "",
                     Auth auth = Auth()) {
        const std::string token = "t" + std::to_string(++m_tokens);
        MessagePtr msg = Nerova::Util::MessageUtil::createNewMessage("search", op);
        (*msg)["HTTPRequest"]["HTTPRequest"] = queryText;
        (*msg)["SyncProxyService"]["Token"] = token;
        if (!body.empty()) msg->setRawData(body.data(), body.size());
        msg->m_authKey.m_authSource = auth.source;
        msg->m_authKey.m_authRole = auth.role;
        msg->m_authKey.m_authLocation = auth.location;
        Nerova::Dispatcher()->postMessage(msg);
        return token;
    }
    // The blocking form: posts and waits for the answer's body.
    std::string request(const std::string& op, const std::string& queryText = "", const std::string& body = "",
                        Auth auth = Auth()) {
        return bodyOf(collector.waitFor(post(op, queryText, body, auth)));
    }
    // Returns once every delivery posted so far, and what it caused, has run.
    static void settle() { TestSupport::settle(); }

    // Sends all six fields every time, with "0" and empty text where the test gives no limit.
    std::string search(const std::string& keyword, const std::string& location, const std::string& minSize = "0",
                       const std::string& maxSize = "0", const std::string& start = "", const std::string& end = "") {
        return request("search", query({{"keyword", keyword}, {"location", location}, {"minsize", minSize},
                                        {"maxsize", maxSize}, {"modifiedstart", start}, {"modifiedend", end}}));
    }

    struct Outcome {
        std::string last;       // the final status document
        std::vector<Hit> hits;  // every hit of every poll, in order
    };
    // Polls until the walk has ended.
    Outcome collect() {
        Outcome out;
        // With 5 milliseconds between polls, the limit allows at least 300 seconds of waiting
        // before the test is failed.
        for (int polls = 0; polls < 60000; ++polls) {
            out.last = request("getstatus");
            // Hits are taken before the completed mark is checked, so those in the final status
            // are kept. A hit reported by two polls would appear twice.
            for (const Hit& hit : hitsOf(out.last)) out.hits.push_back(hit);
            if (between(out.last, "completed") == "1") return out;
            Poco::Thread::sleep(5);
        }
        ADD_FAILURE() << "the search never completed";
        return out;
    }

    TestSupport::TempDir profile;
    Collector collector;
    std::unique_ptr<Nerova::Search::SearchPlugin> plugin;

private:
    int m_tokens = 0;
};

} // namespace SearchTest
