/*
 * Runs the whole server in the test process and checks its life from start to stop: plugin
 * loading, the listening address, signals, limits, preferences and alerts. The fixture gives a
 * test its own profile folder and resets the static profile settings before and after it. A test
 * starts a runner through the fixture's start, checks m_ready, and then looks at the server from
 * outside, by HTTP, by its sockets, by its loaded libraries or by the lifecycle log in the
 * profile. That log gives the order of the plugin steps, including those that happen during stop.
 */
#include "platform/morvath/ServerTestSupport.h"

#include "morvath/http/CredentialChecker.h"
#include "morvath/runtime/AppRunner.h"
#include "morvath/runtime/PluginManager.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/ServerSettings.h"

#include "support/TextFile.h"

#include <Poco/File.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NumberParser.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <csignal>
#include <dlfcn.h>

using Nerova::API::ProfileManager;
using Nerova::Misc::AppRunner;
using Nerova::System::ServerSettings;

namespace {

class AppRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_profile = m_dir.file("profile");
        ProfileManager::reset();
        ProfileManager::setProfileRootDir(m_profile);
        // Port 0 lets the system pick a free port, so tests do not collide. The real port has to
        // be read from m_webURL.
        ProfileManager::setSetting("HttpPort", "0");
    }
    void TearDown() override { ProfileManager::reset(); }

    // Returns once the start has finished, whether or not it worked: the event is also set after a
    // failure, so callers have to check m_ready. Without plugin folders the row carries the
    // profile root alone.
    void start(AppRunner& runner, const std::string& pluginFolders = "") {
        Nerova::Data::VariantRow row;
        row[AppRunner::PROFILE_ROOT] = Nerova::Data::VariantField(m_profile);
        if (!pluginFolders.empty()) row[AppRunner::PLUGIN_FOLDERS] = Nerova::Data::VariantField(pluginFolders);
        runner.init(false, row);
        runner.start();
        runner.m_startedEvent.wait();
    }

    static int portOf(const std::string& url) {
        const std::string::size_type colon = url.rfind(':');
        return Poco::NumberParser::parse(url.substr(colon + 1, url.size() - colon - 2));
    }

    static bool accepts(const std::string& host, int port) {
        try {
            // The constructor connects, and throws if it cannot. The connection is closed again
            // when the function returns.
            Poco::Net::StreamSocket socket(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(port)));
            return true;
        } catch (Poco::Net::NetException&) {
            return false;
        }
    }

    // Whether this process listens where a connection to host:port would reach, itself or on
    // every address. Asked of our own sockets: on a shared machine another process may listen
    // on a loopback port this server has just let go.
    static bool listensOn(const std::string& host, int port) {
        Poco::File fds("/proc/self/fd");
        std::vector<std::string> names;
        // The list is a snapshot and can hold the descriptor that was used to read the folder,
        // which is closed by now.
        fds.list(names);
        for (const std::string& name : names) {
            const int fd = Poco::NumberParser::parse(name);
            int listening = 0;
            socklen_t size = sizeof(listening);
            // The call fails for files, pipes and closed descriptors, and the flag stays 0 for
            // connected sockets, so what gets past here is a listening socket.
            if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
            sockaddr_in address{};
            socklen_t length = sizeof(address);
            // An IPv6 or Unix socket would not fit the sockaddr_in reading below, so other
            // families are passed over.
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) continue;
            const std::string bound = Poco::Net::IPAddress(&address.sin_addr, sizeof(address.sin_addr)).toString();
            // The port is in network byte order and has to be converted before it is compared.
            if (ntohs(address.sin_port) == port && (bound == host || bound == "0.0.0.0")) return true;
        }
        return false;
    }

    static bool libraryLoaded(const std::string& path) {
        // RTLD_NOLOAD loads nothing: it gives a handle if the library is already in the process
        // and null if not. A handle obtained this way adds a reference, which has to be given
        // back, or the check itself would keep the library loaded.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) return false;
        ::dlclose(handle);
        return true;
    }

    std::vector<std::string> lifecycle() { return TestSupport::readLines(Poco::Path(Poco::Path::forDirectory(m_profile), "lifecycle.log").toString()); }

    TestSupport::TempDir m_dir;
    std::string m_profile;
};

} // namespace

