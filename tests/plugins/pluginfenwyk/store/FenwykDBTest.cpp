/*
 * Tests how FenwykDB creates, upgrades and versions its SQLite file. Most tests prepare a file
 * through a raw connection, let openDB create the tables or run the upgrade steps, and then
 * compare the log and the file's tables, columns and rows with what is expected. Raw connections
 * that alter the file beforehand are closed before the store opens it. The rest cover writing the
 * version row, erasing deleted passwords and the answers of a store without a connection.
 */
#include "support/LogCapture.h"
#include "support/RawDB.h"
#include "support/TempDir.h"

#include "pluginfenwyk/store/FenwykDB.h"

#include "morvath/data/wxSQLite3Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

using Nerova::Fenwyk::FenwykDB;
using TestSupport::LogCapture;
using TestSupport::RawDB;
using TestSupport::TempDir;

// What the store makes; an earlier version's file also has its USER table.
const std::set<std::string> FIVE_TABLES = {"SHARE", "PERMISSION", "HISTORY", "PLUGIN_CONFIG", "VERSION"};
const std::set<std::string> OLD_FILE_TABLES = {"SHARE", "PERMISSION", "USER", "HISTORY", "PLUGIN_CONFIG", "VERSION"};

// Gives tests the store's own connection.
class OpenStore : public FenwykDB {
public:
    // Dereferences the pointer, so it may be called only while connected() is true.
    wxSQLite3Database& connection() { return *m_db; }
    bool connected() const { return m_db != nullptr; }
};

// Describes the old file to write. The defaults give a plain version 1 file, so OldFile{} is
// version 1 and OldFile{5} changes the version alone.
struct OldFile {
    int version = 1;
    bool thumbSizeAlready = false; // a version-3 file that somehow has THUMBSIZE already
    // Leaves the VERSION table without a row, so the file does not tell its version.
    bool emptyVersion = false;
};

