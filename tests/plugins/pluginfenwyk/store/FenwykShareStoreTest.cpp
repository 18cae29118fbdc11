/*
 * Checks how the store adds, finds, lists, rewrites and deletes shares, and what it answers when
 * the database fails or was not opened. The fixture's four shares have fixed ids, which the
 * expected lists rely on. Names are cleaned when they are stored but not when they are looked up,
 * while locations are kept as given. Tests that change data compare the table itself through raw
 * SQL, so that a wrong answer and a wrong row are told apart. The XML list runs newest first, the
 * location search oldest first.
 */
#include "plugins/pluginfenwyk/StoreFixture.h"

#include "pluginfenwyk/store/Fenwyk.h"

#include "morvath/util/PublicURL.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using FenwykTests::allBetween;
using Nerova::Fenwyk::Fenwyk;
using Nerova::Fenwyk::FenwykDB;
using TestSupport::LogCapture;
using ShareList = std::vector<boost::shared_ptr<Fenwyk>>;

// Reduces a list to its ids, so that one comparison checks both the content and the order.
std::vector<int> idsOf(const ShareList& shares) {
    std::vector<int> ids;
    for (const auto& share : shares) ids.push_back(share->shareId);
    return ids;
}

// Four shares; ids 1 to 4 in this order.
class ShareStoreTest : public FenwykTests::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_EQ(1, add("Photos", "/home/a/Photos"));
        // The stored name becomes "its", while the location keeps its quote.
        ASSERT_EQ(2, add("it's", "/home/a/it's"));
        ASSERT_EQ(3, add("Music", "/home/a/Music"));
        ASSERT_EQ(4, add("musical", "/data/musical"));
    }
};

// One share is read back through all three single look-ups, which must fill the same fields. The
// size limit of 5000000000 does not fit in 32 bits, so a narrower type on the way would show.
TEST_F(ShareStoreTest, EveryFieldIsReadBackAsStored) {
    Fenwyk share("Big", "/data/big", "GALLERY", "2030-01-02 03:04:05", 5000000000LL, 1, 2, 1);
    ASSERT_TRUE(store.addShare(share));
    // addShare writes the new row's id into the record it was given.
    ASSERT_EQ(5, share.shareId);
    for (const auto& found : {store.getShare(5), store.getShareByName("Big"), store.getShareByLocation("/data/big")}) {
        ASSERT_TRUE(found);
        EXPECT_EQ(5, found->shareId);
        EXPECT_EQ("Big", found->shareName);
        EXPECT_EQ("/data/big", found->shareLocation);
        EXPECT_EQ("GALLERY", found->viewMode);
        EXPECT_EQ("2030-01-02 03:04:05", found->validityPeriod);
        EXPECT_EQ(5000000000LL, found->shareSizeLimit);
        EXPECT_EQ(1, found->viewSize);
        EXPECT_EQ(2, found->thumbSize);
        EXPECT_EQ(1, found->allowPublicAccess);
        // Both flags come back true although nothing in this test sets them.
        EXPECT_TRUE(found->allowEdit);
        EXPECT_TRUE(found->allowDelete);
    }
}

