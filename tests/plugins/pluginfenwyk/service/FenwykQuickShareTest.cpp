/*
 * Exercises two owner operations on shares: quickshare, which publishes a path sent by a client,
 * and setallowpublicaccess, which switches a share between public and private. The quickshare
 * tests post a location, look the share up by its stored path and compare the answer with that
 * share, with the empty list or with an access refusal. The public access tests begin with one
 * share and two guests and check the flag together with the guests' admission. The last test runs
 * the switch on a second thread against updates of the same share, to show that neither writes
 * back old fields.
 */
#include "plugins/pluginfenwyk/OwnerOpsHarness.h"

#include "support/LogCapture.h"

#include <Poco/RegularExpression.h>

#include <atomic>
#include <thread>

namespace {

using namespace FenwykTest;
using Nerova::Fenwyk::Fenwyk;
using SharePtr = boost::shared_ptr<Fenwyk>;
using TestSupport::LogCapture;

// A request with this location is judged by its source alone: the first cases below are served for
// roles 0, 30 and 100, logged in or not, as long as the source is 70.
const int SERVER = 100;

// The location sent by a client, which encodes it once before the form does.
std::string quickBody(const std::string& location, const std::string& viewMode = "") {
    // The first of two encodings: "100% Pure" becomes 100%25%20Pure here, and formText then
    // encodes the percent signs again. The operation decodes twice, so a location encoded once
    // would break on a percent sign in the path.
    std::string once;
    Poco::URI::encode(location, "%", once);
    return formText({{"sharelocation", once}, {"viewmode", viewMode}});
}

class FenwykQuickShareTest : public OwnerOpsTest {};

TEST_F(FenwykQuickShareTest, RightsDependOnWhereTheRequestComesFrom) {
    // The values index the refusals array below, so both must keep the same order. The slot of
    // SERVED is a filler, since served cases leave the loop before the lookup.
    enum Outcome { SERVED, EMPTY, SOURCE, ROLE, PROFILE };
    // Away from SERVER, role 30 gets the empty list even from source 0, so that rule comes before
    // the source check. Then source, role and login decide in turn: role 100 from source 69 fails
    // on its source, role 31 from source 70 on its role, and role 100 from source 70 on the
    // missing login.
    struct Case {
        int location;
        int role;
        int source;
        bool loggedIn;
        Outcome outcome;
    } cases[] = {
        {SERVER, 0, 70, false, SERVED},  {SERVER, 30, 70, true, SERVED}, {SERVER, 100, 70, false, SERVED},
        {SERVER, 100, 69, true, SOURCE}, {SERVER, 0, 0, false, SOURCE},  {0, 30, 70, true, EMPTY},
        {0, 30, 0, true, EMPTY},         {99, 30, 70, true, EMPTY},      {0, 0, 70, true, ROLE},
        {0, 31, 70, true, ROLE},         {0, 100, 69, true, SOURCE},     {0, 100, 70, false, PROFILE},
        {0, 100, 70, true, SERVED},      {101, 250, 100, true, SERVED},
    };
    const std::string refusals[] = {
        "", NO_SHARES, Nerova::Util::HTTP::getXMLResult("Authentication Failed", false, "Bad Source"),
        Nerova::Util::HTTP::getXMLResult("Authentication Failed", false, "Bad Role"),
        Nerova::Util::HTTP::getXMLResult("Profile Unavailable", false, "No Profile Available for Operation")};
    int n = 0;
    for (const Case& c : cases) {
        const std::string label = "location " + std::to_string(c.location) + " role " + std::to_string(c.role) +
                                  " source " + std::to_string(c.source) + (c.loggedIn ? " logged in" : " logged out");
        // A new folder for each case, so the lookup by location cannot find a share left by an
        // earlier one.
        const std::string path = folder("Folder" + std::to_string(++n));
        Nerova::API::ProfileManager::setProfileLoggedIn(c.loggedIn);
        LogCapture log("Fenwyk");
        const std::string answer = call("quickshare", "", quickBody(path), Caller{c.source, c.role}, c.location);
        SharePtr stored = db().getShareByLocation(path);
        if (c.outcome == SERVED) {
            ASSERT_TRUE(stored) << label << ": " << answer;
            EXPECT_EQ(listOf(stored->shareId), answer) << label;
            EXPECT_TRUE(log.texts(Poco::Message::PRIO_ERROR).empty()) << label;
            continue;
        }
        EXPECT_FALSE(stored) << label;
        EXPECT_EQ(refusals[c.outcome], answer) << label;
        // The empty list is an ordinary answer and logs nothing, while the access refusals log one
        // error each.
        EXPECT_EQ(c.outcome == EMPTY ? 0u : 1u, log.texts(Poco::Message::PRIO_ERROR).size()) << label;
    }
}

TEST_F(FenwykQuickShareTest, PublishesAPublicShareNamedAfterThePathAsSent) {
    // Blanks, dots and percent signs drop out of the name, as in "100% Pure", which becomes
    // 100Pure. The second case depends on the first having taken HolidayPhotos. In the last case
    // the text ends in a slash, so nothing follows it to name the share and the name is digits
    // alone.
    struct Case {
        const char* what;
        std::string body;
        std::string location;
        const char* name; // a regular expression
        std::string viewMode;
    } cases[] = {
        {"named after the folder", quickBody(folder("Holiday Photos"), "GALLERY"), allowed("Holiday Photos"),
         "HolidayPhotos", "GALLERY"},
        {"name taken: digits appended", quickBody(folder("Other/Holiday Photos")), allowed("Other/Holiday Photos"),
         "HolidayPhotos[0-9]+", ""},
        {"a file, extension dropped", quickBody(file("report.final.pdf")), allowed("report.final.pdf"), "reportfinal",
         ""},
        {"relative: stored absolute", quickBody(relativeToCurrent(folder("Relative Pics"))), allowed("Relative Pics"),
         "RelativePics", ""},
        {"percent in the path", quickBody(folder("100% Pure")), allowed("100% Pure"), "100Pure", ""},
        {"blanks trimmed", quickBody("  " + folder("Trim") + "  "), allowed("Trim"), "Trim", ""},
        {"backslashes made native", quickBody(m_allowed.path() + "\\Win"), folder("Win"), "Win", ""},
        {"named from the text as sent", quickBody(folder("Ending") + "/"), allowed("Ending"), "[0-9]+", ""},
    };
    for (const Case& c : cases) {
        const std::string answer = call("quickshare", "", c.body);
        // Looked up by the expected absolute path, so finding the share also proves in which form
        // the location was stored.
        SharePtr stored = db().getShareByLocation(c.location);
        ASSERT_TRUE(stored) << c.what << ": " << answer;
        EXPECT_EQ(listOf(stored->shareId), answer) << c.what;
        // The anchors make the pattern cover the whole name. Without them HolidayPhotos would also
        // match a name with digits appended.
        EXPECT_TRUE(Poco::RegularExpression(std::string("^") + c.name + "$").match(stored->shareName))
            << c.what << ": " << stored->shareName;
        EXPECT_EQ(c.viewMode, stored->viewMode) << c.what;
        EXPECT_EQ(1, stored->allowPublicAccess) << c.what;
        EXPECT_EQ("", stored->validityPeriod) << c.what;
        EXPECT_EQ(0, stored->shareSizeLimit) << c.what;
        EXPECT_EQ(0, stored->viewSize) << c.what;
        EXPECT_EQ(1, stored->thumbSize) << c.what;
    }
}

TEST_F(FenwykQuickShareTest, RefusesOrAnswersTheShareThatPublishesThePath) {
    const std::string photos = folder("Photos");
    // The one share of this test. Each case below must leave the count at 1, whether it is refused
    // or answered with this share.
    const int existing = store("Photos", photos);
    fifo("pipe");
    // Begins with the allowed root as text but climbs out of it. It reaches the outside folder
    // when both temporary directories have the same parent.
    const std::string escape = m_allowed.path() + "/../" + Poco::Path(m_outside.path()).getFileName() + "/Secret";
    outside("Secret");
    // A path that is already shared is answered with the existing share, marked by the duplicate
    // element, and no second share is made.
    const std::string duplicate =
        "<shares><meta><duplicate>1</duplicate></meta>" + db().getShare(existing)->toXML(false) + "</shares>";

    // A location passes through two decodings and either can fail: a bare %zz breaks the first,
    // while a %zz encoded by formText survives that one and breaks the second.
    struct Case {
        const char* what;
        std::string body;
        std::string answer;
    } cases[] = {
        {"no body", "", NO_SHARES},
        {"no location", formText({{"viewmode", "GALLERY"}}), NO_SHARES},
        {"blank location", quickBody("   "), NO_SHARES},
        {"missing path", quickBody(allowed("missing")), NO_SHARES},
        {"FIFO", quickBody(allowed("pipe")), NO_SHARES},
        {"outside the roots", quickBody(outside("Secret")), NO_SHARES},
        {"escape by ..", quickBody(escape), NO_SHARES},
        {"bad escape", "sharelocation=%zz", NO_SHARES},
        {"bad escape of the second decoding", formText({{"sharelocation", "%zz"}}), NO_SHARES},
        {"already shared", quickBody(photos), duplicate},
        {"already shared, trailing /", quickBody(photos + "/"), duplicate},
        {"already shared, relative", quickBody(relativeToCurrent(photos)), duplicate},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer, call("quickshare", "", c.body)) << c.what;
        EXPECT_EQ(1, shareCount()) << c.what;
    }
}

