/*
 * Checks a table that finds a handler by operation name, runs it and logs what goes wrong. The
 * first four tests call the table directly through run(); the last one sends messages through the
 * dispatcher, where onMessage passes them to the deferred dispatcher before the table sees them.
 * Handlers record their calls in fields under one mutex and signal a condition variable, so a test
 * can wait for them from another thread. The plug-in must be started before messages are posted to
 * it and shut down before it is destroyed.
 */
#include "common/OpProcessor.h"

#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageUtil.h"
#include "support/LogCapture.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

using Nerova::Data::Message;
using MessagePtr = boost::shared_ptr<Message>;

namespace {

// A plug-in shaped like the real ones: defers every direct delivery, then runs its table.
class TablePlugin : public Nerova::System::Service {
public:
    using Table = Nerova::Util::OpProcessor<TablePlugin>;
    using Handler = Table::Handler;

    // The name "first" is registered twice with different handlers, so the counts show which one
    // is kept, and the empty string is a key like the others.
    TablePlugin() {
        m_ops.registerOperation("first", Handler(this, &TablePlugin::onFirst));
        m_ops.registerOperation("first", Handler(this, &TablePlugin::onSecond));
        m_ops.registerOperation("", Handler(this, &TablePlugin::onFirst));
        m_ops.registerOperation("poco", Handler(this, &TablePlugin::onPoco));
        m_ops.registerOperation("std", Handler(this, &TablePlugin::onStd));
        m_ops.registerOperation("other", Handler(this, &TablePlugin::onOther));
        m_ops.registerOperation("block", Handler(this, &TablePlugin::onBlock));
        m_ops.registerOperation("quick", Handler(this, &TablePlugin::onQuick));
        m_ops.registerOperation("recurse", Handler(this, &TablePlugin::onRecurse));
    }

    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return m_name; }
    bool startup(Nerova::System::MessageDispatcher* dispatcher) override {
        boost::shared_ptr<Nerova::System::MessageEventInfo> event(new Nerova::System::MessageEventInfo);
        // The last template argument makes the delegate pass the sender on, which onMessage needs
        // to tell the two dispatchers apart.
        event->m_event += Poco::Delegate<TablePlugin, MessagePtr, true>(this, &TablePlugin::onMessage);
        m_dispatcher = dispatcher;
        return dispatcher->registerService(this, event);
    }
    bool shutdown() override { return m_dispatcher->unregisterService(this); }
    void onMessage(const void* sender, MessagePtr& msg) override {
        // The sender is cast without a check, so it has to be a MessageDispatcher. A message from
        // one whose m_isDeferred is 0 is posted again and returns here from the deferred one, and
        // just that second delivery runs a handler.
        if (static_cast<const Nerova::System::MessageDispatcher*>(sender)->m_isDeferred == 0) {
            Nerova::DeferredDispatcher()->postMessage(msg);
            return;
        }
        m_ops.processOperation(msg, true);
    }

    bool run(const std::string& operation, bool quiet = false) {
        MessagePtr msg(new Message(m_name, operation));
        return m_ops.processOperation(msg, quiet);
    }

    void onFirst(const void* sender, MessagePtr&) { record("first", sender); }
    void onSecond(const void* sender, MessagePtr&) { record("second", sender); }
    void onPoco(const void*, MessagePtr&) { throw Poco::NotFoundException("no share"); }
    void onStd(const void*, MessagePtr&) { throw std::runtime_error("bad state"); }
    void onOther(const void*, MessagePtr&) { throw 42; }
    void onQuick(const void* sender, MessagePtr&) { record("quick", sender); }
    void onRecurse(const void* sender, MessagePtr& msg) {
        record("recurse", sender);
        // record() has already counted this call and released m_mutex, so calls() can lock it. The
        // first call sees 1 and runs the same operation again; the nested one sees 2 and stops.
        if (msg->m_operation == "recurse" && calls("recurse") == 1) m_ops.processOperation(msg, false);
    }
    void onBlock(const void* sender, MessagePtr&) {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_blocking;
        m_calls["block"]++;
        m_senders.push_back(sender);
        m_changed.notify_all();
        // The wait gives up m_mutex, so other handlers can record their calls meanwhile.
        // m_released is never set back, so a later call to onBlock goes straight through.
        m_changed.wait(lock, [this] { return m_released; });
        --m_blocking;
    }