// Writes a share database as an earlier version of the plug-in left it, with rows in every
// table, a legacy USER table and the two old cache tables.
void writeOldFile(const std::string& path, const OldFile& old) {
    RawDB db(path);
    std::string share = "CREATE TABLE SHARE (SHAREID INTEGER primary key AUTOINCREMENT, SHARENAME TEXT, "
                        "SHARELOCATION TEXT, VALIDITYPERIOD TEXT, VIEWMODE TEXT";
    // Each column appears from the version that introduced it: SHARESIZELIMIT from 3, THUMBSIZE
    // and VIEWSIZE from 4, ALLOWPUBLICACCESS from 5. A version 3 file thus lacks the last three
    // unless thumbSizeAlready is set.
    if (old.version >= 3) share += ", SHARESIZELIMIT INTEGER DEFAULT 0";
    if (old.version >= 4 || old.thumbSizeAlready) share += ", THUMBSIZE INTEGER DEFAULT 1";
    if (old.version >= 4) share += ", VIEWSIZE INTEGER DEFAULT 0";
    if (old.version >= 5) share += ", ALLOWPUBLICACCESS INTEGER DEFAULT 0";
    db.exec(share + ");");
    // WRITEMODE here and ISUPLOAD in HISTORY belong to version 2, which is why one upgrade step
    // has to alter two tables. The std::string wrapper is needed because two character pointers
    // cannot be added.
    db.exec(std::string("CREATE TABLE PERMISSION (ID INTEGER PRIMARY KEY AUTOINCREMENT, SHAREID INTEGER, USERID INTEGER") +
            (old.version >= 2 ? ", WRITEMODE INTEGER DEFAULT 0" : "") + ");");
    db.exec(std::string("CREATE TABLE HISTORY (HISTORYID INTEGER primary key AUTOINCREMENT, SHAREID INTEGER, "
                        "SHARELOCATION TEXT, DATE TEXT, FILESIZE INTEGER, USERID INTEGER, USERNAME TEXT") +
            (old.version >= 2 ? ", ISUPLOAD INTEGER DEFAULT 0" : "") + ");");
    db.exec("CREATE TABLE USER (USERID INTEGER primary key AUTOINCREMENT, USERNAME TEXT, USERPASSWORD TEXT);");
    db.exec("CREATE TABLE PLUGIN_CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, PRIMARY KEY(KEY, NAME));");
    db.exec("CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);");
    db.exec("CREATE TABLE THUMBNAILCACHE (ID INTEGER PRIMARY KEY, PATH TEXT, DATA BLOB);");
    db.exec("CREATE TABLE VIEWIMAGECACHE (ID INTEGER PRIMARY KEY, PATH TEXT, DATA BLOB);");

    db.exec("INSERT INTO SHARE (SHARENAME, SHARELOCATION, VALIDITYPERIOD, VIEWMODE) VALUES "
            "('Photos', '/home/a/Photos', '', 'GALLERY'), ('it''s', '/home/a/it''s', '2030-01-02 03:04:05', 'LIST'), "
            "('Music', '/home/a/Music', '', 'MUSIC');");
    // 2 differs from the column default of 1, so an upgrade that reset or recreated the column
    // would show.
    if (old.thumbSizeAlready) db.exec("UPDATE SHARE SET THUMBSIZE=2;");
    db.exec("INSERT INTO PERMISSION (SHAREID, USERID) VALUES (1, 1), (2, 2);");
    // The second size does not fit in 32 bits, so a narrowing during the upgrade would be noticed.
    db.exec("INSERT INTO HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME) VALUES "
            "(1, '/home/a/Photos/x.jpg', '2010-03-07 18:05:09', 12345, 1, 'anna'), "
            "(2, '/home/a/it''s/y.txt', '2010-03-08 09:00:00', 6000000000, 2, 'bob');");
    // The first password is the text that DeletedLegacyPasswordsDoNotLingerInTheFile later
    // searches for in the raw bytes.
    db.exec("INSERT INTO USER (USERNAME, USERPASSWORD) VALUES ('anna', 'hunter2-anna-secret'), ('bob', 'pw-bob');");
    db.exec("INSERT INTO PLUGIN_CONFIG VALUES ('fenwyk', 'showgs', '0');");
    db.exec("INSERT INTO THUMBNAILCACHE (PATH, DATA) VALUES ('/home/a/Photos/x.jpg', zeroblob(20000));");
    db.exec("INSERT INTO VIEWIMAGECACHE (PATH, DATA) VALUES ('/home/a/Photos/x.jpg', zeroblob(20000));");
    if (!old.emptyVersion) db.exec("INSERT INTO VERSION VALUES (" + std::to_string(old.version) + ", 'OK', '');");
}

// Returns the whole table, not one row, so that a leftover or duplicate version row makes a
// comparison fail.
std::vector<std::vector<std::string>> versionRows(const std::string& path) {
    return RawDB(path).rows("SELECT VERSIONID, STATUS, NOTES FROM VERSION;");
}

// A set ignores column order. ALTER TABLE appends new columns at the end, so an upgraded table may
// order them differently from a newly created one.
std::set<std::string> columnSet(RawDB& db, const std::string& table) {
    auto columns = db.columns(table);
    return std::set<std::string>(columns.begin(), columns.end());
}

TEST(FenwykDBTest, NewFileGetsTheTablesAtVersionFiveAndNoUserTable) {
    TempDir folder;
    const std::string path = folder.file("fenwyk.db");
    LogCapture log("Fenwyk");
    FenwykDB store;
    ASSERT_TRUE(store.openDB(path, ""));
    EXPECT_FALSE(store.hasLegacyUserTable);
    // The list is compared as a whole: a single message means that no upgrade step ran, because a
    // new file starts at version 5.
    EXPECT_EQ(std::vector<std::string>{"Fenwyk DB Version is at 5"}, log.texts(Poco::Message::PRIO_INFORMATION));
    EXPECT_TRUE(log.texts(Poco::Message::PRIO_ERROR).empty()) << log.all();

    RawDB raw(path);
    EXPECT_EQ(FIVE_TABLES, raw.tables());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"5", "OK", ""}}), versionRows(path));
    // The placeholder texts show that both arguments are overwritten, the notes even with an empty
    // text.
    std::string status = "x", notes = "y";
    EXPECT_EQ(5, store.getVersionInfo(status, notes));
    EXPECT_EQ("OK", status);
    EXPECT_EQ("", notes);
}

