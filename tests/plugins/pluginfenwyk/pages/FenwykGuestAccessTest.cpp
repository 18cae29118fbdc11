/*
 * Checks who gets into a share, on two questions put straight to the plug-in and one put through a
 * request. access() asks doesGuestHaveAccess about a path, and shareUserId() asks getShareUserID
 * which guest a share page is for. The tests first lay out files, shares and admissions with the
 * base class's helpers, then compare the verdict with the replies and the history rows.
 * shareUserId() keeps its request in m_demanded, so demanded() and paused() speak of the latest
 * call and must follow it directly. The last test sends GETFILE and looks at the whole answer.
 */
#include "plugins/pluginfenwyk/pages/GuestHarness.h"

#include "support/LogCapture.h"

#include <Poco/Timestamp.h>

#include <unistd.h>

#include <atomic>

namespace {

using namespace FenwykTest;

class FenwykGuestAccessTest : public GuestSideTest {
protected:
    void SetUp() override {
        GuestSideTest::SetUp();
        m_gail = guest("gail");
        m_bob = guest("bob");
    }

    // Access as the visitor sees it: the verdict, the write flag and the location it was given.
    struct Access {
        bool allowed;
        bool writable;
        std::string location;
    };
    // The write flag and the location start as false and empty and go in by reference, so a
    // refusal that leaves them untouched reads as no write and no location.
    Access access(Caller caller, const std::string& user, const std::string& path, bool logDownload = false) {
        MessagePtr msg = visit("getfilelist", caller, user, "");
        Access got{false, false, ""};
        got.allowed = m_plugin.doesGuestHaveAccess(msg, path, got.writable, got.location, logDownload);
        return got;
    }

    // The default peer is the same for each call, so failures add up over one test. A test that
    // wants a fresh count passes another address.
    int shareUserId(int shareId, Caller caller, const std::string& user, const std::string& credentials,
                    const std::string& peer = "192.0.2.1", long pausedByTheFront = 0) {
        MessagePtr msg = visit("share/x/", caller, user, "");
        (*msg)["HTTPRequest"]["HTTPClientIP"] = Nerova::Data::VariantField(peer);
        msg->m_authKey.m_loginPausedSeconds = pausedByTheFront;
        // Without credentials the field is not set at all, which is how a request looks before the
        // visitor has been asked to log in.
        if (!credentials.empty()) (*msg)["HTTPRequest"]["CRED_INFO"] = Nerova::Data::VariantField(credentials);
        m_demanded = msg;
        const int id = m_plugin.getShareUserID(db().getShare(shareId), msg);
        // The reply has to arrive before demanded() or paused() looks for it by the request's
        // token.
        settle();
        return id;
    }
    // Whether the last shareUserId call sent the login demand, and nothing else.
    bool demanded() {
        // No reply and two replies both count as a failure here. The demand is told by its realm,
        // since its status is a plain 200.
        std::vector<MessagePtr> got = m_replies.withToken(token(m_demanded));
        if (got.size() != 1) return false;
        return response(got[0], "AUTHENTICATION_REALM") == "Nerova Fenwyk" && response(got[0], "Status") == "200" &&
               body(got[0]) == m_plugin.getErrorHTML("Invalid Authorization to Access Page");
    }
    // Whether it sent, in place of the demand, the refusal that says logins are paused and for
    // how long.
    bool paused(const std::string& howLong) {
        std::vector<MessagePtr> got = m_replies.withToken(token(m_demanded));
        if (got.size() != 1) return false;
        // The realm must be missing: with it the visitor would be asked for a password that is
        // going to be refused.
        return !hasResponse(got[0], "AUTHENTICATION_REALM") && response(got[0], "Status") == "403" &&
               body(got[0]).find("Too many wrong passwords: logins from this machine are paused for " + howLong + ".") !=
                   std::string::npos;
    }