class FenwykPublicAccessTest : public OwnerOpsTest {
protected:
    void SetUp() override {
        OwnerOpsTest::SetUp();
        m_share = store("Photos", folder("Photos"));
        m_alice = guest("alice");
        m_bob = guest("bob");
    }

    // The guests are admitted with different last arguments, 0 and 1, and the tests expect the
    // switch to treat both alike.
    void admitBoth() {
        ASSERT_TRUE(db().addUserToShare(m_share, m_alice, 0));
        ASSERT_TRUE(db().addUserToShare(m_share, m_bob, 1));
    }
    std::string query(const std::string& allowPublicAccess) {
        return "shareid=" + std::to_string(m_share) + "&allowpublicaccess=" + allowPublicAccess;
    }
    int stored() { return db().getShare(m_share)->allowPublicAccess; }
    // Not the opposite of guestsGone: with one guest left, both are false, so a withdrawal that
    // stops halfway fails whichever of the two is expected.
    bool guestsKept() { return db().checkCredentials(m_share, m_alice) && db().checkCredentials(m_share, m_bob); }
    bool guestsGone() { return !db().checkCredentials(m_share, m_alice) && !db().checkCredentials(m_share, m_bob); }

    int m_share = 0;
    int m_alice = 0;
    int m_bob = 0;
};

