/*
 * Drives the plugin's page-setting operations through requests and checks both the XML answer and
 * the row left in the configuration store. The custom header sits under CUSTOMHEADER/ENABLED and
 * the show flag under fenwyk/showgs, so a test can write by request and read the row, or plant a
 * row and read it by request. The later tests make the database reject writes, or change the
 * caller and the login state, and then check that both settings kept their earlier values.
 */
#include "plugins/pluginfenwyk/OwnerRequest.h"

#include "support/LogCapture.h"
#include "support/RawDB.h"

#include "pluginfenwyk/FenwykVersion.h"

#include "morvath/util/HTTP.h"

namespace {

using namespace FenwykTest;
using Nerova::Util::HTTP;
using TestSupport::LogCapture;

class PageSettingsTest : public OwnerRequestTest {
protected:
    std::string customHeaderAnswer() { return answer("getcustomheader"); }
    // Inserts the text as it is, so a caller passes it already escaped for XML.
    static std::string headerElement(const std::string& shown) {
        return "<configitems><configitem><customheader>" + shown + "</customheader></configitem></configitems>";
    }
    std::string storedShowFlag() { return store().getConfigValue("fenwyk", "showgs", "<none>"); }
};

TEST_F(PageSettingsTest, CustomHeaderIsStoredAsSentAndAnsweredEscaped) {
    EXPECT_EQ(headerElement("DEFAULT_IMAGE"), customHeaderAnswer());
    EXPECT_FALSE(store().doesConfigExist("CUSTOMHEADER", "ENABLED")) << "reading writes no row";

    // The query is URL-encoded, stored is the decoded value and shown is that value escaped for
    // XML. For example a%26b is stored as a&b and shown as a&amp;b. In the last row the byte 01
    // vanishes from the answer and FF becomes EF BF BD, the UTF-8 replacement character, while the
    // store keeps both bytes.
    struct Case {
        std::string query;
        std::string stored;
        std::string shown;
    } cases[] = {
        {"customheader=banner.png", "banner.png", "banner.png"},
        {"customheader=a%26b", "a&b", "a&amp;b"},
        {"customheader=%3C%2Fcustomheader%3E%3Cx%3E", "</customheader><x>", "&lt;/customheader&gt;&lt;x&gt;"},
        {"customheader=it%27s+%22mine%22", "it's \"mine\"", "it&apos;s &quot;mine&quot;"},
        {"customheader=", "", ""},
        // Stored as sent, answered as XML may hold it.
        {"customheader=bad%01%FF", "bad\x01\xff", "bad\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HTTP::getXMLResult("setcustomheader", true, ""), answer("setcustomheader", c.query)) << c.query;
        EXPECT_EQ(c.stored, store().getConfigValue("CUSTOMHEADER", "ENABLED", "<none>")) << c.query;
        EXPECT_EQ(headerElement(c.shown), customHeaderAnswer()) << c.query;
    }
}

TEST_F(PageSettingsTest, CustomHeaderWithoutTheParameterAnswersSuccessAndKeepsTheValue) {
    EXPECT_EQ(HTTP::getXMLResult("setcustomheader", true, ""), answer("setcustomheader", ""));
    EXPECT_FALSE(store().doesConfigExist("CUSTOMHEADER", "ENABLED"));
    answer("setcustomheader", "customheader=kept");
    EXPECT_EQ(HTTP::getXMLResult("setcustomheader", true, ""), answer("setcustomheader", "other=1"));
    EXPECT_EQ(headerElement("kept"), customHeaderAnswer());
}

TEST_F(PageSettingsTest, ShowFlagStoresZeroOnlyForAReadZero) {
    EXPECT_EQ(HTTP::getXMLResult("showgs", true, ""), answer("showgs"));
    // The text is read as a leading number and anything but 0 is stored as 1: 7x reads 7 and gives
    // 1, abc has no digits and gives 0, and %20%205 decodes to two blanks and a 5, which gives 1.
    struct Case {
        std::string show;
        std::string stored;
    } cases[] = {
        {"0", "0"}, {"1", "1"}, {"abc", "0"}, {"2", "1"}, {"", "0"}, {"-1", "1"}, {"7x", "1"}, {"+0", "0"}, {"%20%205", "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HTTP::getXMLResult("setshowgs", true, ""), answer("setshowgs", "show=" + c.show)) << c.show;
        EXPECT_EQ(c.stored, storedShowFlag()) << c.show;
        EXPECT_EQ(HTTP::getXMLResult("showgs", c.stored == "1", ""), answer("showgs")) << c.show;
    }
}

TEST_F(PageSettingsTest, ShowFlagOtherThanExactlyOneReadsAsHidden) {
    for (const char* value : {"01", " 1", "true", ""}) {
        // Written straight to the store, because setshowgs stores just 0 or 1. Reading compares
        // the text with "1" and does not parse it, so 01 reads as hidden.
        ASSERT_TRUE(store().setConfigValue("fenwyk", "showgs", value));
        EXPECT_EQ(HTTP::getXMLResult("showgs", false, ""), answer("showgs")) << value;
    }
}

TEST_F(PageSettingsTest, ShowFlagWithoutTheParameterLogsAndFails) {
    LogCapture log("Fenwyk");
    // The parameter is called show, so shown=1 counts as missing.
    EXPECT_EQ(HTTP::getXMLResult("setshowgs", false, ""), answer("setshowgs", "shown=1"));
    EXPECT_EQ(std::vector<std::string>{"onSetShowGS - Caught unhandled Poco exception [show]"},
              log.texts(Poco::Message::PRIO_ERROR));
    EXPECT_FALSE(store().doesConfigExist("fenwyk", "showgs"));
}

TEST_F(PageSettingsTest, AFailedWriteAnswersFailure) {
    // Leaves a row with 1 before writing is blocked, so that the refused show=0 below has a value
    // to keep.
    answer("setshowgs", "show=1");
    // The flag already has a row and the header has none, so both inserts and updates are blocked.
    // Reads still work, which the last checks need.
    TestSupport::RawDB(databaseFile())
        .exec("CREATE TRIGGER NO_INSERT BEFORE INSERT ON PLUGIN_CONFIG BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
              "CREATE TRIGGER NO_UPDATE BEFORE UPDATE ON PLUGIN_CONFIG BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
    EXPECT_EQ(HTTP::getXMLResult("setcustomheader", false, ""), answer("setcustomheader", "customheader=x"));
    EXPECT_EQ(HTTP::getXMLResult("setshowgs", false, ""), answer("setshowgs", "show=0"));
    EXPECT_EQ("1", storedShowFlag());
    EXPECT_EQ(headerElement("DEFAULT_IMAGE"), customHeaderAnswer());
    // Nothing to write is no failure.
    EXPECT_EQ(HTTP::getXMLResult("setcustomheader", true, ""), answer("setcustomheader", ""));
}

TEST_F(PageSettingsTest, StatusAnswersThePluginVersion) {
    // The version is spelled out here and in the answer below, so a new plugin version changes
    // both lines.
    EXPECT_STREQ("3.63.0.22289", Nerova::Fenwyk::FENWYK_VERSION);
    EXPECT_EQ("<systemstatus><status><version>3.63.0.22289</version></status></systemstatus>", answer("getstatus"));
}

TEST_F(PageSettingsTest, OnlyTheOwnerReadsOrChangesSettings) {
    answer("setcustomheader", "customheader=owner");
    answer("setshowgs", "show=1");
    // The right role from source 69 still fails on its source, and the owner fails once the
    // profile is logged out.
    struct Refusal {
        Caller caller;
        bool loggedIn;
        std::string expected;
    } refusals[] = {
        {GUEST, true, HTTP::getXMLResult("Authentication Failed", false, "Bad Role")},
        {ANONYMOUS, true, HTTP::getXMLResult("Authentication Failed", false, "Bad Role")},
        {Caller{69, 100}, true, HTTP::getXMLResult("Authentication Failed", false, "Bad Source")},
        {OWNER, false, HTTP::getXMLResult("Profile Unavailable", false, "No Profile Available for Operation")},
    };
    const std::pair<const char*, const char*> operations[] = {
        {"getcustomheader", ""}, {"setcustomheader", "customheader=guest"}, {"showgs", ""},
        {"setshowgs", "show=0"}, {"getstatus", ""},
    };
    for (const Refusal& r : refusals) {
        Nerova::API::ProfileManager::setProfileLoggedIn(r.loggedIn);
        for (const auto& op : operations)
            EXPECT_EQ(r.expected, answer(op.first, op.second, "", r.caller)) << op.first << " role " << r.caller.role;
    }
    // The last refusal left the profile logged out.
    Nerova::API::ProfileManager::setProfileLoggedIn(true);
    // Each refused caller also tried customheader=guest and show=0, so these values show that the
    // refusal came before the write.
    EXPECT_EQ("owner", store().getConfigValue("CUSTOMHEADER", "ENABLED", ""));
    EXPECT_EQ("1", storedShowFlag());
}

} // namespace