    int calls(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls[name];
    }
    template <class Pred>
    bool waitFor(Pred pred) {
        // pred runs with m_mutex held and must read the fields directly; calls() inside it would
        // lock the same mutex twice. Returns false if pred still fails after ten seconds.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return pred(); });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    const void* table() const { return &m_ops; }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, int> m_calls;
    std::vector<const void*> m_senders;
    int m_blocking = 0;
    bool m_released = false;

private:
    void record(const std::string& name, const void* sender) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls[name]++;
        m_senders.push_back(sender);
        m_changed.notify_all();
    }

    std::string m_name = "table-plugin";
    Nerova::System::MessageDispatcher* m_dispatcher = nullptr;
    Table m_ops;
};

} // namespace

TEST(OpProcessorTest, LooksUpExactNamesAndKeepsTheFirstRegistration) {
    TablePlugin plugin;
    TestSupport::LogCapture log("Processor");
    struct Case {
        const char* operation;
        bool found;
    } cases[] = {{"first", true}, {"First", false}, {"FIRST", false}, {"firs", false}, {"first ", false}, {"", true}};
    for (const Case& c : cases) EXPECT_EQ(c.found, plugin.run(c.operation, true)) << "'" << c.operation << "'";
    // Both names that are found, "first" and the empty one, run onFirst, which makes two calls.
    EXPECT_EQ(2, plugin.calls("first"));
    EXPECT_EQ(0, plugin.calls("second")) << "a second registration of a name is ignored";
    EXPECT_TRUE(log.lines().empty()) << "quiet lookups write nothing";
    for (const void* sender : plugin.m_senders) EXPECT_EQ(plugin.table(), sender) << "handlers get the table as sender";
}

TEST(OpProcessorTest, UnhandledNameWritesOneLineUnlessQuiet) {
    TablePlugin plugin;
    TestSupport::LogCapture log("Processor");
    EXPECT_FALSE(plugin.run("nosuch", false));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("OpProcessor: Dropping Unhandled Message : nosuch", log.lines()[0].text);
    EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
}

TEST(OpProcessorTest, ExceptionsAreLoggedAndTheOperationStaysUsable) {
    TablePlugin plugin;
    TestSupport::LogCapture log("Processor");
    // The result tells that the name was found, so it is true even when the handler throws.
    EXPECT_TRUE(plugin.run("poco"));
    EXPECT_TRUE(plugin.run("std"));
    EXPECT_TRUE(plugin.run("other"));
    EXPECT_TRUE(plugin.run("poco")) << "the operation runs again after a throw";
    std::vector<std::string> expected = {
        "m_ls->error(): Caught unhandled Poco exception [no share]",
        "OpProcessor: Caught unhandled std exception [bad state]",
        "OpProcessor: Unhandled Exception Processing : other",
        "m_ls->error(): Caught unhandled Poco exception [no share]",
    };
    EXPECT_EQ(expected, log.texts());
    for (const auto& line : log.lines()) EXPECT_EQ(Poco::Message::PRIO_ERROR, line.priority);
    // A lock left held by the throw would not stop the first thread, which may take it again, as
    // the recursion test shows. Another thread would hang.
    std::thread([&plugin] { EXPECT_TRUE(plugin.run("poco")) << "another thread runs it after a throw"; }).join();
}

TEST(OpProcessorTest, RecursionOnOneThreadDoesNotBlock) {
    TablePlugin plugin;
    EXPECT_TRUE(plugin.run("recurse"));
    EXPECT_EQ(2, plugin.calls("recurse"));
}

TEST(OpProcessorTest, SameOperationWaitsForItselfWhileAnotherRunsThroughTheDispatcher) {
    TablePlugin plugin;
    ASSERT_TRUE(plugin.startup(Nerova::Dispatcher()));
    auto post = [&](const std::string& op) {
        Nerova::Dispatcher()->postMessage(Nerova::Util::MessageUtil::createNewMessage(plugin.name(), op));
    };
    post("block");
    // Waits until the first handler is inside onBlock, so that its operation is surely running
    // when the next messages are posted.
    ASSERT_TRUE(plugin.waitFor([&] { return plugin.m_blocking == 1; }));
    post("block");
    post("quick");
    EXPECT_TRUE(plugin.waitFor([&] { return plugin.m_calls["quick"] == 1; })) << "another operation must run at once";
    // Nothing signals that a handler did not start, so the second "block" gets 100 ms to show up
    // wrongly before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, plugin.calls("block")) << "the same operation must wait for itself";
    plugin.release();
    EXPECT_TRUE(plugin.waitFor([&] { return plugin.m_calls["block"] == 2; }));
    EXPECT_TRUE(plugin.shutdown());
}
