/*
 * Covers the search plug-in's life around the searches themselves: loading it from its shared
 * library, starting it, admitting or refusing messages, and shutting it down. Messages carry a
 * token, by which a Collector picks out the matching reply. Tests with their own plug-in set the
 * profile root before startup, because the database is created below it. A successful startup also
 * registers the service and mounts its translations, and shutdown undoes both.
 */
#include "SearchHarness.h"

#include "support/LogCapture.h"

#include "morvath/runtime/PoManager.h"

#include <Poco/ClassLoader.h>
#include <Poco/Manifest.h>
#include <Poco/SharedLibrary.h>

#include <thread>

using namespace SearchTest;

namespace {

// SearchOperationsTest.cpp defines the same text for itself, so a change to the empty status reply
// has to be made in both places.
const std::string NO_SEARCH = "<searchlist><meta><completed>1</completed></meta></searchlist>";

std::string dataDir(const TestSupport::TempDir& profile) { return profile.path() + "/plugindata/search"; }

} // namespace

// Uses the plug-in as a host would, through the library's manifest and exported functions instead
// of the linked class. Teardown order matters: shut down, destroy the object, and only then unload
// the library that holds its code.
TEST(SearchLibraryTest, LoadsThroughTheClassLoaderAndServes) {
    using TextExport = const char* (*)();
    TestSupport::TempDir profile;
    Nerova::API::ProfileManager::setProfileRootDir(profile.path());
    // Started before the plug-in, so it is already listening when the first reply is sent.
    Collector collector;
    ASSERT_TRUE(collector.startup(Nerova::Dispatcher()));

    Poco::ClassLoader<Nerova::System::Service> loader;
    loader.loadLibrary(SEARCH_PLUGIN_PATH);
    const auto* manifest = loader.findManifest(SEARCH_PLUGIN_PATH);
    ASSERT_NE(nullptr, manifest);
    EXPECT_EQ(1u, manifest->size());
    {
        Poco::SharedLibrary library(SEARCH_PLUGIN_PATH);
        const std::pair<const char*, const char*> exports[] = {{"GetPluginName", "search"},
                                                               {"GetPluginDescription", "Search Plugin"},
                                                               {"GetPluginVersion", "3.63.0.22289"},
                                                               {"GetPluginType", "ApplicationPlugin"},
                                                               {"GetPluginURL", "ui/search/index.html"}};
        for (const auto& e : exports)
            EXPECT_STREQ(e.second, reinterpret_cast<TextExport>(library.getSymbol(e.first))()) << e.first;
    }

    // The class loader hands over a new object that the caller must delete, hence the unique_ptr.
    // The name has to be the full one, namespaces included, as listed in the manifest.
    std::unique_ptr<Nerova::System::Service> plugin(loader.create("Nerova::Search::SearchPlugin"));
    ASSERT_TRUE(plugin);
    EXPECT_EQ("search", plugin->name());
    EXPECT_TRUE(plugin->init(SEARCH_PLUGIN_DIR));
    ASSERT_TRUE(plugin->startup(Nerova::Dispatcher()));
    EXPECT_TRUE(Poco::File(dataDir(profile) + "/search.db").isFile());
    EXPECT_TRUE(Nerova::PoManager()->isMounted(std::string(SEARCH_PLUGIN_DIR) + "translations.zip"));

    MessagePtr msg = Nerova::Util::MessageUtil::createNewMessage("search", "getstatus");
    (*msg)["SyncProxyService"]["Token"] = "loaded";
    // The message goes straight to the dispatcher without the harness helpers, so source and role
    // must be filled in here for the check to admit it.
    msg->m_authKey.m_authSource = AuthKey::SOURCE_ACCEPTED;
    msg->m_authKey.m_authRole = AuthKey::ROLE_OWNER;
    Nerova::Dispatcher()->postMessage(msg);
    MessagePtr reply = collector.waitFor("loaded");
    EXPECT_EQ(NO_SEARCH, bodyOf(reply));
    // Fatal because the lines below dereference the reply.
    ASSERT_TRUE(reply);
    EXPECT_EQ("search", reply->m_fromService);
    EXPECT_EQ("SYNC", reply->m_operation);
    EXPECT_EQ(200, (*reply)["HTTPResponse"]["Status"].getInt());
    EXPECT_EQ("text/xml; charset=utf-8", (*reply)["HTTPResponse"]["Content-Type"].getString());

    EXPECT_TRUE(plugin->shutdown());
    EXPECT_FALSE(Nerova::PoManager()->isMounted(std::string(SEARCH_PLUGIN_DIR) + "translations.zip"));
    // The destructor's code lives in the library, so the object must be gone before the unload on
    // the next line.
    plugin.reset();
    loader.unloadLibrary(SEARCH_PLUGIN_PATH);
    collector.shutdown();
}

