/*
 * Tests how users of an earlier version are read and moved to new ids. The fixture lets a store
 * create the file, adds a legacy USER table with three users and their rows, and reopens it so
 * that the store notices the table. updateUserIdsFromCore then rewrites the ids in PERMISSION and
 * HISTORY and removes the moved users as one unit, and dropUserTable removes what is left and
 * compacts the file. Results are read through separate raw connections.
 */
#include "support/LogCapture.h"
#include "support/RawDB.h"
#include "support/TempDir.h"

#include "pluginfenwyk/store/FenwykDB.h"
#include "pluginfenwyk/store/FenwykUser.h"

#include <gtest/gtest.h>

namespace {

using Nerova::Fenwyk::FenwykDB;
using Nerova::Fenwyk::FenwykUser;
using TestSupport::LogCapture;
using TestSupport::RawDB;
using TestSupport::TempDir;

using Rows = std::vector<std::vector<std::string>>;

// A store file that still has legacy users, with their permissions and history.
class LegacyUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // This store only creates the current tables. Its scope ends before the raw connection
            // changes the file.
            FenwykDB fresh;
            ASSERT_TRUE(fresh.openDB(path, ""));
        }
        RawDB raw(path);
        // The table as earlier versions made it; the store makes none of its own.
        raw.exec("CREATE TABLE USER (USERID INTEGER primary key AUTOINCREMENT, USERNAME TEXT, USERPASSWORD TEXT);");
        // The ids follow neither the names nor the order of insertion, so a list sorted by either
        // of those would differ from one sorted by name.
        raw.exec("INSERT INTO USER (USERID, USERNAME, USERPASSWORD) VALUES (1, 'carol', 'pw-carol'), "
                 "(7, 'alice', 'pw-alice'), (3, 'bob', 'pw-bob');");
        // Carol, id 1, has two permissions, so a rewrite has to reach more than one row per user.
        raw.exec("INSERT INTO PERMISSION (SHAREID, USERID, WRITEMODE) VALUES (10, 1, 1), (11, 7, 0), (12, 3, 0), (13, 1, 0);");
        raw.exec("INSERT INTO HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME, ISUPLOAD) VALUES "
                 "(10, '/a', '2010-03-07 18:05:09', 1, 1, 'carol', 0), (11, '/b', '2010-03-07 18:05:10', 2, 7, 'alice', 1);");
        // Must come after the USER table is made, since opening is when the store looks for it and
        // sets hasLegacyUserTable.
        ASSERT_TRUE(store.openDB(path, ""));
        ASSERT_TRUE(store.hasLegacyUserTable);
    }

    // typeof puts the storage class beside each id, so a rewrite that stored something other than
    // an integer would show.
    Rows permissions() { return RawDB(path).rows("SELECT SHAREID, USERID, typeof(USERID) FROM PERMISSION ORDER BY ID;"); }
    Rows history() { return RawDB(path).rows("SELECT SHAREID, USERID, typeof(USERID) FROM HISTORY ORDER BY HISTORYID;"); }

    void exec(const std::string& sql) { RawDB(path).exec(sql); }

    TempDir dir;
    const std::string path = dir.file("fenwyk.db");
    FenwykDB store;
};

TEST_F(LegacyUserTest, UsersComeSortedByNameAfterWhatTheListHeld) {
    // Zed would sort last, so finding it first shows that the call appends to the list and sorts
    // only what it adds.
    std::vector<boost::shared_ptr<FenwykUser>> users{boost::shared_ptr<FenwykUser>(new FenwykUser(99, "zed", "z"))};
    store.userCollectionGet(users);
    ASSERT_EQ(4u, users.size());
    std::vector<std::string> seen;
    for (const auto& user : users)
        seen.push_back(std::to_string(user->userId) + ":" + user->userName + ":" + user->userPassword);
    EXPECT_EQ((std::vector<std::string>{"99:zed:z", "7:alice:pw-alice", "3:bob:pw-bob", "1:carol:pw-carol"}), seen);
}

