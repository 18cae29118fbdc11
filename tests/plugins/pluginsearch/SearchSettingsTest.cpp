/*
 * Drives the search plugin through its request interface and compares whole XML answers for the
 * stored default folder, the home folder and the launch command. The fixture points HOME at a path
 * whose name needs XML escaping, so expected answers exist in a raw and an escaped form. Two tests
 * shut the plugin down and start a new one on the same profile, which separates what the database
 * holds from what the object remembers.
 */
#include "SearchHarness.h"

#include "support/FakeCommand.h"
#include "support/LogCapture.h"
#include "support/RawDB.h"

using namespace SearchTest;

namespace {

std::string configAnswer(const std::string& escapedValue) {
    return "<configitems><configitem><key>SEARCH</key><name>DEFAULTLOC</name><value>" + escapedValue +
           "</value></configitem></configitems>";
}

} // namespace

class SearchSettingsTest : public SearchHarness {
protected:
    void SetUp() override {
        // Set before the base SetUp, so whatever is started there already sees this HOME. The
        // subfolder itself is not created here; only its name matters.
        home.reset(new ScopedEnv("HOME", homeDir.path() + "/Q&A <home>"));
        SearchHarness::SetUp();
    }
    void TearDown() override {
        SearchHarness::TearDown();
        home.reset();
    }
    // HOME is set without a trailing slash, yet the answers are expected to end with one.
    std::string homeText() const { return homeDir.path() + "/Q&A <home>/"; }
    std::string homeEscaped() const { return homeDir.path() + "/Q&amp;A &lt;home&gt;/"; }

    TestSupport::TempDir homeDir;
    std::unique_ptr<ScopedEnv> home;
};

TEST_F(SearchSettingsTest, TheDefaultFolderIsKeptAndFallsBackToHome) {
    EXPECT_EQ(configAnswer(homeEscaped()), request("getconfigvalue")) << "nothing stored yet";
    EXPECT_EQ("<userhome><path>" + homeEscaped() + "</path></userhome>", request("getuserhomepath"));

    EXPECT_EQ(ok("setconfigvalue", 1), request("setconfigvalue", "", query({{"defaultloc", "/srv/Q&A <x>/it's"}})));
    EXPECT_EQ(configAnswer("/srv/Q&amp;A &lt;x&gt;/it&apos;s"), request("getconfigvalue"));

    EXPECT_EQ(ok("setconfigvalue", 1), request("setconfigvalue", "", "other=1")) << "no field: nothing stored";
    EXPECT_EQ(configAnswer("/srv/Q&amp;A &lt;x&gt;/it&apos;s"), request("getconfigvalue"));

    EXPECT_EQ(ok("setconfigvalue", 1), request("setconfigvalue", "", "defaultloc="));
    EXPECT_EQ(configAnswer(homeEscaped()), request("getconfigvalue")) << "an empty value means the home folder";
}

TEST_F(SearchSettingsTest, AValueSurvivesARestart) {
    ASSERT_EQ(ok("setconfigvalue", 1), request("setconfigvalue", "", "defaultloc=%2Fsrv%2Fmedia"));
    ASSERT_TRUE(plugin->shutdown());
    // A new object remembers nothing of the old one, so the value read below can only come from
    // storage.
    plugin.reset(new Nerova::Search::SearchPlugin);
    plugin->init(SEARCH_PLUGIN_DIR);
    ASSERT_TRUE(plugin->startup(Nerova::Dispatcher()));
    EXPECT_EQ(configAnswer("/srv/media"), request("getconfigvalue"));
}

TEST_F(SearchSettingsTest, AWriteThatIsNotStoredAnswersFalse) {
    const std::string db = profile.path() + "/plugindata/search/search.db";
    {
        TestSupport::RawDB raw(db);
        // The trigger aborts inserts into this table, so the write fails while the connection
        // itself still works.
        raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON PLUGIN_CONFIG BEGIN SELECT RAISE(ABORT, 'no'); END;");
    }
    EXPECT_EQ(ok("setconfigvalue", 0), request("setconfigvalue", "", "defaultloc=%2Fsrv"));
    // Still 1 with the trigger in place: without the field no insert is attempted.
    EXPECT_EQ(ok("setconfigvalue", 1), request("setconfigvalue", "", "unrelated=1"));

    // Without a connection: a folder stands where the database file should be.
    ASSERT_TRUE(plugin->shutdown());
    // The file has to go first, because a directory cannot be created over it. SQLite then cannot
    // open the path.
    Poco::File(db).remove();
    Poco::File(db).createDirectories();
    plugin.reset(new Nerova::Search::SearchPlugin);
    plugin->init(SEARCH_PLUGIN_DIR);
    ASSERT_TRUE(plugin->startup(Nerova::Dispatcher()));
    TestSupport::LogCapture log("Search");
    EXPECT_EQ(ok("setconfigvalue", 0), request("setconfigvalue", "", "defaultloc=%2Fsrv"));
    EXPECT_EQ(configAnswer(homeEscaped()), request("getconfigvalue"));
    EXPECT_NE(std::string::npos, log.all().find("Setting Config Value when DB is invalid!"));
}

TEST_F(SearchSettingsTest, LaunchOpensTheLocationOnlyOnTheServerMachine) {
    // The script records its argument count and then each argument in brackets, so "1 [/srv/My
    // Folder; ...]" shows that the location arrived whole, as one argument.
    TestSupport::FakeCommand xdgOpen("xdg-open", "printf '%s' \"$#\" >> \"$record\"\n"
                                                 "for a in \"$@\"; do printf ' [%s]' \"$a\" >> \"$record\"; done\n"
                                                 "echo >> \"$record\"\n");
    const TestSupport::TempDir& bin = xdgOpen.dir();

    const std::string location = "/srv/My Folder; touch " + bin.file("pwned");
    struct Case {
        int where;
        std::string body;
        // 0 is expected only when the location field is missing; callers elsewhere get 1 although
        // nothing is launched for them.
        int answer;
        std::string launched;
    } cases[] = {
        {AuthKey::LOCATION_SERVER, query({{"location", location}}), 1, "1 [" + location + "]\n"},
        {AuthKey::LOCATION_SERVER, "other=1", 0, ""},
        {0, query({{"location", location}}), 1, ""},
        {99, query({{"location", location}}), 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // The script appends to its record, so an earlier case's line would otherwise spoil the
        // comparison.
        xdgOpen.clear();
        Auth auth;
        auth.location = c.where;
        EXPECT_EQ(ok("launchexplorer", c.answer), request("launchexplorer", "", c.body, auth));
        EXPECT_TRUE(xdgOpen.waitRecorded(c.launched)) << xdgOpen.recorded();
    }
    // This file would appear only if a shell had read the location and run what follows the
    // semicolon.
    EXPECT_FALSE(Poco::File(bin.file("pwned")).exists());
}