TEST(FenwykDBTest, ReopeningChangesNothingAndFindsNoUserTable) {
    TempDir folder;
    const std::string path = folder.file("fenwyk.db");
    {
        // The inner scope destroys the first store before the second one opens the same file.
        FenwykDB first;
        ASSERT_TRUE(first.openDB(path, ""));
    }
    LogCapture log("Fenwyk");
    FenwykDB second;
    ASSERT_TRUE(second.openDB(path, ""));
    EXPECT_FALSE(second.hasLegacyUserTable);
    EXPECT_EQ(FIVE_TABLES, RawDB(path).tables());
    EXPECT_EQ(std::vector<std::string>{"Fenwyk DB Version is at 5"}, log.texts(Poco::Message::PRIO_INFORMATION));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"5", "OK", ""}}), versionRows(path));
}

// One starting file for the upgrade test. The last field tells whether the step to version 4 is
// expected to run into a column that is already there and log it.
struct UpgradeCase {
    const char* label;
    OldFile old;
    bool stepFourReportsExistingColumn;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label where it would
// otherwise dump the bytes of the struct.
void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.label; }

class UpgradeTest : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(UpgradeTest, ReachesVersionFiveInOneOpeningWithoutLosingARow) {
    const UpgradeCase& c = GetParam();
    TempDir folder;
    const std::string path = folder.file("fenwyk.db");
    writeOldFile(path, c.old);
    // Reads just the five columns that exist in each version, so the same query can run before and
    // after the upgrade.
    std::vector<std::vector<std::string>> sharesBefore =
        RawDB(path).rows("SELECT SHAREID, SHARENAME, SHARELOCATION, VALIDITYPERIOD, VIEWMODE FROM SHARE ORDER BY SHAREID;");

    LogCapture log("Fenwyk");
    FenwykDB store;
    ASSERT_TRUE(store.openDB(path, "")) << log.all();
    EXPECT_TRUE(store.hasLegacyUserTable);
    // An existing THUMBSIZE makes the step log an exception message, but the upgrade must still
    // carry on to version 5. The next check shows that this message is not logged as an error.
    EXPECT_EQ(c.stepFourReportsExistingColumn, log.has("Fenwyk Exception updating to version 4...")) << log.all();
    EXPECT_TRUE(log.texts(Poco::Message::PRIO_ERROR).empty()) << log.all();

    RawDB raw(path);
    EXPECT_EQ(OLD_FILE_TABLES, raw.tables()) << "cache tables are dropped";
    // The notes read "Updated" after an upgrade, while a newly created file has empty notes.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"5", "OK", "Updated"}}), versionRows(path));
    EXPECT_EQ(sharesBefore,
              raw.rows("SELECT SHAREID, SHARENAME, SHARELOCATION, VALIDITYPERIOD, VIEWMODE FROM SHARE ORDER BY SHAREID;"));
    // With THUMBSIZE already present its values of 2 must survive; otherwise the added column
    // fills the rows with its default of 1.
    const std::string thumb = c.old.thumbSizeAlready ? "2" : "1";
    // One row for each of the three old shares. Apart from THUMBSIZE, the added columns hold their
    // default of 0.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"0", thumb, "0", "0"}, {"0", thumb, "0", "0"}, {"0", thumb, "0", "0"}}),
              raw.rows("SELECT SHARESIZELIMIT, THUMBSIZE, VIEWSIZE, ALLOWPUBLICACCESS FROM SHARE ORDER BY SHAREID;"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "1", "0"}, {"2", "2", "0"}}),
              raw.rows("SELECT SHAREID, USERID, WRITEMODE FROM PERMISSION ORDER BY ID;"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"12345", "anna", "0"}, {"6000000000", "bob", "0"}}),
              raw.rows("SELECT FILESIZE, USERNAME, ISUPLOAD FROM HISTORY ORDER BY HISTORYID;"));
    // Opening the store drops the two cache tables but leaves the legacy users in place.
    EXPECT_EQ("2", raw.scalar("SELECT COUNT(*) FROM USER;"));
    EXPECT_EQ("0", raw.scalar("SELECT VALUE FROM PLUGIN_CONFIG WHERE KEY='fenwyk' AND NAME='showgs';"));
}