// Look-ups compare the whole text with letter case and change nothing in it beforehand: "its"
// finds share 2, "it's" does not, and a trailing blank or separator is enough to miss.
TEST_F(ShareStoreTest, SingleLookupsMatchExactly) {
    struct Case {
        const char* label;
        boost::shared_ptr<Fenwyk> found;
        int id; // 0: none
    } cases[] = {
        {"id 1", store.getShare(1), 1},
        {"id 0", store.getShare(0), 0},
        {"negative id", store.getShare(-1), 0},
        {"unknown id", store.getShare(99), 0},
        {"name", store.getShareByName("Photos"), 1},
        {"name in other case", store.getShareByName("photos"), 0},
        {"cleaned name", store.getShareByName("its"), 2},
        {"name before cleaning", store.getShareByName("it's"), 0},
        {"name with blank", store.getShareByName("Photos "), 0},
        {"location", store.getShareByLocation("/home/a/Music"), 3},
        {"location with quote", store.getShareByLocation("/home/a/it's"), 2},
        {"location with trailing separator", store.getShareByLocation("/home/a/Music/"), 0},
        {"location in other case", store.getShareByLocation("/home/a/music"), 0},
        {"piece of a location", store.getShareByLocation("/home/a"), 0},
    };
    // The look-ups have already run while the table above was being filled; the loop only
    // compares.
    for (const Case& c : cases) {
        if (c.id == 0) {
            EXPECT_FALSE(c.found) << c.label;
            continue;
        }
        ASSERT_TRUE(c.found) << c.label;
        EXPECT_EQ(c.id, c.found->shareId) << c.label;
    }
}

// The text is searched anywhere in the location by the rules of SQL LIKE, so "%" and "_" are
// wildcards and ASCII letter case is ignored. "music" finds /home/a/Music and /data/musical. A
// quote is plain data: the text with OR matches no location.
TEST_F(ShareStoreTest, LocationPiecesMatchLikeSQL) {
    struct Case {
        const char* text;
        std::vector<int> ids;
    } cases[] = {
        {"", {1, 2, 3, 4}},     {"music", {3, 4}},        {"_usic", {3, 4}},   {"home%Mus", {3}},
        {"it's", {2}},          {"/home/a/", {1, 2, 3}},  {"nothing", {}},     {"%", {1, 2, 3, 4}},
        {"' OR '1'='1", {}},
    };
    for (const Case& c : cases) {
        ShareList found;
        EXPECT_TRUE(store.getSharesForLocation(c.text, found)) << c.text;
        EXPECT_EQ(c.ids, idsOf(found)) << c.text;
    }

    ShareList list{store.getShare(4), store.getShare(1)};
    EXPECT_TRUE(store.getSharesForLocation("Music", list));
    // Nothing is merged: share 4 was in the list and matches as well, so it appears twice.
    EXPECT_EQ((std::vector<int>{4, 1, 3, 4}), idsOf(list)) << "records already there stay in front";
    // Finding nothing is a success that adds nothing.
    EXPECT_TRUE(store.getSharesForLocation("nothing", list));
    EXPECT_EQ(4u, list.size());
}

TEST_F(ShareStoreTest, ListIsNewestFirstAndHoldsEachSharesXML) {
    ASSERT_EQ(5, add("Five", "/data/five"));
    // Deleting 3 and 4 leaves a gap in the ids; the list has to step from 5 to 2.
    ASSERT_TRUE(store.deleteShare(3));
    ASSERT_TRUE(store.deleteShare(4));
    const std::string xml = store.getSharesXML();
    EXPECT_EQ((std::vector<std::string>{"5", "2", "1"}), allBetween(xml, "<shareid>", "</shareid>"));
    // The list is the shares' own XML joined inside one element, with nothing between the parts.
    EXPECT_EQ("<shares>" + store.getShare(5)->toXML(false) + store.getShare(2)->toXML(false) +
                  store.getShare(1)->toXML(false) + "</shares>",
              xml);
}

