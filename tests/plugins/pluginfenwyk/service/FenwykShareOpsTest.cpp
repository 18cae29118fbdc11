/*
 * Sends the owner's share operations as requests through call() and compares the XML answer with
 * the expected text. A test first puts shares, guests and files in place with store(), guest(),
 * folder() and file(), then sends the request and reads the result back through db(). A refused
 * addshare or updateshare answers with the bare NO_SHARES list, so those tests also look at the
 * log or the stored rows. The cases of one table run in order on one database, so a row can meet
 * what earlier rows left behind. The second half derives a fixture that also reads the short-link
 * table, to show which links a change or deletion leaves.
 */
#include "plugins/pluginfenwyk/OwnerOpsHarness.h"

#include "support/LogCapture.h"

#include "morvath/data/ShortURLManager.h"

#include <functional>
#include <set>

namespace {

using namespace FenwykTest;
using Nerova::Fenwyk::Fenwyk;
using SharePtr = boost::shared_ptr<Fenwyk>;

// Adds to the owner harness the expected answer of a filtered listing. The filter's rows are
// compared in the toXML(true) form, the full listing of getshares in the toXML(false) form, so the
// two expectations cannot be exchanged.
class FenwykShareOpsTest : public OwnerOpsTest {
protected:
    // Joins the shares in the order the ids are given, so the caller has to name them in the order
    // of the answer. An id must be stored: getShare() yields a null pointer for an unknown one,
    // and the result is dereferenced here unchecked.
    std::string relativeList(std::initializer_list<int> ids) {
        std::string out = "<shares>";
        for (int id : ids) out += db().getShare(id)->toXML(true);
        return out + "</shares>";
    }
};

// The same requests are sent in the GUEST role, and one answer is expected for all of them,
// whether the operation would otherwise give a list, a user or a result envelope. An operation
// that did any work before checking the role would show up as another answer or as a changed share
// list.
TEST_F(FenwykShareOpsTest, EveryOperationRunsTheOwnerGateFirst) {
    const int photos = store("Photos", folder("Photos"));
    const std::string before = db().getSharesXML();
    const std::string badRole = Nerova::Util::HTTP::getXMLResult("Authentication Failed", false, "Bad Role");
    // The addshare row names a folder that exists and a name that is free, so the role is the
    // reason left for refusing it. With a broken body the test could pass without the gate.
    struct Case {
        const char* operation;
        std::string query;
        std::string body;
    } cases[] = {
        {"getshares", "", ""},
        {"getsharesfilter", "location=Photos", ""},
        {"addshare", "", formText({{"sharelocation", folder("New")}, {"sharename", "New"}})},
        {"updateshare", "", formText({{"shareid", std::to_string(photos)}, {"sharelocation", folder("Photos")}})},
        {"deleteshare", "shareid=" + std::to_string(photos), ""},
        {"setallowpublicaccess", "shareid=" + std::to_string(photos) + "&allowpublicaccess=1", ""},
        {"getusersforshare", "shareid=" + std::to_string(photos), ""},
        {"getaddusersforshare", "shareid=" + std::to_string(photos), ""},
        {"addusertoshare", "shareid=" + std::to_string(photos) + "&userid=1", ""},
        {"deleteuserfromshare", "shareid=" + std::to_string(photos) + "&userid=1", ""},
        {"getuseraccessforshare", "shareid=" + std::to_string(photos) + "&userid=1", ""},
        {"setuseraccessforshare", "shareid=" + std::to_string(photos) + "&userid=1&write=1", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(badRole, call(c.operation, c.query, c.body, GUEST)) << c.operation;
    // The answer alone does not prove that nothing was written, so the share list is compared as a
    // whole with its state before the loop.
    EXPECT_EQ(before, db().getSharesXML());
}

// Covers the full listing and the filter by location, by guest and by both. The order is part of
// the expectation: getshares gives Music before Photos although Photos was stored first, while the
// location filter gives Photos before Music.
TEST_F(FenwykShareOpsTest, ListsAndFiltersByLocationAndGuest) {
    const int photos = store("Photos", folder("Photos"));
    // Music is stored with the flag 1 and has no guest. It still must not turn up when the filter
    // names alice or bob, because that filter goes by the guests admitted to a share.
    const int music = store("Music", folder("Music"), 1);
    const int alice = guest("alice");
    const int bob = guest("bob");
    ASSERT_TRUE(db().addUserToShare(photos, alice, 0));
    // The store takes this row although no such share exists. The filter for alice must step over
    // it and answer with Photos alone, not fail or add an empty entry.
    ASSERT_TRUE(db().addUserToShare(4242, alice, 0)); // a share that is gone
    const std::string root = m_allowed.path();

    // An empty query filters for nothing and gets the empty list, not all shares. A userid of -1
    // counts as no guest, so with the root as location both shares come back. With location and
    // guest together both must match: the root fits both shares, alice is admitted to one, and
    // Photos remains. The row "location=music" finds the folder Music, so a part of the path is
    // enough and case does not count. The malformed escape %zz ends in the empty list as well.
    struct Case {
        const char* operation;
        std::string query;
        std::string answer;
    } cases[] = {
        {"getshares", "",
         "<shares>" + db().getShare(music)->toXML(false) + db().getShare(photos)->toXML(false) + "</shares>"},
        {"getsharesfilter", "", NO_SHARES},
        {"getsharesfilter", "userid=" + std::to_string(alice), relativeList({photos})},
        {"getsharesfilter", "userid=" + std::to_string(bob), NO_SHARES},
        {"getsharesfilter", formText({{"location", root}}), relativeList({photos, music})},
        {"getsharesfilter", formText({{"location", root}, {"userid", "-1"}}), relativeList({photos, music})},
        {"getsharesfilter", "location=music", relativeList({music})},
        {"getsharesfilter", formText({{"location", root}, {"userid", std::to_string(alice)}}), relativeList({photos})},
        {"getsharesfilter", "location=Photos&userid=" + std::to_string(bob), NO_SHARES},
        {"getsharesfilter", "location=%zz", NO_SHARES},
    };
    for (const Case& c : cases) EXPECT_EQ(c.answer, call(c.operation, c.query)) << c.operation << "?" << c.query;
}

// Walks through the reasons for refusing a new share. After each attempt the answer must be the
// empty list, the number of shares must not have moved and the log must name the reason.
TEST_F(FenwykShareOpsTest, AddShareRefusesWhatMayNotBeShared) {
    const std::string photos = folder("Photos");
    store("Photos", photos);
    // New is a valid, unshared folder. The rows that use it therefore fail through their name,
    // validity, NUL byte or bad escape, and not through the location itself.
    folder("New");
    file("report.pdf");
    fifo("pipe");
    // This folder exists but lies beyond the allowed root, so it can be refused for its place and
    // not for being missing.
    const std::string secret = outside("Secret");
    // symlink() succeeds without looking at the target, and "nowhere" is not created in this test.
    // The link itself is there, yet the path must be refused as one that does not exist.
    ASSERT_EQ(0, ::symlink((m_allowed.path() + "/nowhere").c_str(), allowed("dangling").c_str()));
    // Starts with the allowed root, climbs one level and goes down into the outside folder, which
    // works because both temporary folders have the same parent. A plain comparison of the path's
    // beginning would let it pass. The expected log text names the resolved path of Secret, so the
    // location has to be resolved before it is held against the roots.
    const std::string escape = m_allowed.path() + "/../" + Poco::Path(m_outside.path()).getFileName() + "/Secret";
    // Were this path missing, the request would be refused for that and the escape would go
    // untested.
    ASSERT_TRUE(Poco::File(escape).exists());

    // The answer stays the empty list; the log says which rule refused.
    const std::string outsideRoots = " lies outside AllowedRoots";
    const std::string noPlace = " does not exist";
    const std::string badTime = " is no time of the form YYYY-MM-DD HH:MM:SS";
    const std::string period = "the validityperiod ";
    // The last field is the text expected after "refused: ". "Pho<tos>" loses its angle brackets
    // and becomes "Photos", so the check for a taken name must work on the cleaned name. The
    // location Photos is likewise recognised with a trailing slash or with "/.//" in it. Seven
    // steps up from the root end at "/", since ".." at the top stays there. "2030-02-30 10:00:00"
    // has the right form but names no day of the calendar. The NUL and %zz rows are written out by
    // hand, because their escapes are what is tested.
    struct Case {
        const char* what;
        std::string body;
        std::string logged;
    } cases[] = {
        {"no body", "", "no sharelocation was given"},
        {"no location", formText({{"sharename", "New"}}), "no sharelocation was given"},
        {"blank location", formText({{"sharelocation", "   "}, {"sharename", "New"}}), "no sharelocation was given"},
        {"missing path", formText({{"sharelocation", allowed("missing")}, {"sharename", "New"}}), allowed("missing") + noPlace},
        {"dangling link", formText({{"sharelocation", allowed("dangling")}, {"sharename", "New"}}), allowed("dangling") + noPlace},
        {"FIFO", formText({{"sharelocation", allowed("pipe")}, {"sharename", "New"}}),
         allowed("pipe") + " is neither a folder nor a file"},
        {"outside the roots", formText({{"sharelocation", secret}, {"sharename", "New"}}), secret + outsideRoots},
        {"escape by ..", formText({{"sharelocation", escape}, {"sharename", "New"}}), secret + outsideRoots},
        {"root of all",
         formText({{"sharelocation", m_allowed.path() + "/../../../../../../.."}, {"sharename", "New"}}), "/" + outsideRoots},
        {"NUL byte", "sharelocation=" + allowed("New") + "%00x&sharename=New", "the sharelocation holds a NUL byte"},
        {"name taken", formText({{"sharelocation", allowed("New")}, {"sharename", "Photos"}}), "a share named \"Photos\" exists"},
        {"name taken once cleaned", formText({{"sharelocation", allowed("New")}, {"sharename", "Pho<tos>"}}),
         "a share named \"Photos\" exists"},
        {"location taken", formText({{"sharelocation", photos}, {"sharename", "Other"}}), photos + " is shared already"},
        {"location taken, trailing /", formText({{"sharelocation", photos + "/"}, {"sharename", "Other"}}),
         photos + " is shared already"},
        {"location taken, ./ and //",
         formText({{"sharelocation", m_allowed.path() + "/.//Photos"}, {"sharename", "Other"}}), photos + " is shared already"},
        {"unreadable validity",
         formText({{"sharelocation", allowed("New")}, {"sharename", "New"}, {"validityperiod", "next week"}}),
         period + "\"next week\"" + badTime},
        {"date without time",
         formText({{"sharelocation", allowed("New")}, {"sharename", "New"}, {"validityperiod", "2030-01-01"}}),
         period + "\"2030-01-01\"" + badTime},
        {"impossible date",
         formText(
             {{"sharelocation", allowed("New")}, {"sharename", "New"}, {"validityperiod", "2030-02-30 10:00:00"}}),
         period + "\"2030-02-30 10:00:00\"" + badTime},
        {"bad escape", "sharelocation=" + allowed("New") + "&sharename=%zz", "the body cannot be read as a form"},
    };
    for (const Case& c : cases) {
        // A new capture for each row, so that a message logged for an earlier row cannot satisfy
        // this one.
        TestSupport::LogCapture log("Fenwyk");
        EXPECT_EQ(NO_SHARES, call("addshare", "", c.body)) << c.what;
        // The one share is Photos from the start of the test. A count of 2 would mean that the
        // request was answered as refused but stored all the same.
        EXPECT_EQ(1, shareCount()) << c.what;
        EXPECT_TRUE(log.has("refused: " + c.logged)) << c.what << ": " << log.all();
    }
}

// Accepted requests must store the location in its resolved, absolute form, fill in defaults for
// fields left out and answer with a list holding just the new share.
TEST_F(FenwykShareOpsTest, AddShareStoresTheTestedLocationAndAnswersTheStoredShare) {
    // The rows add up in one database, so each brings its own folder and name; a repeated one
    // would be refused as taken. The whole table is built before the first request, so G and H
    // exist in time although folder() is called for them in the expected column. A missing
    // viewsize gives 0 and a missing thumbsize 1. Integers are read from their leading digits: "
    // 42kb" gives 42, "x" gives 0, and 99999999999 is cut to 2147483647.
    struct Case {
        const char* what;
        std::string body;
        std::string location;
        std::string name;
        std::string validity;
        long long sizeLimit;
        int viewSize;
        int thumbSize;
    } cases[] = {
        {"defaults", formText({{"sharelocation", folder("A")}, {"sharename", "A"}}), allowed("A"), "A", "", 0, 0, 1},
        {"all given",
         formText({{"sharelocation", folder("B")},
                   {"sharename", "B"},
                   {"viewmode", "GALLERY"},
                   {"validityperiod", "2030-01-01 12:00:00"},
                   {"sharesizelimit", "2048"},
                   {"viewsize", "1"},
                   {"thumbsize", "2"}}),
         allowed("B"), "B", "2030-01-01 12:00:00", 2048, 1, 2},
        {"integers read leading digits",
         formText({{"sharelocation", folder("C")},
                   {"sharename", "C"},
                   {"sharesizelimit", " 42kb"},
                   {"viewsize", "x"},
                   {"thumbsize", "-3"}}),
         allowed("C"), "C", "", 42, 0, -3},
        {"size limit clamped",
         formText({{"sharelocation", folder("D")}, {"sharename", "D"}, {"sharesizelimit", "99999999999"}}),
         allowed("D"), "D", "", 2147483647LL, 0, 1},
        {"relative", formText({{"sharelocation", relativeToCurrent(folder("E"))}, {"sharename", "E"}}), allowed("E"),
         "E", "", 0, 0, 1},
        {"dot-dot inside the root", formText({{"sharelocation", folder("F") + "/../G"}, {"sharename", "G"}}),
         folder("G"), "G", "", 0, 0, 1},
        {"separators tidied", formText({{"sharelocation", m_allowed.path() + "//H/./"}, {"sharename", "H"}}),
         folder("H"), "H", "", 0, 0, 1},
        {"blanks trimmed", formText({{"sharelocation", "  " + folder("I") + " "}, {"sharename", " I  "}}), allowed("I"),
         "I", "", 0, 0, 1},
        {"a file", formText({{"sharelocation", file("report.pdf")}, {"sharename", "Report"}}), allowed("report.pdf"),
         "Report", "", 0, 0, 1},
        {"name cleaned", formText({{"sharelocation", folder("J")}, {"sharename", "Holiday <Pics>"}}), allowed("J"),
         "Holiday Pics", "", 0, 0, 1},
    };
    for (const Case& c : cases) {
        const std::string answer = call("addshare", "", c.body);
        // Looking the share up by the expected location is itself a check: had "//H/./" been
        // stored as sent, nothing would be found here and the next line would end the test.
        SharePtr stored = db().getShareByLocation(c.location);
        ASSERT_TRUE(stored) << c.what << ": " << answer;
        EXPECT_EQ(listOf(stored->shareId), answer) << c.what;
        EXPECT_EQ(c.name, stored->shareName) << c.what;
        EXPECT_EQ(c.validity, stored->validityPeriod) << c.what;
        EXPECT_EQ(c.sizeLimit, stored->shareSizeLimit) << c.what;
        EXPECT_EQ(c.viewSize, stored->viewSize) << c.what;
        EXPECT_EQ(c.thumbSize, stored->thumbSize) << c.what;
        // None of the bodies sends allowpublicaccess, and a new share has to start out private.
        EXPECT_EQ(0, stored->allowPublicAccess) << c.what;
    }
    // Row B is the one that sends a viewmode, so it is checked once here and not in a column of
    // the table.
    EXPECT_EQ("GALLERY", db().getShareByLocation(allowed("B"))->viewMode);
}

// An update must either apply as a whole and answer with the changed share, or leave the row as it
// was and answer with the empty list.
TEST_F(FenwykShareOpsTest, UpdateShareChangesOnlyAStoredShareAndAnswersIt) {
    const std::string photos = folder("Photos");
    const int id = store("Photos", photos);
    store("Music", folder("Music"));
    folder("Moved");
    const int alice = guest("alice");
    // A copy of the row and not the shared pointer, to be both the starting state of each case and
    // the yardstick for refused ones.
    const Fenwyk original = *db().getShare(id);
    const std::string shareId = std::to_string(id);

    // The last three fields count only where changed is true. A share may keep its own name and
    // location, and "Photos/" is still its own location, so these rows are no duplicates; the same
    // values taken from Music are refused. Any public flag sent as 2 is stored as 1, and a flag
    // left out is stored as 0, so a client that wants a share to stay public has to send it again.
    struct Case {
        const char* what;
        std::string body;
        bool changed;
        std::string location;
        std::string name;
        int allowPublicAccess;
    } cases[] = {
        {"every field",
         formText({{"shareid", shareId},
                   {"sharelocation", allowed("Moved")},
                   {"sharename", "Holidays"},
                   {"viewmode", "MUSIC"},
                   {"validityperiod", "2031-05-06 07:08:09"},
                   {"sharesizelimit", "10"},
                   {"viewsize", "1"},
                   {"thumbsize", "0"},
                   {"allowpublicaccess", "1"}}),
         true, allowed("Moved"), "Holidays", 1},
        {"id trimmed, public 2 stored as 1",
         formText({{"shareid", " " + shareId + " "},
                   {"sharelocation", photos},
                   {"sharename", "Photos"},
                   {"allowpublicaccess", "2"}}),
         true, photos, "Photos", 1},
        {"no public flag makes it private",
         formText({{"shareid", shareId}, {"sharelocation", photos + "/"}, {"sharename", "Photos"}}), true, photos,
         "Photos", 0},
        {"name cleaned", formText({{"shareid", shareId}, {"sharelocation", photos}, {"sharename", "Pho<t>os"}}), true,
         photos, "Photos", 0},
        {"no id", formText({{"sharelocation", photos}, {"sharename", "Other"}}), false, "", "", 0},
        {"unknown id", formText({{"shareid", "4242"}, {"sharelocation", photos}, {"sharename", "Other"}}), false, "",
         "", 0},
        {"name of another share", formText({{"shareid", shareId}, {"sharelocation", photos}, {"sharename", "Music"}}),
         false, "", "", 0},
        {"location of another share",
         formText({{"shareid", shareId}, {"sharelocation", allowed("Music")}, {"sharename", "Photos"}}), false, "", "",
         0},
        {"outside the roots",
         formText({{"shareid", shareId}, {"sharelocation", outside("Secret")}, {"sharename", "Photos"}}), false, "", "",
         0},
        {"missing location",
         formText({{"shareid", shareId}, {"sharelocation", allowed("gone")}, {"sharename", "Photos"}}), false, "", "",
         0},
        {"unreadable validity",
         formText(
             {{"shareid", shareId}, {"sharelocation", photos}, {"sharename", "Photos"}, {"validityperiod", "soon"}}),
         false, "", "", 0},
        {"bad escape", "shareid=" + shareId + "&sharelocation=%zz", false, "", "", 0},
        {"no body", "", false, "", "", 0},
    };
    for (const Case& c : cases) {
        // Puts the row back to its first state, so that a case does not build on the one before.
        // Without this, the moved location of the first case would still be there for the later
        // ones.
        Fenwyk reset(original);
        ASSERT_TRUE(db().updateShare(reset));
        // The guests are cleared before alice is added again, because the store keeps a second row
        // for a guest admitted twice and the rows would pile up from case to case.
        ASSERT_TRUE(db().deleteUsersForShare(id));
        ASSERT_TRUE(db().addUserToShare(id, alice, 0));

        const std::string answer = call("updateshare", "", c.body);
        SharePtr stored = db().getShare(id);
        ASSERT_TRUE(stored) << c.what;
        // The guests stay whatever the flag: only the public-access switch withdraws them.
        EXPECT_TRUE(db().checkCredentials(id, alice)) << c.what;
        // For a refused update the whole row is compared, so a field written before the refusal
        // would be noticed.
        if (!c.changed) {
            EXPECT_EQ(NO_SHARES, answer) << c.what;
            EXPECT_EQ(original.toXML(false), stored->toXML(false)) << c.what;
            // An update for an unknown id must not create a share under that id.
            EXPECT_FALSE(db().getShare(4242)) << c.what;
            continue;
        }
        EXPECT_EQ(listOf(id), answer) << c.what;
        EXPECT_EQ(c.location, stored->shareLocation) << c.what;
        EXPECT_EQ(c.name, stored->shareName) << c.what;
        EXPECT_EQ(c.allowPublicAccess, stored->allowPublicAccess) << c.what;
        // The loop variable is a reference into the table, so comparing addresses picks out the
        // first row. It is the one that sends these further fields.
        if (&c == &cases[0]) {
            EXPECT_EQ("MUSIC", stored->viewMode);
            EXPECT_EQ("2031-05-06 07:08:09", stored->validityPeriod);
            EXPECT_EQ(10, stored->shareSizeLimit);
            EXPECT_EQ(1, stored->viewSize);
            EXPECT_EQ(0, stored->thumbSize);
        }
    }
}

// Deletion has to clear three places: the share row, its guests and its short link. The requests
// that fail come first and must not have taken anything away, or the valid one would fail in turn.
TEST_F(FenwykShareOpsTest, DeleteShareRemovesShareGuestsAndShortLink) {
    const int photos = store("Photos", folder("Photos"), 1);
    const int alice = guest("alice");
    ASSERT_TRUE(db().addUserToShare(photos, alice, 0));
    // With true as argument, getURL() makes the short link and returns its key, which is kept
    // because the share can no longer be asked for it after the deletion.
    const std::string key = db().getShare(photos)->getURL(true);
    std::string target;
    ASSERT_TRUE(Nerova::ShortURLManager()->getShortURLTarget(key, target));

    // The order matters: the last row repeats the request that has just succeeded and must fail,
    // since the share is gone by then.
    struct Case {
        const char* what;
        std::string query;
        bool ok;
    } cases[] = {
        {"no id", "", false},
        {"unknown id", "shareid=4242", false},
        {"bad escape", "shareid=%zz", false},
        {"the share", "shareid=" + std::to_string(photos), true},
        {"already gone", "shareid=" + std::to_string(photos), false},
    };
    for (const Case& c : cases) EXPECT_EQ(envelope("deleteshare", c.ok), call("deleteshare", c.query)) << c.what;
    EXPECT_FALSE(db().getShare(photos));
    EXPECT_FALSE(db().checkCredentials(photos, alice));
    EXPECT_FALSE(Nerova::ShortURLManager()->getShortURLTarget(key, target));
}

// When the database refuses to delete the row, the answer must be a failure and the share must
// keep its link. A link dropped ahead of the failed deletion would leave a stored share whose
// sent-out links are dead.
TEST_F(FenwykShareOpsTest, FailedDeletionKeepsShareAndShortLink) {
    const int photos = store("Photos", folder("Photos"), 1);
    const std::string key = db().getShare(photos)->getURL(true);
    {
        // The block closes this second connection before the request is sent, so the operation
        // meets the trigger but no other open handle from the test.
        TestSupport::RawDB raw(dbPath());
        // RAISE(ABORT) makes the DELETE statement fail and undoes what it did, so the row stays.
        raw.exec("CREATE TRIGGER keep BEFORE DELETE ON SHARE BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    }
    EXPECT_EQ(envelope("deleteshare", false), call("deleteshare", "shareid=" + std::to_string(photos)));
    EXPECT_TRUE(db().getShare(photos));
    std::string target;
    EXPECT_TRUE(Nerova::ShortURLManager()->getShortURLTarget(key, target));
}

} // namespace

namespace {

// The targets that have a short link, read from the file without making one.
class ShareLinksTest : public FenwykShareOpsTest {
protected:
    // Returns a set, so a test can compare the whole state at once: a link too many fails just
    // like a missing one. Two rows with the same target count as one.
    std::set<std::string> linked() {
        std::set<std::string> targets;
        for (const auto& row : TestSupport::RawDB(m_root.path() + "/shorturls.db").rows("SELECT TARGET FROM SHORTURL;"))
            targets.insert(row[0]);
        return targets;
    }
    // The target of a shared folder in the GALLERY view mode. It holds the location, so moving the
    // folder or changing the view mode changes the target.
    static std::string grid(const std::string& location) { return "/ui/core/index.html?mode=public#expl-grid." + location; }
    // The target that a folder stored through store() gets here.
    static std::string list(const std::string& location) { return "/ui/core/index.html?mode=public#expl-tabl." + location; }
    // The target of a shared file. It is built from the name and not from the location, so a
    // rename changes it, and a later share of the same name has the same target.
    static std::string page(const std::string& name) { return "/app/fenwyk/share/" + name + "/"; }
    // Gives back the plain answer. Callers compare it with NO_SHARES first, so that a refused
    // update is not mistaken for one that left the links alone.
    std::string update(int id, const std::string& name, const std::string& location, const std::string& viewMode, int isPublic) {
        return call("updateshare", "",
                    formText({{"shareid", std::to_string(id)}, {"sharename", name}, {"sharelocation", location},
                              {"viewmode", viewMode}, {"allowpublicaccess", std::to_string(isPublic)}}));
    }
};

// One share can have gathered several links over time, and its deletion must find them all without
// help from the disk, while the link of another share stays.
TEST_F(ShareLinksTest, ADeletedShareTakesEveryLinkItCanHaveAlsoWhenItsLocationIsGone) {
    const std::string photos = folder("Photos"), report = file("report.pdf");
    const int folderShare = store("Photos", photos, 1), fileShare = store("Report", report);
    const int keeper = store("Keeper", folder("Keeper"), 1);
    // Makes one link for each share: a list target for the two folders and a page target for the
    // file.
    for (int id : {folderShare, fileShare, keeper}) db().getShare(id)->getURL(true);
    // A grid link from an earlier view mode, and one the e-mail link made.
    std::string key;
    Nerova::ShortURLManager()->addShortURL(grid(photos), key);
    call("getprivateurlforemail", "sharename=Photos");
    // Four targets for three shares: Photos has a grid and a list link, the other two have one
    // each.
    ASSERT_EQ((std::set<std::string>{grid(photos), list(photos), page("Report"), list(allowed("Keeper"))}), linked());

    // With both locations gone, the deletion cannot look up whether a share was a folder or a
    // file, yet it still has to find the links of either kind.
    Poco::File(photos).remove(true);
    Poco::File(report).remove();
    EXPECT_EQ(envelope("deleteshare", true), call("deleteshare", "shareid=" + std::to_string(folderShare)));
    EXPECT_EQ(envelope("deleteshare", true), call("deleteshare", "shareid=" + std::to_string(fileShare)));
    EXPECT_EQ(std::set<std::string>{list(allowed("Keeper"))}, linked());
}

// Follows the links through a change of view mode, the loss of public access and a rename. At each
// stage the complete set of targets is compared, so an old link left behind is noticed.
TEST_F(ShareLinksTest, AChangedShareDropsTheLinksOfWhatItWas) {
    const std::string photos = folder("Photos"), report = file("report.pdf");
    const int folderShare = store("Photos", photos, 1), fileShare = store("Report", report);
    std::string reportKey;
    // The key is kept to show later that the renamed share has given it up.
    Nerova::ShortURLManager()->addShortURL(page("Report"), reportKey);
    db().getShare(folderShare)->getURL(true);
    ASSERT_EQ((std::set<std::string>{list(photos), page("Report")}), linked());

    // A view-mode change keeps only the new target's link.
    ASSERT_NE(NO_SHARES, update(folderShare, "Photos", photos, "GALLERY", 1));
    // The list target is gone and the grid target is there without a call of getURL() in the test,
    // so the update itself puts the new link in place.
    EXPECT_EQ((std::set<std::string>{grid(photos), page("Report")}), linked());
    // Made private, the folder has no link at all.
    EXPECT_EQ(envelope("setallowpublicaccess", true),
              call("setallowpublicaccess", "shareid=" + std::to_string(folderShare) + "&allowpublicaccess=0"));
    EXPECT_EQ(std::set<std::string>{page("Report")}, linked());

    // A renamed file share gives its old key up, so that a later share of the old name does
    // not get it and with it the links sent out for this one.
    ASSERT_NE(NO_SHARES, update(fileShare, "Renamed", report, "", 0));
    EXPECT_EQ(std::set<std::string>{page("Renamed")}, linked());
    std::string target;
    EXPECT_FALSE(Nerova::ShortURLManager()->getShortURLTarget(reportKey, target));
    // The newcomer takes the freed name and so has the target page("Report") once more. It must be
    // given a new key, or the old links would open another file.
    const int newcomer = store("Report", file("other.pdf"));
    EXPECT_NE(reportKey, db().getShare(newcomer)->getURL(true));
}

} // namespace