// The rows sit on the limits: source 69 is refused and 70 accepted, role 99 is refused and 100
// accepted, and higher values pass too. CANCELSYNC goes through the same check, so it is answered
// when refused but stays silent when admitted.
TEST_F(SearchHarness, OnlyTheOwnerWithAProfileIsServed) {
    struct Case {
        int source, role;
        bool loggedIn;
        std::string op;
        std::string answer; // empty: no answer at all
        std::string logged;
    } cases[] = {
        {69, 100, true, "getstatus", ok("Authentication Failed", 0, "Bad Source"), "Authentication Failed."},
        {70, 99, true, "getstatus", ok("Authentication Failed", 0, "Bad Role"), "Authentication Failed."},
        {70, 30, true, "getconfigvalue", ok("Authentication Failed", 0, "Bad Role"), "Authentication Failed."},
        {100, 100, false, "getstatus", ok("Profile Unavailable", 0, "No Profile Available for Operation"),
         "Profile Unavailable."},
        {69, 100, true, "CANCELSYNC", ok("Authentication Failed", 0, "Bad Source"), "Authentication Failed."},
        {70, 100, true, "CANCELSYNC", "", ""},
        {70, 100, true, "getstatus", NO_SEARCH, ""},
        {100, 200, true, "getstatus", NO_SEARCH, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op + " source " + std::to_string(c.source) + " role " + std::to_string(c.role));
        // The login state is held statically and outlives a row, so each row sets it anew.
        Nerova::API::ProfileManager::setProfileLoggedIn(c.loggedIn);
        TestSupport::LogCapture log("SearchPlugin");
        Auth auth;
        auth.source = c.source;
        auth.role = c.role;
        // Posted without waiting for a reply, since one row expects none.
        const std::string token = post(c.op, "", "", auth);
        // A count of 0 or 1 means something only once the message has been dealt with; counting
        // earlier could miss a late or second answer.
        settle();
        if (c.answer.empty()) {
            EXPECT_EQ(0u, collector.count(token));
        } else {
            EXPECT_EQ(1u, collector.count(token));
            EXPECT_EQ(c.answer, bodyOf(collector.waitFor(token)));
        }
        // Compares the complete list of errors, so an admitted message must log none and a refused
        // one exactly one.
        EXPECT_EQ(c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged},
                  log.texts(Poco::Message::PRIO_ERROR));
    }
}

// Only the reason is translated; the title "Authentication Failed" stays English. The bytes c3 bc
// are a u with umlaut in UTF-8, and the escape ends there because the following "l" is no hex
// digit.
TEST_F(SearchHarness, ChecksAnswerInTheProfileLanguage) {
    Nerova::API::ProfileManager::setSetting("Language", "german");
    Auth guest;
    guest.role = AuthKey::ROLE_GUEST;
    EXPECT_EQ(ok("Authentication Failed", 0, "Ung\xc3\xbcltige Rolle"), request("getstatus", "", "", guest));
    TestSupport::TempDir tree;
    EXPECT_EQ(ok("search", 0, "Ung\xc3\xbcltiger Pfad"), search("*", tree.path() + "/missing"));
}