TEST_F(AppRunnerTest, StartLoadsThePluginsInOrderAndStopUnloadsThemTheOtherWayRound) {
    // The folders in the order listed, and by name within one; a folder without a library is passed over.
    const std::string first = m_dir.file("first");
    const std::string second = m_dir.file("second");
    TestSupport::makeProbeFolder(second, "alpha");
    // "gamma" is made before "beta", so loading by creation time would show up as the wrong order.
    TestSupport::makeProbeFolder(first, "gamma");
    TestSupport::makeProbeFolder(first, "beta");
    Poco::File(Poco::Path(Poco::Path::forDirectory(first), "notes").toString()).createDirectories();

    AppRunner runner;
    // "first" is listed before "second" although "second" was made first, and the last folder does
    // not exist, which must not fail the start.
    start(runner, first + ";" + second + ";" + m_dir.file("missing"));
    ASSERT_TRUE(runner.m_ready);
    EXPECT_FALSE(runner.shutdownRequested());
    EXPECT_EQ("", runner.startFailure());
    EXPECT_EQ((std::vector<std::string>{"beta", "gamma", "alpha"}), Nerova::PluginManager()->loadedPluginNames());
    EXPECT_EQ(200, TestSupport::get(portOf(runner.m_webURL), "/app/gamma/xml").status);
    EXPECT_EQ(0u, runner.m_webURL.find("http://127.0.0.1:"));
    const std::string library = Poco::Path(Poco::Path::forDirectory(first), "beta/libbeta.so").toString();
    EXPECT_TRUE(libraryLoaded(library));

    runner.stop();
    EXPECT_FALSE(runner.m_ready);
    EXPECT_FALSE(Nerova::PluginManager()->isPluginNameLoaded("beta"));
    // Stopping has to let go of the library as well as the plugin object, so no reference to it
    // may be left.
    EXPECT_FALSE(libraryLoaded(library));
    EXPECT_FALSE(libraryLoaded(Poco::Path(Poco::Path::forDirectory(second), "alpha/libalpha.so").toString()));
    // Shutdown and destruction go plugin by plugin: alpha is gone before gamma is shut down.
    EXPECT_EQ((std::vector<std::string>{"beta init", "beta startup", "gamma init", "gamma startup", "alpha init", "alpha startup",
                                        "alpha shutdown", "alpha destroyed", "gamma shutdown", "gamma destroyed", "beta shutdown",
                                        "beta destroyed"}),
              lifecycle());
    runner.stop();
    // Three plugins with four steps each make 12 lines, and a repeated shutdown would add more.
    EXPECT_EQ(12u, lifecycle().size()) << "a second stop does nothing";
}

TEST_F(AppRunnerTest, AFailedStartStillSetsTheEventAndAsksForShutdown) {
    // This socket holds its port until the test ends, so the runner's own attempt to listen there
    // has to fail.
    Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0));
    ProfileManager::setSetting("HttpPort", std::to_string(taken.address().port()));
    TestSupport::makeProbeFolder(m_dir.file("plugins"), "probe");
    AppRunner runner;
    start(runner, m_dir.file("plugins"));
    EXPECT_FALSE(runner.m_ready);
    EXPECT_TRUE(runner.shutdownRequested());
    EXPECT_FALSE(runner.isNetworkOnline());
    EXPECT_FALSE(Nerova::PluginManager()->isPluginNameLoaded("probe"));
    // The plugin was already started when listening failed, so the failed start has to take it
    // down again before it sets the event.
    EXPECT_EQ((std::vector<std::string>{"probe init", "probe startup", "probe shutdown", "probe destroyed"}), lifecycle());
    // Why, for the host to tell the user, and in the log a desktop host gets in the profile.
    const std::string why = "Cannot listen on 127.0.0.1: Net Exception: Address already in use: 127.0.0.1:" + std::to_string(taken.address().port());
    EXPECT_EQ(why, runner.startFailure());
    runner.stop();
    // Stopping after a failed start must not clear the reason, as the host may ask for it late.
    EXPECT_EQ(why, runner.startFailure());
    const std::string log = TestSupport::readFile(m_profile + "/" + AppRunner::LOG_FILE);
    EXPECT_NE(std::string::npos, log.find("[Error] AppRunner: Start failed: " + why)) << log;
    EXPECT_NE(std::string::npos, log.find("[Information] AppRunner: Stopped")) << log;
}