    int m_gail = 0;
    int m_bob = 0;
    MessagePtr m_demanded;
};

TEST_F(FenwykGuestAccessTest, ContainmentIsTheNormalisedRuleForGuestsAndStrangersAlike) {
    const std::string a = allowed("a");
    // Links: a path counts where they lead, and so does a location.
    const std::string s = folder("S");
    folder("S/sub");
    folder("Docs");
    file("Docs/secret.txt");
    // S/rel leads to Docs beside S, so the path looks inside the share by its text but ends
    // outside it.
    ASSERT_EQ(0, ::symlink("../Docs", (s + "/rel").c_str()));
    ASSERT_EQ(0, ::symlink("..", (s + "/sub/up").c_str()));
    // S/in stays within S. With S/sub/up, which leads back to S itself, it shows that links as
    // such are not refused: S/sub/up is inside, while S/sub/up/rel/secret.txt goes S, then Docs,
    // and is outside.
    ASSERT_EQ(0, ::symlink((s + "/sub").c_str(), (s + "/in").c_str()));
    ASSERT_EQ(0, ::symlink(s.c_str(), allowed("Linked").c_str()));
    // The text cases are near misses: "bc" begins with "b" but is another name, "b/../c" comes
    // down to "c", and "x..y" is an ordinary name with two dots in it. A share of one file holds
    // that file and not the folder around it.
    struct Case {
        std::string location;
        std::string path;
        bool inside;
    } cases[] = {
        {a + "/b", a + "/b", true},
        {a + "/b", a + "/b/c", true},
        {a + "/b", a + "/bc", false},
        {a + "/b", a + "/b/../c", false},
        {a + "/b", a + "/b/x..y", true},
        {a + "/b/", a + "/b", true},
        {a + "/f.txt", a + "/f.txt", true},
        {a + "/f.txt", a + "/f.txt2", false},
        {a + "/f.txt", a + "/g.txt", false},
        {a + "/f.txt", a, false},
        {s, s + "/rel", false},
        {s, s + "/rel/secret.txt", false},
        {s, s + "/sub/up/rel/secret.txt", false},
        {s, s + "/in", true},
        {s, s + "/in/new.txt", true},
        {s, s + "/sub/up", true},
        {allowed("Linked"), allowed("Linked/sub"), true},
        {allowed("Linked"), allowed("Linked/rel"), false},
    };
    for (const Case& c : cases) {
        // The third argument opens the share to anonymous visitors, so one share serves both
        // checks.
        const int id = share("S", c.location, 1);
        admit(id, m_gail);
        const std::string label = c.path + " in " + c.location;
        EXPECT_EQ(c.inside, access(GUEST, "gail", c.path).allowed) << "guest " << label;
        EXPECT_EQ(c.inside, access(ANONYMOUS, "", c.path).allowed) << "anonymous " << label;
        // A share left behind could admit a later case: the one at a/b would let in a/b/c whatever
        // the share under test says.
        ASSERT_TRUE(db().deleteShare(id));
    }
}

TEST_F(FenwykGuestAccessTest, AnExpiredShareIsSkippedAndAnUnreadablePeriodHidesNoOtherShare) {
    const std::string path = folder("Docs") + "/a.txt";
    // The times are worked out when the table is built, so "just ahead" holds as long as its turn
    // comes within thirty seconds. A period that cannot be read closes the share, it does not
    // count as endless.
    struct Case {
        const char* label;
        std::string validity;
        bool allowed;
    } cases[] = {
        {"never expires", "", true},
        {"a second ago", fromNow(-1), false},
        {"just ahead", fromNow(30), true},
        {"unreadable", "2030-13-45 99:99:99", false},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the message about the unreadable period from being
        // seen in another one.
        TestSupport::LogCapture log("Fenwyk");
        const int id = share("Docs", allowed("Docs"), 1, c.validity);
        admit(id, m_gail, true);
        EXPECT_EQ(c.allowed, access(GUEST, "gail", path).allowed) << c.label;
        EXPECT_EQ(c.allowed, access(ANONYMOUS, "", path).allowed) << c.label;
        EXPECT_EQ(c.validity == "2030-13-45 99:99:99", log.has("cannot be read")) << c.label;

        // A later share holding the path still admits, whatever the first one's period.
        const int later = share("Later", allowed("Docs/"), 1);
        // The first share gives gail write access and this one does not, so the write flag below
        // tells which of the two let her in.
        admit(later, m_gail, false);
        const Access got = access(GUEST, "gail", path);
        EXPECT_TRUE(got.allowed) << c.label;
        EXPECT_EQ(c.allowed, got.writable) << c.label << ": the first share that passes decides";
        EXPECT_TRUE(access(ANONYMOUS, "", path).allowed) << c.label;
        ASSERT_TRUE(db().deleteShare(id));
        ASSERT_TRUE(db().deleteShare(later));
    }
}

TEST_F(FenwykGuestAccessTest, TheFirstShareInStoreOrderDecidesWriteLocationAndHistory) {
    const std::string outer = folder("x");
    const std::string inner = folder("x/y");
    // The local name hides the helper of the same name, hence the explicit this.
    const std::string file = this->file("x/y/f.txt");
    const int readOnly = share("Outer", outer);
    const int writable = share("Inner", inner);
    admit(readOnly, m_gail, false);
    admit(writable, m_gail, true);
    // Bob is admitted to the inner share first, gail to the outer one. The file lies in both, so
    // the order of a guest's admissions decides, not the share numbers: gail reads through Outer,
    // bob writes through Inner.
    admit(writable, m_bob, true);
    admit(readOnly, m_bob, false);

    Access gail = access(GUEST, "gail", file, true);
    EXPECT_TRUE(gail.allowed);
    EXPECT_FALSE(gail.writable);
    EXPECT_EQ(outer, gail.location);
    Access bob = access(GUEST, "bob", file, true);
    EXPECT_TRUE(bob.allowed);
    EXPECT_TRUE(bob.writable);
    EXPECT_EQ(inner, bob.location);
    // Each row names the share that decided and the file asked for, not the share's location.
    const std::vector<std::vector<std::string>> expected = {
        {std::to_string(readOnly), file, "7", std::to_string(m_gail), "gail", "0"},
        {std::to_string(writable), file, "7", std::to_string(m_bob), "bob", "0"},
    };
    EXPECT_EQ(expected, history());

    // History only for an existing file, only for a guest, only when asked.
    EXPECT_TRUE(access(GUEST, "gail", inner, true).allowed) << "a folder";
    // A path that does not exist yet is still admitted by its place, but there is no file to
    // record.
    EXPECT_TRUE(access(GUEST, "gail", inner + "/missing.txt", true).allowed);
    EXPECT_TRUE(access(GUEST, "gail", file, false).allowed);
    EXPECT_EQ(expected, history());
}

TEST_F(FenwykGuestAccessTest, AnonymousHistoryAndStrangersAreNeverAdmittedOrRecorded) {
    const std::string file = this->file("pub.txt");
    share("Pub", file, 1);
    Access anonymous = access(ANONYMOUS, "", file, true);
    EXPECT_TRUE(anonymous.allowed);
    EXPECT_FALSE(anonymous.writable);
    EXPECT_EQ("", anonymous.location) << "an anonymous visitor is given no location";
    EXPECT_TRUE(history().empty());

    // Any other role is a guest by name; the owner and an unknown name are none.
    const int mine = share("Mine", folder("mine"));
    admit(mine, m_gail, true);
    EXPECT_FALSE(access(OWNER, "owner", allowed("mine/a")).allowed);
    EXPECT_FALSE(access(GUEST, "nobody", allowed("mine/a")).allowed);
    // This caller is not the GUEST constant, yet gail's admission applies.
    EXPECT_TRUE(access(Caller{70, 50}, "gail", allowed("mine/a")).allowed);
    // The byte is added as a counted string, because a literal would end at the NUL and add
    // nothing.
    EXPECT_FALSE(access(GUEST, "gail", allowed("mine/a") + std::string(1, '\0')).allowed) << "a NUL byte";
    EXPECT_FALSE(access(GUEST, "gail", "mine/a").allowed) << "a relative path";
}

TEST_F(FenwykGuestAccessTest, NothingOfTheProfileFolderIsReachedEvenInsideAShare) {
    // The profile root of these tests, shared with everything around it.
    Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_allowed.path() + ";/");
    const std::string profile = Nerova::API::ProfileManager::getProfileRootDir();
    // The share covers the whole file system, is open to anonymous visitors and gives gail write
    // access, and the root is an allowed one. What is refused below is therefore refused for lying
    // in the profile folder.
    const int all = share("All", "/", 1);
    admit(all, m_gail, true);
    for (const std::string& path : {profile, profile + "/plugindata/fenwyk/fenwyk.db"}) {
        EXPECT_FALSE(access(GUEST, "gail", path, true).allowed) << path;
        EXPECT_FALSE(access(ANONYMOUS, "", path, true).allowed) << path;
    }
    // The counter-check: the same share does admit a path elsewhere.
    EXPECT_TRUE(access(GUEST, "gail", allowed("elsewhere.txt")).allowed);
    EXPECT_TRUE(history().empty());
}