// Operation names are case-sensitive: "search" has a handler, "Search" has none. The sender still
// gets an answer although the log speaks of dropping the message.
TEST_F(SearchHarness, AnOperationWithoutHandlerGetsTheUnknownAnswer) {
    TestSupport::LogCapture processor("Processor");
    EXPECT_EQ("<unknownoperation></unknownoperation>", request("Search"));
    EXPECT_EQ(std::vector<std::string>{"OpProcessor: Dropping Unhandled Message : Search"}, processor.texts());
}

TEST(SearchDeferralTest, ADirectDeliveryIsOnlyPostedAgain) {
    // The plug-in lives on a dispatcher of its own, so the core's deferred dispatcher finds no
    // "search" to hand the re-posted message to.
    TestSupport::TempDir profile;
    Nerova::API::ProfileManager::setProfileRootDir(profile.path());
    // Declared before the collector and the plug-in, so it is destroyed after both of them.
    Nerova::System::MessageDispatcher home;
    Collector collector;
    ASSERT_TRUE(collector.startup(&home));
    Nerova::Search::SearchPlugin plugin;
    plugin.init(SEARCH_PLUGIN_DIR);
    ASSERT_TRUE(plugin.startup(&home));

    TestSupport::LogCapture log("SearchPlugin");
    auto make = [](const std::string& token) {
        MessagePtr msg = Nerova::Util::MessageUtil::createNewMessage("search", "getstatus");
        (*msg)["SyncProxyService"]["Token"] = token;
        msg->m_authKey.m_authSource = 0; // would be refused if it were checked
        return msg;
    };
    MessagePtr direct = make("direct");
    // With any sender but the deferred dispatcher, the plug-in passes the message on without
    // checking it. The missing log line shows this, as source 0 would have been refused with an
    // error.
    plugin.onMessage(&home, direct);
    // The re-posted message is worked off here first; a reply to it could reach the home
    // dispatcher only after that, so the waits keep this order.
    Nerova::DeferredDispatcher()->waitIdle();
    home.waitIdle();
    EXPECT_EQ(0u, collector.count("direct"));
    EXPECT_EQ("", log.all());

    MessagePtr deferred = make("deferred");
    // The same kind of message with the deferred dispatcher as sender is handled at once, and now
    // the refusal and its log line appear.
    plugin.onMessage(Nerova::DeferredDispatcher(), deferred);
    EXPECT_EQ(ok("Authentication Failed", 0, "Bad Source"), bodyOf(collector.waitFor("deferred")));
    EXPECT_EQ("Authentication Failed.\n", log.all());

    EXPECT_TRUE(plugin.shutdown());
    collector.shutdown();
}