// A list this long is tested and written by several threads: it must still be each share's own
// XML, newest first, whatever the share's location is.
TEST_F(ShareStoreTest, ALongListIsEachSharesXMLInOrder) {
    // The blank and the ampersand put characters into the base URL that need care in a URL or in
    // XML.
    Nerova::API::ProfileManager::setSetting(Nerova::Util::PUBLIC_BASE_URL_SETTING, "http://host:8480/a b&c");
    // One transaction holds the inserts, which spares a commit for each of the 2600 rows.
    std::string sql = "BEGIN;";
    const int count = 2600;
    for (int i = 0; i < count; ++i) {
        // The remainders mix the kinds of location. For i = 21 it is a directory with a trailing
        // separator, for i = 4 a file, and for i = 5 nothing exists on disk.
        const std::string location = folder.file("s" + std::to_string(i) + (i % 7 == 0 ? "/" : ""));
        if (i % 3 == 0) Poco::File(location).createDirectories();
        if (i % 3 == 1) std::ofstream(location) << i;
        // Raw SQL goes round the cleaning in addShare, so names such as "S 5 <&>" reach the table
        // with their markup characters.
        sql += "INSERT INTO SHARE (SHARENAME, SHARELOCATION, VIEWMODE, VALIDITYPERIOD, SHARESIZELIMIT, VIEWSIZE, THUMBSIZE, "
               "ALLOWPUBLICACCESS) VALUES ('S " + std::to_string(i) + (i % 5 == 0 ? " <&>" : "") + "', '" + location +
               "', 'LIST', '', 0, 0, 1, " + std::to_string(i % 2) + ");";
    }
    exec(sql + "COMMIT;");
    // The fixture's shares come first, with ids from 1.
    const int last = std::stoi(scalar("SELECT MAX(SHAREID) FROM SHARE"));
    // With ids up to 2604 and 4 fixture shares whose names do not begin with "S ", the difference
    // is 2600. This makes sure that the ids run without a gap, which the loop below needs.
    ASSERT_EQ(count, last - std::stoi(scalar("SELECT COUNT(*) FROM SHARE WHERE SHARENAME NOT LIKE 'S %'")));
    const std::string xml = store.getSharesXML();
    std::string expected = "<shares>";
    // Each share is fetched by its id and rendered alone, which gives a reference that does not
    // depend on how the list divides its work.
    for (int id = last; id >= 1; --id) expected += store.getShare(id)->toXML(false);
    EXPECT_EQ(expected + "</shares>", xml);
}

// Long lists asked for at once share the helper threads: whichever gets none, or fewer, still
// gives the whole list.
TEST_F(ShareStoreTest, LongListsAtOnceAreEachWhole) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < 700; ++i) {
        const std::string location = folder.file("d" + std::to_string(i));
        if (i % 2 == 0) Poco::File(location).createDirectories();
        sql += "INSERT INTO SHARE (SHARENAME, SHARELOCATION, VIEWMODE, VALIDITYPERIOD, SHARESIZELIMIT, VIEWSIZE, THUMBSIZE, "
               "ALLOWPUBLICACCESS) VALUES ('D " + std::to_string(i) + "', '" + location + "', 'GALLERY', '', 0, 0, 1, " +
               std::to_string(i % 3 == 0) + ");";
    }
    exec(sql + "COMMIT;");
    std::string expected = "<shares>";
    // The 4 fixture shares and the 700 new ones give the ids 1 to 704. The text is built before
    // the threads start, which then only read it.
    for (int id = 704; id >= 1; --id) expected += store.getShare(id)->toXML(false);
    expected += "</shares>";
    // The slots exist before the threads start and each thread writes only its own, so no lock is
    // needed.
    std::vector<std::string> lists(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < lists.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                const std::string xml = store.getSharesXML();
                // Keeps the first list and after that only one that differs from the expected
                // text. A wrong list from round 2 is thus not covered by a right one from round 3,
                // and the check after the join still sees it.
                if (lists[t].empty() || xml != expected) lists[t] = xml;
            }
        });
    for (std::thread& thread : threads) thread.join();
    // Compared after the join, when no thread writes to the slots any more.
    for (const std::string& xml : lists) EXPECT_EQ(expected, xml);
}

// Works without the fixture, which would put four shares into the table. The store is declared
// after the folder and is therefore destroyed before it.
TEST(ShareListTest, EmptyTableGivesAnEmptyList) {
    TestSupport::TempDir folder;
    FenwykDB store;
    ASSERT_TRUE(store.openDB(folder.file("fenwyk.db"), ""));
    EXPECT_EQ("<shares></shares>", store.getSharesXML());
}