TEST_F(FenwykGuestAccessTest, TheShareUserIsTheLoggedInGuestOrTheOneWhoseCredentialsFit) {
    const int photos = share("Photos", folder("Photos"));
    admit(photos, m_gail);
    admit(photos, m_bob);
    const int other = share("Other", folder("Other"));
    admit(other, m_bob);

    // Gail is logged in and admitted, so the wrong credentials sent along do not matter.
    EXPECT_EQ(m_gail, shareUserId(photos, GUEST, "gail", "bob:wrong"));
    EXPECT_TRUE(m_replies.withToken(token(m_demanded)).empty()) << "nothing is sent for an admitted guest";
    EXPECT_EQ(m_bob, shareUserId(other, GUEST, "gail", "bob:bob-secret")) << "another guest's credentials";
    EXPECT_TRUE(m_replies.withToken(token(m_demanded)).empty());
    EXPECT_EQ(m_bob, shareUserId(other, ANONYMOUS, "", "bob: bob-secret ")) << "the password is trimmed";

    // No credentials: the demand, and nothing counted however often.
    for (int i = 0; i < 7; ++i) {
        // Seven rounds are more than the five failures that lock a peer, so counting these calls
        // would show in isLocked below.
        EXPECT_EQ(-1, shareUserId(other, GUEST, "gail", ""));
        EXPECT_TRUE(demanded());
    }
    EXPECT_EQ(-1, shareUserId(other, ANONYMOUS, "", ""));
    EXPECT_TRUE(demanded());
    EXPECT_FALSE(m_plugin.m_loginAttempts.isLocked("192.0.2.1"));

    // Credentials that do not fit this share count like wrong ones.
    EXPECT_EQ(-1, shareUserId(other, ANONYMOUS, "", "gail:gail-secret"));
    EXPECT_TRUE(demanded());
    EXPECT_EQ(-1, shareUserId(other, ANONYMOUS, "", "nobody:x"));
    // A login without a colon and one with an empty password are failures too. With gail's and the
    // unknown name's that makes four, one short of the lock.
    EXPECT_EQ(-1, shareUserId(other, ANONYMOUS, "", "bob"));
    EXPECT_EQ(-1, shareUserId(other, ANONYMOUS, "", "bob:"));
    EXPECT_FALSE(m_plugin.m_loginAttempts.isLocked("192.0.2.1")) << "four failures";
    EXPECT_EQ(m_bob, shareUserId(other, ANONYMOUS, "", "bob:bob-secret"));
}

