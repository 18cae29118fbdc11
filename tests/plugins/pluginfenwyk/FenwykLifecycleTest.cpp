/*
 * Takes the plug-in through startup, failed startup, shutdown and destruction, and checks what
 * each leaves behind: service registration, timer messages, mounted translations, database and log
 * lines. The tests of running jobs use a gate in the picture decoding, so that work is surely
 * under way when the plug-in is told to stop. Whether a job was freed is read from the use count
 * of its file list, where 1 means that only the test still holds it. A test that shuts the plug-in
 * down itself clears m_started afterwards.
 */
#include "plugins/pluginfenwyk/PictureHarness.h"
#include "plugins/pluginfenwyk/PluginHarness.h"

#include "support/LogCapture.h"
#include "support/RawDB.h"

#include "morvath/runtime/PoManager.h"
#include "morvath/runtime/TimerService.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <boost/make_shared.hpp>

#include <fstream>
#include <functional>
#include <future>

namespace {

using namespace FenwykTest;
using TestSupport::LogCapture;

std::string timerField(const MessagePtr& msg, const std::string& field) {
    return (*msg)["TimerService"].get(field).getString();
}

class FenwykLifecycleTest : public StartedPluginTest {
protected:
    // Takes the timer service's name, so the plug-in's START and STOP messages end up here and no
    // ticks come back.
    Collector m_timers{"TimerService"};
};

TEST_F(FenwykLifecycleTest, InitStoresTheDirectoryAndTheSizeTableForAnyText) {
    // A separate plug-in that is never started: init() alone must fill the size table, and it
    // accepts even an empty directory.
    PluginProbe plugin;
    EXPECT_EQ("fenwyk", plugin.name());
    EXPECT_TRUE(plugin.init(""));
    const std::vector<int> sizes(plugin.m_sizeTable, plugin.m_sizeTable + PluginProbe::SIZE_COUNT);
    EXPECT_EQ((std::vector<int>{64, 128, 256, 800, 600, 1024, 768}), sizes);
}

TEST_F(FenwykLifecycleTest, FreshStartMakesTheStoreRegistersStartsTheTimerAndMountsTranslations) {
    ASSERT_TRUE(m_timers.registered());
    LogCapture log("Fenwyk");
    start({{"fenwyk.css", FIXTURE_CSS}});
    // The START message travels through the dispatcher, so the queue has to run dry before the
    // collector is read.
    settle();

    EXPECT_TRUE(Poco::File(dataDir()).isDirectory());
    TestSupport::RawDB db(dataDir() + "/fenwyk.db");
    EXPECT_EQ("5", db.scalar("SELECT VERSIONID FROM VERSION;"));
    EXPECT_TRUE(Nerova::Dispatcher()->isServiceRegistered("fenwyk"));
    EXPECT_TRUE(Nerova::PoManager()->isMounted(pluginDir() + "translations.zip"));
    EXPECT_EQ(FIXTURE_CSS, m_plugin.m_css);
    EXPECT_EQ(Nerova::Dispatcher(), m_plugin.m_dispatcher);
    EXPECT_TRUE(log.texts(Poco::Message::PRIO_ERROR).empty()) << log.all();

    std::vector<MessagePtr> timers = m_timers.messages();
    ASSERT_EQ(1u, timers.size());
    EXPECT_EQ("START", timers[0]->m_operation);
    EXPECT_EQ("fenwyk", timerField(timers[0], "Service"));
    EXPECT_EQ("FENWYK_TIMER", timerField(timers[0], "Tag"));
    EXPECT_EQ("60000", timerField(timers[0], "Interval"));
    EXPECT_EQ("-1", timerField(timers[0], "NumRepeats"));

    // Emptied so that the STOP message is the only one left to find after shutdown.
    m_timers.clear();
    EXPECT_TRUE(m_plugin.shutdown());
    m_started = false;
    settle();
    EXPECT_FALSE(Nerova::Dispatcher()->isServiceRegistered("fenwyk"));
    EXPECT_FALSE(Nerova::PoManager()->isMounted(pluginDir() + "translations.zip"));
    EXPECT_EQ(nullptr, m_plugin.m_guestUsers);
    timers = m_timers.messages();
    ASSERT_EQ(1u, timers.size());
    EXPECT_EQ("STOP", timers[0]->m_operation);
    EXPECT_EQ("fenwyk", timerField(timers[0], "Service"));
    // STOP has to name the same service and tag as START did, as these are what it gives to say
    // which timer is meant.
    EXPECT_EQ("FENWYK_TIMER", timerField(timers[0], "Tag"));
    EXPECT_TRUE(log.texts(Poco::Message::PRIO_ERROR).empty()) << log.all();
}

TEST_F(FenwykLifecycleTest, AnExistingDataFolderAndStoreAreUsedAsTheyAre) {
    Poco::File(dataDir()).createDirectories();
    {
        // The block ends this connection before the plug-in opens the same file.
        TestSupport::RawDB db(dataDir() + "/fenwyk.db");
        db.exec("CREATE TABLE SHARE (SHAREID INTEGER primary key AUTOINCREMENT, SHARENAME TEXT, SHARELOCATION TEXT, "
                "VALIDITYPERIOD TEXT, VIEWMODE TEXT);");
        db.exec("INSERT INTO SHARE (SHARENAME, SHARELOCATION, VALIDITYPERIOD, VIEWMODE) VALUES ('Kept', '/k', '', 'LIST');");
        db.exec("CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);");
        // The store claims version 1. Startup must bring it to 5, the version a fresh store gets,
        // and keep the row inserted above.
        db.exec("INSERT INTO VERSION VALUES (1, 'OK', '');");
    }
    LogCapture log("Fenwyk");
    start({{"fenwyk.css", FIXTURE_CSS}});
    TestSupport::RawDB db(dataDir() + "/fenwyk.db");
    EXPECT_EQ("5", db.scalar("SELECT VERSIONID FROM VERSION;"));
    EXPECT_EQ("Kept", db.scalar("SELECT SHARENAME FROM SHARE;"));
    EXPECT_TRUE(log.texts(Poco::Message::PRIO_ERROR).empty()) << log.all();
}

// The three ways out of startup(): it returns true, returns false, or leaves by an exception.
enum Result { STARTS, FAILS, THROWS };

// Where a case finds the profile root, the plug-in's directory and the data folder.
struct Paths {
    std::string root;
    std::string plugin;
    std::string data;
};

struct FailureCase {
    const char* label;
    // Runs after two good archives are written and before startup, so each case spoils just the
    // one thing it is about.
    std::function<void(const Paths&)> prepare;
    Result result;
    std::vector<std::string> fenwykErrors;
    bool translationsMissing;
    // The style sheet expected in the plug-in at the end. It is empty for both data folder
    // failures although the archive holds one, so startup gives up before loading it.
    std::string css;
};

// GoogleTest finds this by argument-dependent lookup and prints the label; otherwise it would fall
// back to dumping the bytes of the structure.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

// Does not build on the started fixture, since each case makes its own plug-in and some never come
// up.
class FenwykStartupFailureTest : public ProfileTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    Collector m_timers{"TimerService"};
};