// A duplicate is judged by the cleaned name and by the exact location; one match is enough to
// refuse. The cases build on each other, so the last one is tried with the near misses already
// stored.
TEST_F(ShareStoreTest, AdditionRefusesDuplicateNamesAndLocations) {
    struct Case {
        const char* name;
        const char* location;
        bool stored;
    } cases[] = {
        {"Photos", "/new/1", false},          // same name
        {"Pho/tos", "/new/2", false},         // cleans to a stored name
        {"Ph<o>to's", "/new/3", false},       // so does this
        {"photos", "/new/4", true},           // names compare with case
        {"Other", "/home/a/Photos", false},   // same location
        {"Other2", "/home/a/Photos/", true},  // a trailing separator makes another location
        {"Other3", "/home/a/photos", true},   // so does letter case
        {"Other4", "/home/a/Photos", false},  // still refused after the others
    };
    LogCapture log("Fenwyk");
    for (const Case& c : cases) {
        // Read again for each case, because the accepted shares raise the count.
        const std::string before = scalar("SELECT COUNT(*) FROM SHARE;");
        Fenwyk share(c.name, c.location, "LIST", "", 0, 0, 1, 0);
        EXPECT_EQ(c.stored, store.addShare(share)) << c.name;
        if (c.stored) {
            EXPECT_EQ(std::to_string(share.shareId), scalar("SELECT MAX(SHAREID) FROM SHARE;")) << c.name;
        } else {
            // A refusal leaves the record without an id and the table without a new row.
            EXPECT_EQ(0, share.shareId) << c.name;
            EXPECT_EQ(before, scalar("SELECT COUNT(*) FROM SHARE;")) << c.name;
        }
    }
    EXPECT_TRUE(log.lines().empty()) << "refusals are not logged: " << log.all();
}

// This cleaning keeps blanks, unlike getValidShareName: "Holiday <2009>: it's" is stored as
// "Holiday 2009 its". The location goes in unchanged, with its quotes and percent signs, and the
// caller's record keeps the name it had.
TEST_F(ShareStoreTest, AdditionStoresTheCleanedNameAndLeavesTheRecordsName) {
    const std::string location = "/data/100% it's \"%q\" %s";
    Fenwyk share("Holiday <2009>: it's", location, "MUSIC", "", 7, 0, 2, 0);
    ASSERT_TRUE(store.addShare(share));
    EXPECT_EQ(5, share.shareId);
    EXPECT_EQ("Holiday <2009>: it's", share.shareName);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"Holiday 2009 its", location, "MUSIC", "7"}}),
              rows("SELECT SHARENAME, SHARELOCATION, VIEWMODE, SHARESIZELIMIT FROM SHARE WHERE SHAREID=5;"));
    EXPECT_FALSE(store.getShareByName("Holiday <2009>: it's")) << "look-ups take the name as passed";
    EXPECT_TRUE(store.getShareByName("Holiday 2009 its"));
    EXPECT_TRUE(store.getShareByLocation(location));
}