// Three starting points for the data folder: already there, absent along with its parents, and
// blocked by a plain file of the same name. Only the last one makes startup fail.
TEST(SearchStartupTest, UsesMakesOrRefusesTheDataFolder) {
    struct Case {
        const char* what;
        bool prepare; // make the data folder first
        bool fileInPlace;
        bool started;
    } cases[] = {{"present", true, false, true}, {"created", false, false, true}, {"impossible", false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir profile;
        // Nothing below the temporary folder exists yet, so the "created" row needs several levels
        // made, not just the last one.
        Nerova::API::ProfileManager::setProfileRootDir(profile.path() + "/deep/profile");
        const std::string data = profile.path() + "/deep/profile/plugindata/search";
        if (c.prepare) {
            Poco::File(data).createDirectories();
            // Shows that startup uses an existing folder as it is; the file must still be there
            // afterwards.
            writeFile(data + "/keep.txt", 3);
        }
        if (c.fileInPlace) {
            Poco::File(profile.path() + "/deep/profile/plugindata").createDirectories();
            writeFile(data, 1);
        }
        TestSupport::LogCapture log("SearchPlugin");
        Nerova::Search::SearchPlugin plugin;
        plugin.init(SEARCH_PLUGIN_DIR);
        EXPECT_EQ(c.started, plugin.startup(Nerova::Dispatcher()));
        // A failed startup must leave nothing behind, neither a registered service nor mounted
        // translations, so all three results follow the same flag.
        EXPECT_EQ(c.started, Nerova::Dispatcher()->isServiceRegistered("search"));
        EXPECT_EQ(c.started, Nerova::PoManager()->isMounted(std::string(SEARCH_PLUGIN_DIR) + "translations.zip"));
        if (c.started) {
            EXPECT_TRUE(Poco::File(data + "/search.db").isFile());
            if (c.prepare) {
                EXPECT_TRUE(Poco::File(data + "/keep.txt").isFile());
            }
            EXPECT_TRUE(plugin.shutdown());
        } else {
            EXPECT_EQ("Failed creating search data directory!\n", log.all());
            // The blocking file must remain a file: startup gives up and does not replace it.
            EXPECT_TRUE(Poco::File(data).isFile());
        }
    }
}

TEST(SearchStartupTest, ShutdownWithoutStartupIsRefused) {
    Nerova::Search::SearchPlugin plugin;
    plugin.init(SEARCH_PLUGIN_DIR);
    EXPECT_FALSE(plugin.shutdown());
}

// A dispatcher takes one service per name, and the plug-in treats a refused registration as an
// assertion, which Poco raises as an exception.
TEST(SearchStartupTest, ASecondServiceOfTheSameNameIsAnAssertion) {
    TestSupport::TempDir profile;
    Nerova::API::ProfileManager::setProfileRootDir(profile.path());
    Nerova::Search::SearchPlugin first, second;
    first.init(SEARCH_PLUGIN_DIR);
    second.init(SEARCH_PLUGIN_DIR);
    ASSERT_TRUE(first.startup(Nerova::Dispatcher()));
    try {
        second.startup(Nerova::Dispatcher());
        // Not fatal, so the first plug-in is still shut down at the end even when the exception
        // fails to come.
        ADD_FAILURE() << "startup went on";
    } catch (Poco::AssertionViolationException& e) {
        // Poco puts the text of the failed condition into the message, so this check depends on
        // the name of a variable in the plug-in's source.
        EXPECT_NE(std::string::npos, e.message().find("retval"));
    }
    EXPECT_TRUE(first.shutdown());
}

// Runs shutdown on a second thread while the walk is held, shows that it does not return, then
// releases the walk and expects a normal end.
TEST_F(SearchHarness, ShutdownWaitsForARunningWalk) {
    TestSupport::TempDir tree;
    writeFile(tree.file("a.txt"), 1);
    Poco::File(tree.file("nowhere")).linkTo(tree.file("dangling"));
    WalkGate gate;
    ASSERT_EQ(ok("search", 1), search("*", tree.path()));
    ASSERT_TRUE(gate.waitUntilHeld());

    std::mutex mutex;
    std::condition_variable done;
    bool returned = false, result = false;
    // The lambda refers to this function's locals, so the thread must be joined before they go out
    // of scope.
    std::thread stopper([&] {
        const bool r = plugin->shutdown();
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
        result = r;
        done.notify_all();
    });
    {
        // The timed wait gives up the lock while waiting, so the other thread could set the flag.
        // The expectation is not fatal: leaving here with the thread unjoined would end the whole
        // program.
        std::unique_lock<std::mutex> lock(mutex);
        // Past waitForComplete's second: only the walk's end can let shutdown return now.
        EXPECT_FALSE(done.wait_for(lock, std::chrono::milliseconds(1500), [&] { return returned; }))
            << "shutdown returned while the walk still ran";
    }
    gate.release();
    // After the join no other thread touches result, so it can be read without the lock.
    stopper.join();
    EXPECT_TRUE(result);
    // The walk reached its own end and was not cut off by the shutdown.
    EXPECT_NE(std::string::npos, gate.all().find("Exiting Scan \n"));
    EXPECT_FALSE(Nerova::Dispatcher()->isServiceRegistered("search"));
    plugin.reset();
}