TEST_F(FenwykGuestAccessTest, ALockedPeerIsNotTestedUntilTheLockEndsOnTheTrackersClock) {
    std::atomic<Poco::Timestamp::TimeVal> now{Poco::Timestamp().epochMicroseconds()};
    // The tracker reads the time through a reference to now, so adding to now moves its clock
    // without any sleeping.
    m_plugin.m_loginAttempts.setClock([&now] { return Poco::Timestamp(now.load()); });
    const int photos = share("Photos", folder("Photos"));
    admit(photos, m_bob);

    // The fifth failure still gets the demand, the refusal starts with the request after it.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(-1, shareUserId(photos, ANONYMOUS, "", "bob:guess"));
        EXPECT_TRUE(demanded());
    }
    EXPECT_TRUE(m_plugin.m_loginAttempts.isLocked("192.0.2.1"));
    EXPECT_EQ(-1, shareUserId(photos, ANONYMOUS, "", "bob:bob-secret")) << "locked: the right password is not tried";
    EXPECT_TRUE(paused("10 minutes"));
    EXPECT_EQ(-1, shareUserId(photos, ANONYMOUS, "", ""));
    EXPECT_TRUE(paused("10 minutes")) << "no login is asked for while it would be refused";
    EXPECT_EQ(m_bob, shareUserId(photos, ANONYMOUS, "", "bob:bob-secret", "192.0.2.2")) << "another peer";
    EXPECT_EQ(m_bob, shareUserId(photos, ANONYMOUS, "", "bob:bob-secret", "")) << "no address is a key of its own";
    EXPECT_EQ(m_bob, shareUserId(photos, GUEST, "bob", "")) << "a logged-in guest needs no credentials";

    // 599 of the 600 seconds are over. The one that is left is told as a whole minute.
    now += 599LL * Poco::Timestamp::resolution();
    EXPECT_EQ(-1, shareUserId(photos, ANONYMOUS, "", "bob:bob-secret"));
    EXPECT_TRUE(paused("1 minute"));
    // At 601 seconds the lock is gone, although a login was tried at 599: tries during the lock do
    // not prolong it.
    now += 2LL * Poco::Timestamp::resolution();
    EXPECT_EQ(m_bob, shareUserId(photos, ANONYMOUS, "", "bob:bob-secret")) << "the lock is over";
    // The clock must be given back before now goes out of scope.
    m_plugin.m_loginAttempts.setClock(nullptr);

    // The front, which counts the failures of every login, paused this machine's: the front
    // passes no credentials then.
    const struct {
        long seconds;
        const char* told;
    } fronts[] = {{600, "10 minutes"}, {541, "10 minutes"}, {125, "3 minutes"}, {60, "1 minute"}, {1, "1 minute"}};
    // Seconds are rounded up to minutes: 541 is just over nine and is told as 10, 125 becomes 3,
    // and 60 stays 1. This peer has no failures of its own, so the pause can come from the front
    // alone.
    for (const auto& front : fronts) {
        EXPECT_EQ(-1, shareUserId(photos, ANONYMOUS, "", "", "192.0.2.9", front.seconds)) << front.seconds;
        EXPECT_TRUE(paused(front.told)) << front.seconds;
    }
    EXPECT_EQ(m_bob, shareUserId(photos, GUEST, "bob", "", "192.0.2.9", 600)) << "a guest the front let in is in";
}