// The check for duplicates leaves out the share's own row, but it also runs for an id that has no
// row: 99 is refused with a taken name and answered with true with a free one, though nothing is
// stored.
TEST_F(ShareStoreTest, RewriteChangesTheRowUnlessItWouldMakeADuplicate) {
    // A copy of the whole table, so that a change to any column or row by a refused rewrite is
    // noticed.
    const auto unchanged = rows("SELECT * FROM SHARE ORDER BY SHAREID;");
    struct Case {
        const char* label;
        int id;
        const char* name;
        const char* location;
    } refused[] = {
        {"name of another share", 1, "Music", "/home/a/Photos"},
        {"name that cleans to another's", 1, "Mu/sic", "/home/a/Photos"},
        {"location of another share", 1, "Photos", "/home/a/Music"},
        {"unknown id with a taken name", 99, "Photos", "/nowhere"},
    };
    for (const Case& c : refused) {
        Fenwyk share(c.id, c.name, c.location, "GALLERY", "", 0, 0, 1, 0);
        EXPECT_FALSE(store.updateShare(share)) << c.label;
        EXPECT_EQ(unchanged, rows("SELECT * FROM SHARE ORDER BY SHAREID;")) << c.label;
    }

    Fenwyk unknown(99, "Fresh", "/fresh", "LIST", "", 0, 0, 1, 0);
    EXPECT_TRUE(store.updateShare(unknown)) << "an id without a row answers true";
    EXPECT_EQ(unchanged, rows("SELECT * FROM SHARE ORDER BY SHAREID;"));

    // Keeps the name and the location while the other columns change, which would fail if the
    // share were counted as its own duplicate.
    Fenwyk own(1, "Photos", "/home/a/Photos", "GALLERY", "2031-01-01 00:00:00", 6000000000LL, 1, 2, 1);
    EXPECT_TRUE(store.updateShare(own)) << "its own name and location are no duplicates";
    // The name is cleaned on a rewrite as well: "Mu<si>c 2" is stored as "Music 2", and the record
    // again keeps its own text.
    Fenwyk renamed(3, "Mu<si>c 2", "/home/a/Music2", "MUSIC", "", 0, 0, 0, 0);
    EXPECT_TRUE(store.updateShare(renamed));
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"1", "Photos", "/home/a/Photos", "GALLERY", "2031-01-01 00:00:00", "6000000000", "1", "2", "1"},
                  {"3", "Music 2", "/home/a/Music2", "MUSIC", "", "0", "0", "0", "0"}}),
              rows("SELECT SHAREID, SHARENAME, SHARELOCATION, VIEWMODE, VALIDITYPERIOD, SHARESIZELIMIT, VIEWSIZE, "
                   "THUMBSIZE, ALLOWPUBLICACCESS FROM SHARE WHERE SHAREID IN (1, 3) ORDER BY SHAREID;"));
    EXPECT_EQ("Mu<si>c 2", renamed.shareName);
}

// The guest ids 10 and 11 belong to no guest added here; the permission rows are stored without
// one.
TEST_F(ShareStoreTest, DeletionRemovesTheShareWithItsPermissions) {
    ASSERT_TRUE(store.addUserToShare(1, 10, 1));
    ASSERT_TRUE(store.addUserToShare(1, 11, 0));
    ASSERT_TRUE(store.addUserToShare(2, 10, 0));
    ASSERT_TRUE(store.deleteShare(1));
    EXPECT_FALSE(store.getShare(1));
    // Only the row of share 2 is left: guest 10 loses share 1 but keeps the other.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"2", "10"}}), rows("SELECT SHAREID, USERID FROM PERMISSION;"));
    EXPECT_TRUE(store.deleteShare(99)) << "an id without a row";
    EXPECT_EQ("3", scalar("SELECT COUNT(*) FROM SHARE;"));
}

// A deletion touches two tables and must happen whole or not at all. The triggers make one of the
// two statements fail. In the second case the permissions have already been removed when the
// share's deletion fails, so they must be brought back by a rollback.
TEST_F(ShareStoreTest, FailedDeletionKeepsBothShareAndPermissions) {
    ASSERT_TRUE(store.addUserToShare(2, 10, 1));
    ASSERT_TRUE(store.addUserToShare(2, 11, 0));
    const auto permissions = rows("SELECT * FROM PERMISSION ORDER BY ID;");
    struct Case {
        const char* label;
        const char* trigger;
    } cases[] = {
        {"permissions cannot be removed",
         "CREATE TRIGGER KEEP BEFORE DELETE ON PERMISSION BEGIN SELECT RAISE(ABORT, 'kept'); END;"},
        {"share cannot be removed after its permissions",
         "CREATE TRIGGER KEEP BEFORE DELETE ON SHARE BEGIN SELECT RAISE(ABORT, 'kept'); END;"},
    };
    for (const Case& c : cases) {
        exec(c.trigger);
        LogCapture log("Fenwyk");
        EXPECT_FALSE(store.deleteShare(2)) << c.label;
        // The trigger's own text in the log shows that the planned failure occurred, not another
        // one.
        EXPECT_TRUE(log.has("kept")) << c.label << ": " << log.all();
        EXPECT_TRUE(store.getShare(2)) << c.label;
        EXPECT_EQ(permissions, rows("SELECT * FROM PERMISSION ORDER BY ID;")) << c.label;
        // Both triggers have the same name, so the first must go before the second can be made;
        // the final deletion needs them gone as well.
        exec("DROP TRIGGER KEEP;");
    }
    // A transaction left open would make this fail.
    EXPECT_TRUE(store.deleteShare(2));
    EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM PERMISSION;"));
}