TEST_F(FenwykPublicAccessTest, PublicWithdrawsTheGuestsAndPrivateDoesNotBringThemBack) {
    admitBoth();
    EXPECT_EQ(envelope("setallowpublicaccess", true), call("setallowpublicaccess", query("1")));
    EXPECT_EQ(1, stored());
    EXPECT_TRUE(guestsGone());
    // The path lies below the shared folder and no such file is made here, so the answer comes
    // from the share's location.
    EXPECT_TRUE(db().isLocationSharedPublic(allowed("Photos/a.jpg")));

    EXPECT_EQ(envelope("setallowpublicaccess", true), call("setallowpublicaccess", query("0")));
    EXPECT_EQ(0, stored());
    // Going public removed the admissions themselves, so a share made private again starts without
    // guests.
    EXPECT_TRUE(guestsGone());
    EXPECT_FALSE(db().isLocationSharedPublic(allowed("Photos/a.jpg")));
}

TEST_F(FenwykPublicAccessTest, EveryValueIsStoredAsPublicOrPrivate) {
    // The table appends the name of the missing parameter and the closing bracket, which gives for
    // example a text ending in [shareid].
    const std::string missing = "onSetAllowPublicAccess - Caught unhandled Poco exception [";
    // PRIVATE and UNCHANGED end with the same flag and the same guests, because each case starts
    // private. They differ in the answer, which is success for PRIVATE and failure for UNCHANGED.
    enum Result { PUBLIC, PRIVATE, UNCHANGED };
    // The value is read as a leading number and anything but 0 means public, so 7days is public
    // and yes, which has no digits, is private. An unknown share and a bad escape fail without an
    // error in the log, unlike a missing parameter.
    struct Case {
        const char* what;
        std::string query;
        Result result;
        std::string logged;
    } cases[] = {
        {"1", query("1"), PUBLIC, ""},
        {"2 means public too", query("2"), PUBLIC, ""},
        {"-1 means public too", query("-1"), PUBLIC, ""},
        {"leading digits", query("7days"), PUBLIC, ""},
        {"0", query("0"), PRIVATE, ""},
        {"no digits reads 0", query("yes"), PRIVATE, ""},
        {"id trimmed", "shareid=%20" + std::to_string(m_share) + "%20&allowpublicaccess=1", PUBLIC, ""},
        {"unknown share", "shareid=4242&allowpublicaccess=1", UNCHANGED, ""},
        {"no value", "shareid=" + std::to_string(m_share), UNCHANGED, missing + "allowpublicaccess]"},
        {"no id", "allowpublicaccess=1", UNCHANGED, missing + "shareid]"},
        {"bad escape", query("%zz"), UNCHANGED, ""},
    };
    for (const Case& c : cases) {
        // Private with both guests admitted before each case.
        Fenwyk reset(*db().getShare(m_share));
        reset.allowPublicAccess = 0;
        ASSERT_TRUE(db().updateShare(reset));
        // Cases that end private keep their guests, so these are cleared before both are admitted
        // again.
        ASSERT_TRUE(db().deleteUsersForShare(m_share));
        admitBoth();

        // Opened after the reset, so that it holds what the request itself logs.
        LogCapture log("Fenwyk");
        EXPECT_EQ(envelope("setallowpublicaccess", c.result != UNCHANGED), call("setallowpublicaccess", c.query))
            << c.what;
        EXPECT_EQ(c.result == PUBLIC ? 1 : 0, stored()) << c.what;
        EXPECT_TRUE(c.result == PUBLIC ? guestsGone() : guestsKept()) << c.what;
        const std::vector<std::string> errors = log.texts(Poco::Message::PRIO_ERROR);
        if (c.logged.empty()) {
            EXPECT_TRUE(errors.empty()) << c.what;
        } else {
            ASSERT_EQ(1u, errors.size()) << c.what;
            EXPECT_EQ(c.logged, errors[0]) << c.what;
        }
    }
}