// Covers starting versions 1 to 4, so the upgrade is entered at each of its steps. The label
// becomes part of the test name and may therefore hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    OldVersions, UpgradeTest,
    ::testing::Values(UpgradeCase{"v1", {1, false, false}, false}, UpgradeCase{"v2", {2, false, false}, false},
                      UpgradeCase{"v3", {3, false, false}, false},
                      UpgradeCase{"v3_with_thumbsize", {3, true, false}, true},
                      UpgradeCase{"v4", {4, false, false}, false}),
    [](const ::testing::TestParamInfo<UpgradeCase>& info) { return std::string(info.param.label); });

TEST(FenwykDBTest, UpgradeFromOneLogsEveryStep) {
    TempDir folder;
    const std::string path = folder.file("fenwyk.db");
    writeOldFile(path, OldFile{});
    LogCapture log("Fenwyk");
    FenwykDB store;
    ASSERT_TRUE(store.openDB(path, ""));
    // The first message reports the version found and the other four belong to the steps to 2, 3,
    // 4 and 5, in that order. The texts are compared letter for letter, so changing a message in
    // the store breaks this test.
    EXPECT_EQ((std::vector<std::string>{"Fenwyk DB Version is at 1", "Fenwyk Updaing DB Version...",
                                        "Fenwyk Updaing DB Version...3", "Fenwyk Updating DB Version...4",
                                        "Fenwyk Updaing DB Version...5"}),
              log.texts(Poco::Message::PRIO_INFORMATION));
}

TEST(FenwykDBTest, UpgradedAndNewFilesHaveTheSameColumns) {
    TempDir folder;
    writeOldFile(folder.file("old.db"), OldFile{});
    FenwykDB upgraded, created;
    ASSERT_TRUE(upgraded.openDB(folder.file("old.db"), ""));
    ASSERT_TRUE(created.openDB(folder.file("new.db"), ""));
    RawDB oldRaw(folder.file("old.db")), newRaw(folder.file("new.db"));
    // Loops over the five tables that the store makes itself; USER and the cache tables exist only
    // in old files and are left out.
    for (const std::string& table : FIVE_TABLES) EXPECT_EQ(columnSet(newRaw, table), columnSet(oldRaw, table)) << table;
}

// A file whose version the upgrade does not know, with the version rows it must still have
// afterwards and the message that reports the version found.
struct UntouchedCase {
    const char* label;
    OldFile old;
    std::vector<std::vector<std::string>> version;
    const char* logged;
};

void PrintTo(const UntouchedCase& c, std::ostream* os) { *os << c.label; }

class UntouchedTest : public ::testing::TestWithParam<UntouchedCase> {};

TEST_P(UntouchedTest, UnknownVersionIsLeftAloneAndAnswersFalse) {
    const UntouchedCase& c = GetParam();
    TempDir folder;
    const std::string path = folder.file("fenwyk.db");
    writeOldFile(path, c.old);
    // Taken before the opening, so the later comparison shows whether a step added a column to
    // SHARE.
    std::vector<std::string> shareColumns = RawDB(path).columns("SHARE");

    LogCapture log("Fenwyk");
    FenwykDB store;
    // A version that cannot be brought to 5 makes openDB fail, even though the file itself can be
    // opened and read.
    EXPECT_FALSE(store.openDB(path, ""));
    EXPECT_TRUE(log.has(c.logged)) << log.all();
    EXPECT_FALSE(log.has("Updaing")) << log.all();
    EXPECT_EQ(c.version, versionRows(path));
    EXPECT_EQ(shareColumns, RawDB(path).columns("SHARE"));
    // Without a version row getVersionInfo has nothing to store, so the caller's texts must stay
    // as they were. For version 6 the call is made but its answer is not checked.
    std::string status = "kept", notes = "kept too";
    store.getVersionInfo(status, notes);
    if (c.version.empty()) {
        EXPECT_EQ("kept", status);
        EXPECT_EQ("kept too", notes);
    }
}