// The name must equal the stored, cleaned one, with letter case: "Dropbox" gives 10, "Drop<box>"
// gives 0. The answer 0 stands both for a stored limit of 0 and for a name that no share has.
TEST_F(ShareStoreTest, SizeLimitOfTheShareWithThatStoredName) {
    Fenwyk limited("Up load", "/data/upload", "LIST", "", 5000000000LL, 0, 1, 0);
    ASSERT_TRUE(store.addShare(limited));
    Fenwyk cleaned("Drop<box>", "/data/dropbox", "LIST", "", 10, 0, 1, 0);
    ASSERT_TRUE(store.addShare(cleaned));
    struct Case {
        const char* name;
        long long limit;
    } cases[] = {{"Up load", 5000000000LL}, {"Photos", 0}, {"nobody", 0}, {"up load", 0},
                 {"Dropbox", 10},           {"Drop<box>", 0}};
    for (const Case& c : cases) EXPECT_EQ(c.limit, store.getShareSizeLimit(c.name)) << c.name;
}

TEST_F(ShareStoreTest, DatabaseErrorsGiveTheFailureAnswers) {
    exec("DROP TABLE SHARE;");
    exec("DROP TABLE PERMISSION;");
    LogCapture log("Fenwyk");
    Fenwyk share("New", "/new", "LIST", "", 0, 0, 1, 0);
    Fenwyk stored(1, "Photos", "/home/a/Photos", "LIST", "", 0, 0, 1, 0);
    ShareList list;
    EXPECT_FALSE(store.getShare(1));
    EXPECT_FALSE(store.getShareByName("Photos"));
    EXPECT_FALSE(store.getShareByLocation("/home/a/Photos"));
    EXPECT_FALSE(store.getSharesForLocation("", list));
    // The failed search has added nothing to the caller's list.
    EXPECT_TRUE(list.empty());
    EXPECT_EQ("<shares></shares>", store.getSharesXML());
    EXPECT_FALSE(store.addShare(share));
    EXPECT_EQ(0, share.shareId);
    EXPECT_FALSE(store.updateShare(stored));
    EXPECT_FALSE(store.deleteShare(1));
    EXPECT_EQ(0, store.getShareSizeLimit("Photos"));
    // Nine calls, one error each; deleteShare uses two tables but logs only its first failure.
    EXPECT_EQ(9u, log.texts(Poco::Message::PRIO_ERROR).size()) << log.all();
    EXPECT_TRUE(log.has("no such table: SHARE")) << log.all();
}