TEST_F(FenwykPublicAccessTest, SwitchRacingAnUpdateLosesNoFieldOfIt) {
    const std::string photos = allowed("Photos");
    const int rounds = 200;
    std::atomic<bool> updating{true};
    // Losses are collected instead of asserted inside the loop: an ASSERT would return while the
    // switcher is still joinable, and destroying a joinable std::thread ends the process. The main
    // thread alone touches this vector, so it needs no lock.
    std::vector<std::string> lost;

    // Switches the flag back and forth while the updates run.
    std::thread switcher([&] {
        for (int i = 0; updating; ++i) {
            // Each request has its own token, by which the two threads tell their answers apart.
            const std::string token = newToken();
            Nerova::Dispatcher()->postMessage(make("setallowpublicaccess", token, query(i % 2 ? "1" : "0"), ""));
            // Waiting for the answer keeps one switch in flight at a time. A missing answer ends
            // the thread instead of piling up requests.
            if (!m_replies.waitForToken(token)) break;
        }
    });
    for (int i = 0; i < rounds; ++i) {
        // The fields carry the round number, so an old copy gives itself away. If a switch read
        // the share before update 5 and wrote it back afterwards, the view mode would be MODE4
        // again.
        const std::string mode = "MODE" + std::to_string(i);
        const std::string token = newToken();
        Nerova::Dispatcher()->postMessage(make("updateshare", token, "",
                                               formText({{"shareid", std::to_string(m_share)},
                                                         {"sharelocation", photos},
                                                         {"sharename", "Photos" + std::to_string(i)},
                                                         {"viewmode", mode},
                                                         {"sharesizelimit", std::to_string(i)},
                                                         {"allowpublicaccess", "0"}})));
        if (!m_replies.waitForToken(token)) {
            lost.push_back("no answer to update " + std::to_string(i));
            // Leaves the loop but not the test, so the switcher is still stopped and joined below.
            break;
        }
        // Until the next update, whatever the switch writes back must carry this one's fields.
        for (int look = 0; look < 3; ++look) {
            SharePtr share = db().getShare(m_share);
            // The access flag is left out of the comparison, since the switcher changes it at the
            // same time.
            if (share->viewMode != mode || share->shareName != "Photos" + std::to_string(i) ||
                share->shareSizeLimit != i)
                lost.push_back("update " + std::to_string(i) + " lost: " + share->viewMode + " " + share->shareName);
            std::this_thread::yield();
        }
    }
    // Must come before the join, because the switcher runs until it sees this.
    updating = false;
    switcher.join();
    settle();
    EXPECT_TRUE(lost.empty()) << lost.size() << " losses, first: " << (lost.empty() ? "" : lost[0]);
    SharePtr share = db().getShare(m_share);
    // With 200 rounds this is MODE199, the mode of the last update.
    EXPECT_EQ("MODE" + std::to_string(rounds - 1), share->viewMode);
}

} // namespace