TEST_F(LegacyUserTest, AllIdsAreRewrittenAtOnceSoNoneCanChain) {
    // carol's new id is alice's old one, and alice's new id is bob's old one.
    EXPECT_TRUE(store.updateUserIdsFromCore({{1, 7}, {7, 3}, {3, 20}}));
    // Applied one after the other, the pairs would carry share 10 from 1 to 7, then to 3 and
    // finally to 20. The expected 7 means that each row is rewritten once, from its old id.
    EXPECT_EQ((Rows{{"10", "7", "integer"}, {"11", "3", "integer"}, {"12", "20", "integer"}, {"13", "7", "integer"}}),
              permissions());
    EXPECT_EQ((Rows{{"10", "7", "integer"}, {"11", "3", "integer"}}), history());
    // The moved users leave the table in the same step, so that a later start cannot move them
    // again, and the empty table goes with them.
    EXPECT_EQ(0u, RawDB(path).tables().count("USER"));
}

TEST_F(LegacyUserTest, SamePairRewritesToTheSameValues) {
    // A new id equal to the old one is valid, and the row must not be mistaken for one whose user
    // is gone.
    EXPECT_TRUE(store.updateUserIdsFromCore({{1, 1}, {7, 7}, {3, 3}}));
    EXPECT_EQ((Rows{{"10", "1", "integer"}, {"11", "7", "integer"}, {"12", "3", "integer"}, {"13", "1", "integer"}}),
              permissions());
}

TEST_F(LegacyUserTest, PairsWithoutTwoPositiveIdsChangeNothing) {
    const Rows before = permissions();
    // In each pair at least one id is zero or negative. Such pairs are skipped and the call still
    // succeeds, so the users stay for a later attempt.
    EXPECT_TRUE(store.updateUserIdsFromCore({{0, 5}, {3, 0}, {-1, 4}, {7, -2}}));
    EXPECT_EQ(before, permissions());
    EXPECT_EQ("3", RawDB(path).scalar("SELECT COUNT(*) FROM USER;"));
}

TEST_F(LegacyUserTest, FailedRewriteChangesNothing) {
    // Blocks the HISTORY half of the rewrite, so the unchanged permissions below show that both
    // tables are changed in one transaction.
    RawDB(path).exec("CREATE TRIGGER NO_HISTORY_CHANGE BEFORE UPDATE ON HISTORY BEGIN SELECT RAISE(ABORT, 'history is read-only'); END;");
    const Rows before = permissions();
    LogCapture log("Fenwyk");
    EXPECT_FALSE(store.updateUserIdsFromCore({{1, 7}, {7, 3}, {3, 20}}));
    EXPECT_EQ(before, permissions());
    EXPECT_EQ("3", RawDB(path).scalar("SELECT COUNT(*) FROM USER;"));
    EXPECT_TRUE(log.has("history is read-only"));
    // The connection is usable afterwards: no transaction was left open.
    EXPECT_TRUE(store.setConfigValue("k", "n", "v"));
}

TEST_F(LegacyUserTest, DropRemovesTheTableAndCompactsTheFile) {
    // 200 users with 4000 hex characters each add about 800 KB, so the table clearly dominates the
    // file's size.
    RawDB(path).exec("WITH RECURSIVE N(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM N WHERE X < 200) "
                     "INSERT INTO USER (USERNAME, USERPASSWORD) SELECT 'filler' || X, hex(randomblob(2000)) FROM N;");
    const long long pagesBefore = std::stoll(RawDB(path).scalar("PRAGMA page_count;"));
    store.dropUserTable();
    RawDB raw(path);
    EXPECT_EQ(0u, raw.tables().count("USER"));
    // Dropping a table alone moves its pages to the free list and leaves the file as large as
    // before. An empty free list and less than half the pages show that the file was rebuilt.
    EXPECT_EQ("0", raw.scalar("PRAGMA freelist_count;"));
    EXPECT_LT(std::stoll(raw.scalar("PRAGMA page_count;")), pagesBefore / 2);
    // The flag keeps what openDB found and is not reset by the drop, so it cannot be used to ask
    // whether the table still exists.
    EXPECT_TRUE(store.hasLegacyUserTable);
}