TEST_F(FenwykGuestAccessTest, GetFileAnswersOnlyAllowWithTheTokenOrNothing) {
    const std::string file = this->file("a.txt");
    const int mine = share("Mine", file);
    admit(mine, m_gail);
    struct Case {
        const char* label;
        Caller caller;
        std::string user;
        std::string path;
        bool allowed;
    } cases[] = {
        {"the guest's file", GUEST, "gail", file, true},
        {"another guest", GUEST, "bob", file, false},
        {"a stranger", ANONYMOUS, "", file, false},
        {"beside the share", GUEST, "gail", allowed("b.txt"), false},
        {"no path", GUEST, "gail", "", false},
        {"a low source", Caller{60, 30}, "gail", file, false},
    };
    for (const Case& c : cases) {
        MessagePtr msg = visit("GETFILE", c.caller, c.user, "");
        // For the case without a path the field is missing, not empty.
        if (!c.path.empty()) (*msg)["HTTPRequest"]["FILEPATH"] = Nerova::Data::VariantField(c.path);
        std::vector<MessagePtr> got = answers(msg);
        if (!c.allowed) {
            // A refusal is silence: the requester gets no message that says no.
            EXPECT_TRUE(got.empty()) << c.label;
            continue;
        }
        ASSERT_EQ(1u, got.size()) << c.label;
        EXPECT_EQ("fenwyk", got[0]->m_fromService);
        EXPECT_EQ("SYNC", got[0]->m_operation);
        EXPECT_EQ(1, (*got[0])["HTTPResponse"].get("ALLOW").getInt());
        EXPECT_EQ(1u, (*got[0])["HTTPResponse"].fields().size()) << "no status, type or body";
        EXPECT_FALSE(got[0]->m_rawData);
    }
    // The other five cases left no row, so a refused request is not recorded as a download.
    EXPECT_EQ(1u, history().size()) << "the allowed file was recorded once";
}

} // namespace