TEST_F(AppRunnerTest, StartRaisesTheOpenFileLimitToItsHardLimit) {
    struct rlimit limit;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
    // With a hard limit of 512 or less, the lowered soft limit below would leave nothing to raise,
    // and the test could prove nothing.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 512) GTEST_SKIP() << "no room above the usual limit here";
    // Just the soft limit changes. The hard limit goes back as it was read, since a process
    // without privileges could not raise it again after lowering it.
    limit.rlim_cur = 512;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &limit));
    AppRunner runner;
    start(runner);
    ASSERT_TRUE(runner.m_ready);
    struct rlimit raised;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &raised));
    EXPECT_EQ(limit.rlim_max, raised.rlim_cur);
    runner.stop();
}

TEST_F(AppRunnerTest, TheDestructorStopsARunnerThatWasNotStopped) {
    TestSupport::makeProbeFolder(m_dir.file("plugins"), "probe");
    // Declared outside the block so that the port is still known once the runner is destroyed.
    int port = 0;
    {
        AppRunner runner;
        start(runner, m_dir.file("plugins"));
        ASSERT_TRUE(runner.m_ready);
        port = portOf(runner.m_webURL);
        EXPECT_TRUE(accepts("127.0.0.1", port));
    }
    EXPECT_FALSE(listensOn("127.0.0.1", port));
    // The last line shows that the destructor ran the plugin's steps to the end and not just
    // closed the listener.
    EXPECT_EQ("probe destroyed", lifecycle().back());
    AppRunner unused; // built and destroyed without a start, as before a launcher's main
}

TEST_F(AppRunnerTest, TerminationSignalsAskForShutdownWhileRunning) {
    struct sigaction before {};
    // With a null new action the call changes nothing and reads the current handling, to be
    // compared after the stop.
    sigaction(SIGTERM, nullptr, &before);
    AppRunner runner;
    start(runner);
    ASSERT_TRUE(runner.m_ready);
    EXPECT_FALSE(runner.shutdownRequested());
    // raise returns after the handler has run, so the next check needs no wait. Without a handler
    // in place, SIGTERM would end the test process here.
    std::raise(SIGTERM);
    EXPECT_TRUE(runner.shutdownRequested());
    runner.stop();
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler) << "the host's handling is back";
}

TEST_F(AppRunnerTest, TheNetworkSwitchMovesTheListenerOffLoopbackAndBack) {
    // 127.0.0.2 stands for the machine's network address: it is not where loopback-only listens.
    ProfileManager::setSetting("NetworkInterface", "127.0.0.2");
    AppRunner runner;
    start(runner);
    ASSERT_TRUE(runner.m_ready);
    EXPECT_FALSE(runner.isNetworkEnabled());
    EXPECT_TRUE(runner.isNetworkOnline());
    EXPECT_FALSE(runner.isIdle());
    EXPECT_TRUE(accepts("127.0.0.1", portOf(runner.m_webURL)));

    // The port is read from m_webURL after the switch as well, since a new listener on port 0 may
    // get a different one.
    runner.enableNetwork(true);
    EXPECT_TRUE(runner.isNetworkEnabled());
    EXPECT_TRUE(runner.isNetworkOnline());
    EXPECT_EQ(0u, runner.m_webURL.find("http://127.0.0.2:"));
    EXPECT_TRUE(accepts("127.0.0.2", portOf(runner.m_webURL)));
    EXPECT_TRUE(listensOn("127.0.0.2", portOf(runner.m_webURL)));
    EXPECT_FALSE(listensOn("127.0.0.1", portOf(runner.m_webURL)));

    runner.enableNetwork(false);
    EXPECT_FALSE(runner.isNetworkEnabled());
    EXPECT_EQ(0u, runner.m_webURL.find("http://127.0.0.1:"));
    EXPECT_TRUE(accepts("127.0.0.1", portOf(runner.m_webURL)));
    runner.stop();
    EXPECT_TRUE(runner.isIdle());
    EXPECT_FALSE(runner.isNetworkOnline());
}