TEST_F(LegacyUserTest, DropAfterTheRewriteTookTheTableStillCompacts) {
    // The dropped table leaves free pages in the file, which gives the later compaction something
    // to remove.
    RawDB(path).exec("CREATE TABLE JUNK (DATA BLOB); INSERT INTO JUNK VALUES (zeroblob(200000)); DROP TABLE JUNK;");
    ASSERT_TRUE(store.updateUserIdsFromCore({{1, 7}, {7, 3}, {3, 20}}));
    ASSERT_EQ(0u, RawDB(path).tables().count("USER"));
    // The rewrite removes the USER table but does not compact, so free pages remain for
    // dropUserTable.
    ASSERT_NE("0", RawDB(path).scalar("PRAGMA freelist_count;"));
    LogCapture log("Fenwyk");
    store.dropUserTable();
    // A table that is already gone is no error for the drop, so nothing may be logged.
    EXPECT_TRUE(log.lines().empty()) << log.all();
    EXPECT_EQ("0", RawDB(path).scalar("PRAGMA freelist_count;"));
}

TEST_F(LegacyUserTest, RowsWhoseUserIsGoneLoseTheirIdInTheSameStep) {
    // Users 5 and 9 were removed by the earlier version, their rows were not.
    exec("INSERT INTO PERMISSION (SHAREID, USERID, WRITEMODE) VALUES (14, 5, 1), (15, 9, 0), (16, 0, 0);");
    exec("INSERT INTO HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME, ISUPLOAD) VALUES "
         "(14, '/c', '2010-03-07 18:05:11', 3, 5, 'erin', 0), (16, '/d', '2010-03-07 18:05:12', 4, 0, 'Anonymous', 0);");
    LogCapture log("Fenwyk");
    // The new ids 5 and 9 equal those of the removed users. If the old rows kept their ids, carol
    // and alice would gain the permissions for shares 14 and 15.
    ASSERT_TRUE(store.updateUserIdsFromCore({{1, 5}, {7, 9}, {3, 20}}));
    EXPECT_EQ((Rows{{"10", "5", "integer"}, {"11", "9", "integer"}, {"12", "20", "integer"}, {"13", "5", "integer"}}),
              permissions())
        << "only the rewritten rows stay: the others would now admit guests 5 and 9";
    // Erin's entry goes from 5 to 0, since history is kept for the record while permissions are
    // deleted. The anonymous entry had 0 already and stays.
    EXPECT_EQ((Rows{{"10", "5", "integer"}, {"11", "9", "integer"}, {"14", "0", "integer"}, {"16", "0", "integer"}}),
              history());
    EXPECT_EQ((Rows{{"carol"}, {"alice"}, {"erin"}, {"Anonymous"}}),
              RawDB(path).rows("SELECT USERNAME FROM HISTORY ORDER BY HISTORYID;"));
    // Counts the permissions of shares 14, 15 and 16, and erin's entry alone: the anonymous one
    // did not change.
    EXPECT_EQ(std::vector<std::string>{"Dropped 3 permission(s) of old user ids without a user; 1 history entry keeps "
                                       "the user name without an id"},
              log.texts(Poco::Message::PRIO_WARNING));
}

TEST_F(LegacyUserTest, AFailedRewriteKeepsTheRowsWithoutAUserToo) {
    exec("INSERT INTO PERMISSION (SHAREID, USERID, WRITEMODE) VALUES (14, 5, 1);");
    // The failing HISTORY update must also bring back the permission of the missing user 5, so its
    // deletion belongs to the same transaction as the rewrite.
    exec("CREATE TRIGGER NO_HISTORY_CHANGE BEFORE UPDATE ON HISTORY BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
    const Rows before = permissions();
    EXPECT_FALSE(store.updateUserIdsFromCore({{1, 5}}));
    EXPECT_EQ(before, permissions());
}

TEST(LegacyUserStoreTest, WithoutConnectionNothingHappens) {
    FenwykDB closed;
    // The list starts with one user, so the later count shows that it is neither cleared nor
    // extended.
    std::vector<boost::shared_ptr<FenwykUser>> users{boost::shared_ptr<FenwykUser>(new FenwykUser())};
    closed.userCollectionGet(users);
    EXPECT_EQ(1u, users.size());
    EXPECT_FALSE(closed.updateUserIdsFromCore({{1, 2}}));
    // Returns nothing to check; the test passes if the call comes back without using the missing
    // connection.
    closed.dropUserTable();
}

} // namespace