const FailureCase FAILURES[] = {
    {"DataFolderCannotBeMade",
     [](const Paths& p) {
         // A dangling link where the folder belongs: making it neither works nor raises.
         Poco::File(p.root + "/plugindata").createDirectories();
         // The link sits at the data folder's path and points to a directory that nobody made.
         Poco::File(p.root + "/nowhere").linkTo(p.data);
     },
     FAILS, {"Failed creating fenwyk data directory!"}, false, ""},
    {"MakingTheDataFolderRaises",
     [](const Paths& p) { std::ofstream(p.root + "/plugindata") << "a file where the folder belongs"; },
     THROWS, {}, false, ""},
    {"TranslationsMissing", [](const Paths& p) { Poco::File(p.plugin + "translations.zip").remove(); },
     STARTS, {}, true, FIXTURE_CSS},
    {"StyleSheetMissing", [](const Paths& p) { TestSupport::writeZip(p.plugin + "resource.zip", {{"other.css", "x"}}); }, STARTS, {}, false, ""},
    {"ResourceArchiveUnreadable",
     [](const Paths& p) {
         // The archive is replaced by a dangling link. Being unable to open it is logged as an
         // error, whereas a readable archive without the sheet, as in the case before, is passed
         // over without one; the plug-in starts in both.
         Poco::File(p.plugin + "resource.zip").remove();
         Poco::File(p.plugin + "missing.zip").linkTo(p.plugin + "resource.zip");
     },
     STARTS, {"Unknown Exception loading CSS"}, false, ""},
};

