/*
 * Checks who may run owner operations, where the product name comes from, which zip jobs a timer
 * tick ends and what the error page contains. The first fixture starts the plug-in, posts requests
 * through the core's dispatcher and picks out replies by token; ask() returns once all is handled,
 * so replies, log lines and files can be checked straight away. The second fixture calls
 * getErrorHTML() on a plug-in that was never started. Both rest on ProfileTest, which resets the
 * profile and the product name around each test.
 */
#include "plugins/pluginfenwyk/PluginHarness.h"

#include "support/LogCapture.h"

#include "morvath/util/HTTP.h"

#include <Poco/File.h>

#include <boost/make_shared.hpp>

#include <fstream>
#include <optional>

namespace {

using namespace FenwykTest;
using TestSupport::LogCapture;

class FenwykRightsTest : public StartedPluginTest {
protected:
    void SetUp() override {
        // The base resets the profile and points it at the temp root, so the start and the
        // language setting must come after it.
        StartedPluginTest::SetUp();
        start({{"fenwyk.css", FIXTURE_CSS}, {"force_auth.gif", "GIF89a"}});
        // The answers' texts come through the plug-in's catalogue.
        Nerova::API::ProfileManager::setSetting("Language", "xx");
    }
};

TEST_F(FenwykRightsTest, OwnerGateRefusesAtEachStepWithOneLineAndOneAnswer) {
    enum Outcome { PASS, SOURCE, ROLE, PROFILE };
    // The rows stand on both sides of each limit: source 69 fails and 70 passes, role 99 fails and
    // 100 passes. Rows with several faults pin the order of the checks: {69, 99, true} is reported
    // as a source fault, not a role fault, and {0, 0, false} as a source fault although role and
    // login would fail too.
    struct Case {
        int source;
        int role;
        bool loggedIn;
        Outcome outcome;
    } cases[] = {
        {69, 100, true, SOURCE},  {70, 99, true, ROLE},  {70, 100, false, PROFILE}, {70, 100, true, PASS},
        {100, 250, true, PASS},   {-1, 100, true, SOURCE}, {70, -5, true, ROLE},    {0, 0, false, SOURCE},
        {99, 100, false, PROFILE}, {69, 99, true, SOURCE},
    };
    // Outcome is the index into these three arrays, so its order and theirs must agree: ROLE is 2
    // and picks "xx-role". The entries for PASS are fillers, since that case leaves the loop body
    // before they are read.
    const std::string titles[] = {"", "Authentication Failed", "Authentication Failed", "Profile Unavailable"};
    const std::string messages[] = {"", "xx-source", "xx-role", "xx-profile"};
    const std::string lines[] = {"", "Authentication Failed.", "Authentication Failed.", "Profile Unavailable."};

    // Also the core's own notices, which answer nothing once they pass.
    for (const char* operation : {"getsharedfoldersize", "TIMER", "CANCELSYNC"}) {
        for (const Case& c : cases) {
            const std::string label = std::string(operation) + " source " + std::to_string(c.source) + " role " +
                                      std::to_string(c.role) + (c.loggedIn ? " logged in" : " logged out");
            Nerova::API::ProfileManager::setProfileLoggedIn(c.loggedIn);
            // A new capture for each case keeps the errors of earlier rows out of this list.
            LogCapture log("Fenwyk");
            std::vector<MessagePtr> replies = ask(operation, Caller{c.source, c.role});
            std::vector<std::string> errors = log.texts(Poco::Message::PRIO_ERROR);
            if (c.outcome == PASS) {
                EXPECT_TRUE(replies.empty()) << label;
                EXPECT_TRUE(errors.empty()) << label;
                continue;
            }
            // Ends the test when the count is wrong, because replies[0] is used next.
            ASSERT_EQ(1u, replies.size()) << label;
            const MessagePtr& reply = replies[0];
            // The "xx-" text shows that the message went through the fixture's catalogue; the
            // title and the log line stay in English.
            EXPECT_EQ(Nerova::Util::HTTP::getXMLResult(titles[c.outcome], false, messages[c.outcome]), body(reply))
                << label;
            EXPECT_EQ("text/xml; charset=utf-8", response(reply, "Content-Type")) << label;
            EXPECT_EQ("200", response(reply, "Status")) << label;
            EXPECT_EQ("fenwyk", reply->m_fromService) << label;
            EXPECT_EQ("SyncProxyService", reply->m_toService) << label;
            EXPECT_EQ("SYNC", reply->m_operation) << label;
            EXPECT_EQ(std::vector<std::string>{lines[c.outcome]}, errors) << label;
        }
    }
}

TEST_F(FenwykRightsTest, ARequestWithoutTokenIsAnsweredWithAnEmptyOne) {
    // Built without request(), which would set a token and a caller's rights; the refusal expected
    // below is the one for the source.
    MessagePtr msg = Nerova::Util::MessageUtil::createNewMessage("fenwyk", "getsharedfoldersize");
    send(msg);
    // There is no token to select by, so all collected messages are taken.
    std::vector<MessagePtr> replies = m_replies.messages();
    ASSERT_EQ(1u, replies.size());
    // The two checks together tell a field that is present but empty from one that is missing.
    EXPECT_TRUE((*replies[0])["SyncProxyService"].hasField("Token"));
    EXPECT_EQ("", (*replies[0])["SyncProxyService"].get("Token").getString());
    EXPECT_EQ(Nerova::Util::HTTP::getXMLResult("Authentication Failed", false, "xx-source"), body(replies[0]));
}

TEST_F(FenwykRightsTest, ProductNameComesFromTheCustomizationWhenItHasOne) {
    // An absent value falls back to "Nerova", but an empty one counts as set: the realm is then "
    // Fenwyk", with its leading space.
    struct Case {
        std::optional<std::string> value;
        std::string name;
    } cases[] = {{std::nullopt, "Nerova"}, {std::string(""), ""}, {std::string("Acme Share"), "Acme Share"}};
    for (const Case& c : cases) {
        if (c.value)
            Nerova::CustomizationManager()->setCustomizationValue("PRODUCT_NAME", *c.value);
        else
            Nerova::CustomizationManager()->removeCustomizationValue("PRODUCT_NAME");
        const std::string label = c.value ? "\"" + *c.value + "\"" : "absent";
        EXPECT_EQ(c.name, Nerova::Fenwyk::getProductName()) << label;
        EXPECT_NE(std::string::npos,
                  m_plugin.getErrorHTML("").find("<h2>" + c.name + " Fenwyk was unable to find the page you are looking for.</h2>"))
            << label;
        std::vector<MessagePtr> replies = ask("force_auth.gif", ANONYMOUS);
        ASSERT_EQ(1u, replies.size()) << label;
        EXPECT_EQ(c.name + " Fenwyk", response(replies[0], "AUTHENTICATION_REALM")) << label;
    }
}

TEST_F(FenwykRightsTest, TimerTickEndsAbandonedZipJobsOnly) {
    TestSupport::TempDir folder;
    const std::string oldZip = "Nerova_Zip_old.zip";
    const std::string newZip = "Nerova_Zip_new.zip";
    std::ofstream(folder.file(oldZip)) << "zip";
    std::ofstream(folder.file(newZip)) << "zip";
    // Neither job is run here; the files written above stand for their archives. The last polls
    // lie 61 and 59 seconds back, so the test places the limit for an abandoned job between these
    // two ages.
    m_plugin.addZipJob("old", boost::shared_ptr<Nerova::Fenwyk::CompressFolderActivity>(new AgedZipJob(folder.path(), oldZip, 61)));
    m_plugin.addZipJob("new", boost::shared_ptr<Nerova::Fenwyk::CompressFolderActivity>(new AgedZipJob(folder.path(), newZip, 59)));

    // Refused ticks touch nothing.
    std::vector<MessagePtr> refused = ask("TIMER", ANONYMOUS);
    ASSERT_EQ(1u, refused.size());
    EXPECT_TRUE(m_plugin.hasZipJob("old"));

    // Opened after the refused tick, so that the list checked at the end holds only what the
    // owner's tick logs.
    LogCapture log("CompressActivity");
    EXPECT_TRUE(ask("TIMER", OWNER).empty());
    EXPECT_FALSE(m_plugin.hasZipJob("old"));
    EXPECT_FALSE(Poco::File(folder.file(oldZip)).exists());
    EXPECT_TRUE(m_plugin.hasZipJob("new"));
    EXPECT_TRUE(Poco::File(folder.file(newZip)).exists());
    // Exactly one line is expected, which also shows that nothing was logged at this level for the
    // job that stays.
    EXPECT_EQ(std::vector<std::string>{"CompressActivity: AbandonZip: Deleting File " + folder.path() + " file " + oldZip},
              log.texts(Poco::Message::PRIO_ERROR));
}

class FenwykErrorPageTest : public ProfileTest {
protected:
    // Neither init() nor startup() is called: the page is built from m_css, which the tests set by
    // hand, and the product name, which is "Nerova" because the base removes any customized value.
    PluginProbe m_plugin;
};

TEST_F(FenwykErrorPageTest, NotFoundPageHasNoStyleAndOnlyItsOwnComment) {
    // A sheet is set on purpose: the empty message selects the not-found page, which must leave it
    // out.
    m_plugin.m_css = FIXTURE_CSS;
    EXPECT_EQ("<html><head><title>Nerova - Fenwyk Error</title></head><body><h2>Nerova Fenwyk was unable to find the "
              "page you are looking for.</h2><!-- MESSAGE: Missing or Incorrect Share -->This could be due to a "
              "number of reasons: <br><ul><li>The share does not exist </li><li>The share might have been "
              "removed</li><li>The share might have expired</li><li>There was an internal error</li></ul>"
              "</body></html>",
              m_plugin.getErrorHTML(""));
}

TEST_F(FenwykErrorPageTest, StyledPageCarriesTheSheetAndTheMessageTwice) {
    m_plugin.m_css = FIXTURE_CSS;
    // The whole page is compared, so any change to its markup, even to the tabs near the end, has
    // to be made here too.
    EXPECT_EQ("<html><head><title>Nerova - Fenwyk Error</title><style type=\"text/css\">body{color:#123456}</style>"
              "</head><body><!-- MESSAGE:Share expired--><div id=\"content_wrapper\"><div id=\"content\"><div "
              "id=\"header\"><a class=\"nerova_fenwyk_logo\" href=\"/app/fenwyk/\" title=\"Nerova Fenwyk\"><h1>Nerova "
              "Fenwyk</h1></a></div><div id=\"fenwyk_box\"><br /><br /><div style='color: black; font-size: "
              "14px;background:white;'> Following error occurred in Fenwyk in serving your request <br /> </div><div "
              "style='color: red; font-size: 14px;background:white;'><b>Share expired</b><br /><br /></div>\t\t</div>"
              "\t\t\t</div>\t\t</div>\t</body></html>",
              m_plugin.getErrorHTML("Share expired"));
    // Without a sheet the style element stays in the page, only empty.
    m_plugin.m_css.clear();
    EXPECT_NE(std::string::npos, m_plugin.getErrorHTML("x").find("<style type=\"text/css\"></style>"));
}

TEST_F(FenwykErrorPageTest, MessageCanNeitherAddMarkupNorEndTheComment) {
    struct Case {
        std::string message;
        std::string shown;
    } cases[] = {
        {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
        {"--><script>alert(1)</script><!--", "--&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;!--"},
        {"a \"quoted\" & 'single'", "a &quot;quoted&quot; &amp; &apos;single&apos;"},
        // What looks like a character reference is escaped like any other text.
        {"&#x<script>alert(1)</script>;", "&amp;#x&lt;script&gt;alert(1)&lt;/script&gt;;"},
    };
    for (const Case& c : cases) {
        const std::string page = m_plugin.getErrorHTML(c.message);
        // Two places show the message, the comment in the page's source and the bold text, and
        // both must carry the escaped form.
        EXPECT_EQ(2u, count(page, c.shown)) << c.message;
        // The single hits counted here are the page's own comment and bold tag. A message put in
        // raw would add to them: the second row holds one comment opener and appears twice, which
        // would make three.
        EXPECT_EQ(1u, count(page, "<!--")) << c.message;
        EXPECT_EQ(1u, count(page, "-->")) << c.message;
        EXPECT_EQ(1u, count(page, "<b>")) << c.message;
        EXPECT_EQ(0u, count(page, "<script")) << c.message;
    }
}

} // namespace