TEST_F(AppRunnerTest, PreferencesPersistAndAMissingPasswordRaisesAnAlert) {
    AppRunner runner;
    start(runner);
    ASSERT_TRUE(runner.m_ready);
    EXPECT_TRUE(runner.showUIOnLaunch());
    EXPECT_TRUE(runner.showNotifications());
    runner.showUIOnLaunch(false);
    runner.showNotifications(false);
    EXPECT_FALSE(runner.showUIOnLaunch());
    EXPECT_FALSE(runner.showNotifications());
    // Reads the file afresh, so the value must have reached the disk and not just the runner's
    // memory. The AutoPtr takes over the reference the new object starts with.
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> file(
        new Poco::Util::PropertyFileConfiguration(Poco::Path(Poco::Path::forDirectory(m_profile), "profile.properties").toString()));
    EXPECT_EQ("0", file->getString(ServerSettings::SHOW_UI_ON_LAUNCH));

    EXPECT_TRUE(runner.needsUserAttention());
    std::string title, text, link;
    // Taking an alert removes it: the second call finds none, and needsUserAttention then turns
    // false.
    ASSERT_TRUE(runner.getNextAlertItem(title, text, link));
    EXPECT_NE(std::string::npos, text.find("set-password"));
    EXPECT_FALSE(runner.getNextAlertItem(title, text, link));
    EXPECT_FALSE(runner.needsUserAttention());
    // Notifications are a queue apart from the alerts. The ready message is the one entry after
    // the start, and an item added later is handed out in the same way.
    ASSERT_TRUE(runner.getNextNotificationItem(title, text, link));
    EXPECT_EQ("Nerova is ready at " + runner.m_webURL, text);
    EXPECT_EQ(runner.m_webURL, link);
    EXPECT_FALSE(runner.getNextNotificationItem(title, text, link));
    runner.addNotificationItem("t", "hello", "");
    ASSERT_TRUE(runner.getNextNotificationItem(title, text, link));
    EXPECT_EQ("hello", text);
    EXPECT_FALSE(runner.restartRequested());
    runner.stop();
}

TEST_F(AppRunnerTest, APluginCannotTakeANameThatIsTaken) {
    TestSupport::makeProbeFolder(m_dir.file("one"), "twin");
    TestSupport::makeProbeFolder(m_dir.file("two"), "twin");
    // No other folder here holds this name, yet it is refused, so it is already taken when the
    // plugins are loaded.
    TestSupport::makeProbeFolder(m_dir.file("one"), "SyncProxyService");
    AppRunner runner;
    start(runner, m_dir.file("one") + ";" + m_dir.file("two"));
    ASSERT_TRUE(runner.m_ready);
    EXPECT_EQ((std::vector<std::string>{"twin"}), Nerova::PluginManager()->loadedPluginNames());
    EXPECT_EQ(404, TestSupport::get(portOf(runner.m_webURL), "/app/SyncProxyService/SYNC").status);
    runner.stop();
    // A refused plugin gets init and is then destroyed, with no startup or shutdown.
    // "SyncProxyService" sorts before "twin" because capitals come first. The second "twin init"
    // and the "twin destroyed" after it belong to folder "two"; the last two lines come from
    // stopping the first twin.
    EXPECT_EQ((std::vector<std::string>{"SyncProxyService init", "SyncProxyService destroyed", "twin init", "twin startup",
                                        "twin init", "twin destroyed", "twin shutdown", "twin destroyed"}),
              lifecycle());
}