TEST_P(FenwykStartupFailureTest, EndsOrGoesOnAsTheFailureDemands) {
    const FailureCase& c = GetParam();
    writeResources({{"fenwyk.css", FIXTURE_CSS}});
    writeTranslations({{"xx.po", XX_CATALOGUE}});
    c.prepare(Paths{m_root.path(), pluginDir(), dataDir()});

    PluginProbe plugin;
    ASSERT_TRUE(plugin.init(pluginDir()));
    LogCapture fenwyk("Fenwyk");
    // The complaint about translations is counted in this second capture, because the first one is
    // compared with an exact list of errors, which is empty for that case.
    LogCapture root("");
    // Stays false when startup() throws, so the checks below hold for all three outcomes.
    bool started = false;
    if (c.result == THROWS) {
        EXPECT_THROW(plugin.startup(Nerova::Dispatcher()), Poco::Exception);
    } else {
        started = plugin.startup(Nerova::Dispatcher());
        EXPECT_EQ(c.result == STARTS, started);
    }
    settle();
    EXPECT_EQ(c.fenwykErrors, fenwyk.texts(Poco::Message::PRIO_ERROR));
    EXPECT_EQ(c.translationsMissing ? 1u : 0u, count(root.all(), "Failed to load Fenwyk translations"));
    // Registration, database and timer go together: a startup that fails or throws must leave none
    // of them behind.
    EXPECT_EQ(started, Nerova::Dispatcher()->isServiceRegistered("fenwyk"));
    EXPECT_EQ(started, Poco::File(dataDir() + "/fenwyk.db").exists());
    EXPECT_EQ(started && !c.translationsMissing, Nerova::PoManager()->isMounted(pluginDir() + "translations.zip"));
    EXPECT_EQ(started ? 1u : 0u, m_timers.messages().size());
    EXPECT_EQ(c.css, plugin.m_css);
    if (started) {
        EXPECT_TRUE(plugin.shutdown());
        // Archives that were never mounted cannot be removed, which is logged but does not turn
        // shutdown's result into a failure.
        EXPECT_EQ(c.translationsMissing ? 1u : 0u, count(root.all(), "Failed to remove Fenwyk translations"));
    }
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Startup, FenwykStartupFailureTest, ::testing::ValuesIn(FAILURES),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

TEST_F(FenwykLifecycleTest, ARefusedRegistrationFailsTheAssertion) {
    // Occupies the plug-in's own service name first, which makes the dispatcher refuse the later
    // registration.
    Collector impostor("fenwyk");
    ASSERT_TRUE(impostor.registered());
    writeResources({{"fenwyk.css", FIXTURE_CSS}});
    writeTranslations({{"xx.po", XX_CATALOGUE}});
    PluginProbe plugin;
    plugin.init(pluginDir());
    try {
        plugin.startup(Nerova::Dispatcher());
        // Reached only if startup() returns. The try block is used in place of EXPECT_THROW
        // because the text of the exception is checked as well.
        ADD_FAILURE() << "startup went on";
    } catch (Poco::AssertionViolationException& e) {
        EXPECT_NE(std::string::npos, e.message().find("retval")) << e.message();
        EXPECT_NE(std::string::npos, e.message().find("plugins/pluginfenwyk/FenwykPlugin")) << e.message();
    }
    // The registration is where messages may begin to arrive: the style sheet that handlers
    // read is in place by then.
    EXPECT_EQ(FIXTURE_CSS, plugin.m_css);
    settle();
    // Neither timer nor translations are in place, so both steps come after the registration.
    EXPECT_TRUE(m_timers.messages().empty());
    EXPECT_FALSE(Nerova::PoManager()->isMounted(pluginDir() + "translations.zip"));
    // Not the one registered: the dispatcher says no, and shutdown answers the same.
    EXPECT_FALSE(plugin.shutdown());
    // The name still belongs to the collector: a shutdown that was refused must not throw out
    // someone else's service.
    EXPECT_TRUE(Nerova::Dispatcher()->isServiceRegistered("fenwyk"));
}

TEST_F(FenwykLifecycleTest, ShutdownUnregistersFirstAndWaitsForAHandlerInFlight) {
    start({{"fenwyk.css", FIXTURE_CSS}});
    PictureFolder folder;
    DecodeGate gate;
    // Closed before the job starts, so the first decode hangs until the test lets it go.
    gate.close();
    auto files = folder.pictures({"a.jpg", "b.jpg"});
    Nerova::Cache::CacheActivity* activity = cacheJob(files);
    const std::string started = newToken();
    // The token ties the job to the request that started it, which is what "CANCELSYNC" is
    // compared with. The plug-in owns the job from here on.
    m_plugin.plantCacheJob(activity, started);
    activity->activity().start();
    gate.waitStarted(1);

    // "CANCELSYNC" of another request leaves the job alone; of the one that started it, it
    // takes the job and waits for the image in progress.
    Nerova::Dispatcher()->postMessage(request("CANCELSYNC", newToken(), OWNER));
    settle();
    EXPECT_FALSE(m_plugin.cacheJobStopping());
    EXPECT_EQ(activity, m_plugin.cacheJob());
    // No settle() after this one: the handler blocks until the gate opens, so the queue would not
    // run dry. The stopping flag is polled instead.
    Nerova::Dispatcher()->postMessage(request("CANCELSYNC", started, OWNER));
    while (!m_plugin.cacheJobStopping()) Poco::Thread::sleep(1);

    // shutdown() blocks on that handler as well, so it needs a thread of its own while this one
    // looks on and later opens the gate.
    std::future<bool> stopped = std::async(std::launch::async, [this] { return m_plugin.shutdown(); });
    while (Nerova::Dispatcher()->isServiceRegistered("fenwyk")) Poco::Thread::sleep(1);
    // A wait of zero seconds only asks whether the result is there yet.
    EXPECT_EQ(std::future_status::timeout, stopped.wait_for(std::chrono::seconds(0)))
        << "the handler in flight is waited for";
    EXPECT_TRUE(Nerova::PoManager()->isMounted(pluginDir() + "translations.zip")) << "nothing torn down yet";
    // The order matters: if these were freed before the handler came back, it could still be using
    // them.
    EXPECT_NE(nullptr, m_plugin.m_guestUsers);
    gate.open();
    EXPECT_TRUE(stopped.get());
    m_started = false;
    EXPECT_EQ(nullptr, m_plugin.m_guestUsers);
    EXPECT_FALSE(Nerova::PoManager()->isMounted(pluginDir() + "translations.zip"));
    // Each picture is decoded twice. Both decodes of "a.jpg" run to their end, and the stop takes
    // effect before "b.jpg" is begun.
    EXPECT_EQ(2, gate.started()) << "the thumbnail and the slide of the first picture only";
    EXPECT_EQ(1, files.use_count());
}

TEST_F(FenwykLifecycleTest, ShutdownFreesAPreCacheJobThatEndsInTime) {
    start({{"fenwyk.css", FIXTURE_CSS}});
    PictureFolder folder;
    DecodeGate gate;
    auto files = folder.pictures({"a.jpg", "b.jpg", "c.jpg"});
    Nerova::Cache::CacheActivity* activity = cacheJob(files);
    m_plugin.plantCacheJob(activity);
    activity->activity().start();
    gate.waitStarted(1);
    // The gate was never closed here, so the job can finish its current picture well within
    // shutdown's wait.
    EXPECT_TRUE(m_plugin.shutdown());
    m_started = false;
    EXPECT_EQ(nullptr, m_plugin.cacheJob());
    EXPECT_EQ(1, files.use_count());
}

TEST_F(FenwykLifecycleTest, APreCacheJobThatOutlivesTheWaitIsStillStoppedAndFreed) {
    start({{"fenwyk.css", FIXTURE_CSS}});
    PictureFolder folder;
    DecodeGate gate;
    // Each picture takes longer than the 5000 ms that shutdown waits.
    gate.delay(2800);
    auto files = folder.pictures({"slow.jpg", "never.jpg"});
    Nerova::Cache::CacheActivity* activity = cacheJob(files);
    m_plugin.plantCacheJob(activity);
    activity->activity().start();
    gate.waitStarted(1);
    EXPECT_TRUE(m_plugin.shutdown());
    m_started = false;
    EXPECT_EQ(nullptr, m_plugin.cacheJob());
    // Both decodes belong to "slow.jpg". A count of 3 would mean that the job went on to the next
    // picture although it had been told to stop.
    EXPECT_EQ(2, gate.started()) << "ended, after the picture in progress";
    EXPECT_EQ(1, files.use_count()) << "and freed";
}

TEST_F(FenwykLifecycleTest, DestructorFreesWhatShutdownDidNotReach) {
    PictureFolder folder;
    DecodeGate gate;
    auto files = folder.pictures({"a.jpg", "b.jpg"});
    {
        PluginProbe plugin;
        // Only init() is called, so nothing but the destructor can clean up the job and the guest
        // users.
        plugin.init(pluginDir());
        gate.close();
        Nerova::Cache::CacheActivity* activity = cacheJob(files);
        plugin.plantCacheJob(activity);
        activity->activity().start();
        gate.waitStarted(1);
        ASSERT_NE(nullptr, plugin.m_guestUsers);
        // Opened before the block ends: the destructor runs next and has to see the job finish,
        // which it could not do with a decode held at the gate.
        gate.open();
    }
    EXPECT_EQ(1, files.use_count());
    // Only a lower bound, because with the gate open the job may reach the second picture before
    // the destructor stops it.
    EXPECT_GE(gate.started(), 2);
}

// Not based on the lifecycle fixture, whose collector would occupy the service name that the real
// timer service needs.
class FenwykTimerTest : public StartedPluginTest {};

TEST_F(FenwykTimerTest, TicksOfTheCoreTimerReachTheTimerOperation) {
    // Shortens the plug-in's 60000 interval to 20, so that ticks come while the test waits.
    Nerova::API::ProfileManager::setSetting(Nerova::System::TimerService::INTERVAL_OVERRIDE_SETTING, "20");
    Nerova::System::TimerService timers;
    // Running before the plug-in starts, so that its START message finds a receiver.
    ASSERT_TRUE(timers.start(Nerova::Dispatcher()));

    TestSupport::TempDir folder;
    std::ofstream(folder.file("Nerova_Zip_left.zip")) << "zip";
    // Planted before startup, so the job is already there when the first tick arrives.
    m_plugin.addZipJob("left", boost::shared_ptr<Nerova::Fenwyk::CompressFolderActivity>(
                                   new AgedZipJob(folder.path(), "Nerova_Zip_left.zip", 120)));
    start({{"fenwyk.css", FIXTURE_CSS}});
    settle();
    EXPECT_TRUE(timers.isTimerActive("fenwyk", "FENWYK_TIMER"));

    // The ticks carry the owner's rights, so the abandoned job is reaped: taken out of the map
    // first, its zip deleted after.
    const auto reaped = [&] { return m_plugin.zipJobCount() == 0 && !Poco::File(folder.file("Nerova_Zip_left.zip")).exists(); };
    // Gives up after 20000 sleeps of one millisecond. The checks after the loop then say which
    // half failed, the map or the file.
    for (int i = 0; i < 20000 && !reaped(); ++i) Poco::Thread::sleep(1);
    EXPECT_EQ(0u, m_plugin.zipJobCount());
    EXPECT_FALSE(Poco::File(folder.file("Nerova_Zip_left.zip")).exists());
    EXPECT_TRUE(m_replies.messages().empty()) << "ticks that pass are not answered";

    // The timer service is still running at this point, so it can take the STOP message; it is
    // stopped last.
    EXPECT_TRUE(m_plugin.shutdown());
    m_started = false;
    settle();
    EXPECT_FALSE(timers.isTimerActive("fenwyk", "FENWYK_TIMER"));
    timers.stop();
}

} // namespace