// Version 6 is newer than the store's own 5. An empty VERSION table is read as -1, which matches
// no step, although the other tables have the version 1 layout.
INSTANTIATE_TEST_SUITE_P(
    Versions, UntouchedTest,
    ::testing::Values(UntouchedCase{"v6", {6, false, false}, {{"6", "OK", ""}}, "Fenwyk DB Version is at 6"},
                      UntouchedCase{"empty_version", {1, false, true}, {}, "Fenwyk DB Version is at -1"}),
    [](const ::testing::TestParamInfo<UntouchedCase>& info) { return std::string(info.param.label); });

TEST(FenwykDBTest, FailureInTheMiddleKeepsTheEarlierTables) {
    TempDir folder;
    const std::string path = folder.file("fenwyk.db");
    {
        // A view takes the name, so the table cannot be created.
        RawDB raw(path);
        raw.exec("CREATE TABLE OTHER (A INTEGER);");
        raw.exec("CREATE VIEW HISTORY AS SELECT * FROM OTHER;");
    }
    LogCapture log("Fenwyk");
    FenwykDB store;
    EXPECT_FALSE(store.openDB(path, ""));
    EXPECT_FALSE(log.texts(Poco::Message::PRIO_ERROR).empty());
    EXPECT_FALSE(log.has("Fenwyk DB Version is at")) << "stops before the upgrade";
    // Shows the order of creation: SHARE and PERMISSION come before HISTORY and stay, while
    // PLUGIN_CONFIG and VERSION come after it and are not made. The tables are therefore not
    // rolled back as a group.
    EXPECT_EQ((std::set<std::string>{"OTHER", "SHARE", "PERMISSION"}), RawDB(path).tables());
}

TEST(FenwykDBTest, StepWithAColumnThatCannotBeAddedDoesNotAdvance) {
    TempDir folder;
    const std::string path = folder.file("fenwyk.db");
    writeOldFile(path, OldFile{});
    {
        // A virtual table refuses ALTER TABLE, so PERMISSION cannot get WRITEMODE.
        RawDB raw(path);
        // The ordinary table has to go first, because the virtual table takes its name.
        raw.exec("DROP TABLE PERMISSION;");
        raw.exec("CREATE VIRTUAL TABLE PERMISSION USING fts4(SHAREID, USERID);");
    }
    {
        LogCapture log("Fenwyk");
        FenwykDB store;
        EXPECT_FALSE(store.openDB(path, ""));
        EXPECT_TRUE(log.has("Fenwyk Exception updating to version 2...")) << log.all();
        EXPECT_FALSE(log.texts(Poco::Message::PRIO_ERROR).empty());
        RawDB raw(path);
        // The version row still says 1, so the next opening starts again with the step to version
        // 2.
        EXPECT_EQ("1", raw.scalar("SELECT VERSIONID FROM VERSION;"));
        auto history = raw.columns("HISTORY");
        // The step tries both of its columns even if one fails, so the file is left between
        // versions 1 and 2.
        EXPECT_NE(history.end(), std::find(history.begin(), history.end(), "ISUPLOAD")) << "the other column is added";
        auto share = raw.columns("SHARE");
        EXPECT_EQ(share.end(), std::find(share.begin(), share.end(), "SHARESIZELIMIT")) << "later steps wait";
    }
    {
        RawDB raw(path);
        raw.exec("DROP TABLE PERMISSION;");
        // Restores PERMISSION as version 1 had it, without WRITEMODE.
        raw.exec("CREATE TABLE PERMISSION (ID INTEGER PRIMARY KEY AUTOINCREMENT, SHAREID INTEGER, USERID INTEGER);");
    }
    FenwykDB repaired;
    // This opening repeats the step to version 2 while HISTORY already has ISUPLOAD from the
    // failed attempt. The step must therefore accept a column that exists, or such a file could
    // never be upgraded.
    EXPECT_TRUE(repaired.openDB(path, ""));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"5", "OK", "Updated"}}), versionRows(path));
}