// SQLite works out a column when it reaches the row. A view under the table's name can therefore
// deliver good rows and fail at a chosen one, where json() is given malformed text.
TEST_F(ShareStoreTest, ErrorInTheMiddleOfAListKeepsTheRowsReadBefore) {
    // Reading the location of share 2 fails half-way through the scan.
    exec("ALTER TABLE SHARE RENAME TO SHARE_DATA;");
    exec("CREATE VIEW SHARE AS SELECT SHAREID, SHARENAME, CASE WHEN SHAREID=2 THEN json('{') ELSE SHARELOCATION END "
         "AS SHARELOCATION, VIEWMODE, VALIDITYPERIOD, SHARESIZELIMIT, VIEWSIZE, THUMBSIZE, ALLOWPUBLICACCESS "
         "FROM SHARE_DATA;");
    LogCapture log("Fenwyk");
    const std::string xml = store.getSharesXML();
    // The list runs from id 4 downwards, so 4 and 3 are read before share 2 fails, and share 1 is
    // not reached.
    EXPECT_EQ((std::vector<std::string>{"4", "3"}), allBetween(xml, "<shareid>", "</shareid>"));
    // The closing tag has 9 characters and must follow the error too, so that the shortened list
    // is still well formed.
    EXPECT_EQ("</shares>", xml.substr(xml.size() - 9));

    ShareList list;
    // This search runs upwards, so only share 1 comes before the failure. The result is false, yet
    // the row already read stays in the list: a caller must not take false to mean an empty list.
    EXPECT_FALSE(store.getSharesForLocation("", list));
    EXPECT_EQ(std::vector<int>{1}, idsOf(list));
    EXPECT_EQ(2u, log.texts(Poco::Message::PRIO_ERROR).size()) << log.all();
}

// The store is used without openDB. Calls must give the same answers as after a database error
// instead of crashing: false, null, 0 or an XML frame without entries, with out parameters left
// alone.
TEST(ShareStoreWithoutDatabaseTest, GivesTheFailureAnswers) {
    FenwykDB store;
    Fenwyk share("New", "/new", "LIST", "", 0, 0, 1, 0);
    ShareList list;
    EXPECT_FALSE(store.getShare(1));
    EXPECT_FALSE(store.getShareByName("x"));
    EXPECT_FALSE(store.getShareByLocation("/x"));
    EXPECT_FALSE(store.getSharesForLocation("", list));
    EXPECT_EQ("<shares></shares>", store.getSharesXML());
    EXPECT_FALSE(store.addShare(share));
    EXPECT_FALSE(store.updateShare(share));
    EXPECT_FALSE(store.deleteShare(1));
    EXPECT_EQ(0, store.getShareSizeLimit("x"));
    std::string name = "kept";
    EXPECT_FALSE(store.uniqueShareName("/data/x", name));
    EXPECT_EQ("kept", name);
    EXPECT_FALSE(store.isLocationSharedPublic("/data/x"));
    int id = 5;
    EXPECT_FALSE(store.checkCredentials(1, 1));
    EXPECT_FALSE(store.checkCredentials(1, "a:b", id));
    EXPECT_EQ(5, id);
    std::vector<int> ids;
    EXPECT_FALSE(store.addUserToShare(1, 1, 0));
    EXPECT_FALSE(store.deleteUserFromShare(1, 1));
    EXPECT_FALSE(store.deleteUsersForShare(1));
    EXPECT_FALSE(store.deleteSharesForUser(1));
    EXPECT_FALSE(store.getSharesForUser(1, ids));
    EXPECT_FALSE(store.setUserAccessForShare(1, 1, true));
    EXPECT_FALSE(store.hasWriteAccessForShare(1, 1));
    // Access without a database reads as write mode 0, the same answer as for a guest without a
    // row.
    EXPECT_EQ("<user><access><writemode>0</writemode></access></user>", store.getUserAccessForShare(1, 1));
    EXPECT_EQ("<users></users>", store.getUsersForShareXML(1));
    EXPECT_EQ("<users></users>", store.getAddUsersForShareXML(1));
    Nerova::Fenwyk::FenwykHistory entry(1, "/x", 1, "2020-01-01 00:00:00", 1, "u");
    EXPECT_FALSE(store.addHistory(entry));
    EXPECT_FALSE(store.clearHistory());
    EXPECT_EQ("<histories></histories>", store.getHistoryXML(0, 10, -1, ""));
}

} // namespace