TEST(FenwykDBTest, FailedVersionWriteKeepsTheOldRow) {
    TempDir folder;
    const std::string path = folder.file("fenwyk.db");
    OpenStore store;
    ASSERT_TRUE(store.openDB(path, ""));
    // The trigger refuses version 99 alone, so the same store can write version 5 again further
    // down.
    RawDB(path).exec("CREATE TRIGGER NO_99 BEFORE INSERT ON VERSION WHEN NEW.VERSIONID = 99 "
                     "BEGIN SELECT RAISE(ABORT, 'version 99 refused'); END;");
    LogCapture log("Fenwyk");
    EXPECT_FALSE(store.setVersionInfo(99, "OK", "x"));
    EXPECT_TRUE(log.has("version 99 refused")) << log.all();
    // Writing a version replaces the old row. If the removal of the old row were kept when the
    // insert fails, the table would be empty and the next opening would read version -1.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"5", "OK", ""}}), versionRows(path));
    // SQLite is in autocommit mode exactly when no transaction is open, so this shows that the
    // failed write was rolled back. A transaction left open would hold back later writes.
    EXPECT_TRUE(store.connection().GetAutoCommit()) << "no transaction left open";
    EXPECT_TRUE(store.setVersionInfo(5, "OK", "again"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"5", "OK", "again"}}), versionRows(path));
}

TEST(FenwykDBTest, HostileVersionTextsAreStoredAsGiven) {
    TempDir folder;
    const std::string path = folder.file("fenwyk.db");
    FenwykDB store;
    ASSERT_TRUE(store.openDB(path, ""));
    // The texts combine quotes, an SQL fragment and printf-style formats. They come back unchanged
    // only if they are neither pasted into the statement nor used as a format.
    const std::string status = "'); DROP TABLE SHARE; --", notes = "100% it's \"%q\" %s %d";
    ASSERT_TRUE(store.setVersionInfo(5, status, notes));
    std::string readStatus, readNotes;
    EXPECT_EQ(5, store.getVersionInfo(readStatus, readNotes));
    EXPECT_EQ(status, readStatus);
    EXPECT_EQ(notes, readNotes);
    EXPECT_EQ(FIVE_TABLES, RawDB(path).tables());
}

TEST(FenwykDBTest, DeletedLegacyPasswordsDoNotLingerInTheFile) {
    TempDir folder;
    const std::string path = folder.file("fenwyk.db");
    // Starting at version 5 keeps the upgrade steps out of this test, while the USER table with
    // its passwords is still there.
    writeOldFile(path, OldFile{5});
    OpenStore store;
    ASSERT_TRUE(store.openDB(path, ""));
    // With secure_delete on, SQLite overwrites deleted content with zeros. Without it a dropped
    // table's pages go to the free list with their old bytes still readable in the file.
    EXPECT_EQ(1, store.connection().ExecuteScalar("PRAGMA secure_delete;"));
    store.connection().ExecuteUpdate("DROP TABLE USER;");
    // Closing ends the store's use of the file before its bytes are read directly.
    store.closeDB();
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first argument keep the line from being parsed as a
    // function declaration.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string::npos, bytes.find("hunter2-anna-secret"));
}

TEST(FenwykDBTest, StoreWithoutConnectionGivesFailureAnswers) {
    TempDir folder;
    // SQLite cannot open a directory as a database, which gives a path that exists but fails to
    // open.
    Poco::File(folder.file("adir")).createDirectories();
    OpenStore neverOpened, failedOpen;
    EXPECT_FALSE(failedOpen.openDB(folder.file("adir"), ""));
    // A failed opening must leave the store in the same state as one that was never opened: m_db
    // is null and each call answers with its failure value instead of using the pointer.
    for (OpenStore* store : {&neverOpened, &failedOpen}) {
        EXPECT_FALSE(store->connected());
        EXPECT_FALSE(store->initDB());
        EXPECT_EQ(-1, store->doVersionUpdates());
        std::string status = "s", notes = "n";
        EXPECT_EQ(-1, store->getVersionInfo(status, notes));
        EXPECT_EQ("s", status);
        EXPECT_FALSE(store->setVersionInfo(5, "OK", ""));
        EXPECT_FALSE(store->doesConfigExist("k", "n"));
        // A read without a connection looks the same to the caller as a missing setting: it
        // answers the default.
        EXPECT_EQ("default", store->getConfigValue("k", "n", "default"));
        EXPECT_FALSE(store->setConfigValue("k", "n", "v"));
    }
}

} // namespace
