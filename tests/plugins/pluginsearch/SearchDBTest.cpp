/*
 * Opens the search plug-in's database on a file in a temporary folder and checks its tables, its
 * version row, its configuration values and its behaviour without a connection. Most tests act
 * through SearchDB and then look at the same file through a separate RawDB connection, so they see
 * what was really stored. Files are prepared or altered through RawDB as well.
 */
#include "pluginsearch/SearchDB.h"

#include "support/LogCapture.h"
#include "support/RawDB.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using Nerova::Search::SearchDB;

namespace {

using TestSupport::RawDB;

class SearchDBTest : public ::testing::Test {
protected:
    TestSupport::TempDir dir;
    // Initialised from dir, so it has to be declared after it.
    std::string path = dir.file("search.db");
};

} // namespace

TEST_F(SearchDBTest, ANewFileGetsBothTablesAndVersionOne) {
    TestSupport::LogCapture log("Search");
    SearchDB db;
    EXPECT_TRUE(db.openDB(path, ""));
    EXPECT_NE(std::string::npos, log.all().find("Quorl DB Version is at 1\n"));

    // Filled beforehand, so that the empty notes must have come from the database.
    std::string status = "x", notes = "x";
    EXPECT_EQ(1, db.getVersionInfo(status, notes));
    EXPECT_EQ("OK", status);
    EXPECT_EQ("", notes);
    RawDB raw(path);
    EXPECT_EQ((std::set<std::string>{"PLUGIN_CONFIG", "VERSION"}), raw.tables());
    EXPECT_EQ((std::vector<std::string>{"KEY", "NAME", "VALUE"}), raw.columns("PLUGIN_CONFIG"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "OK", ""}}), raw.rows("SELECT VERSIONID, STATUS, NOTES FROM VERSION;"));
    EXPECT_EQ("0", raw.scalar("SELECT COUNT(*) FROM PLUGIN_CONFIG;"));
}

// Each block closes its connection before the next opens the file. The altered notes would be lost
// if opening wrote the version row again.
TEST_F(SearchDBTest, ReopeningWritesNothingAndAnotherVersionIsLeftAlone) {
    { SearchDB db; ASSERT_TRUE(db.openDB(path, "")); }
    {
        RawDB raw(path);
        raw.exec("UPDATE VERSION SET NOTES='kept';");
    }
    {
        SearchDB db;
        EXPECT_TRUE(db.openDB(path, ""));
        std::string status, notes;
        EXPECT_EQ(1, db.getVersionInfo(status, notes));
        EXPECT_EQ("kept", notes) << "the version row is written only with the table";
    }
    {
        RawDB raw(path);
        raw.exec("UPDATE VERSION SET VERSIONID=2;");
    }
    SearchDB db;
    // Opening reports failure for version 2, yet the connection stays usable and the version can
    // still be read.
    EXPECT_FALSE(db.openDB(path, ""));
    std::string status, notes;
    EXPECT_EQ(2, db.getVersionInfo(status, notes));
    RawDB raw(path);
    // The refused opening has neither changed the row nor added a second one.
    EXPECT_EQ("1", raw.scalar("SELECT COUNT(*) FROM VERSION WHERE VERSIONID=2 AND NOTES='kept';"));
}

TEST_F(SearchDBTest, ValuesAreStoredUnchangedAndReplaced) {
    SearchDB db;
    ASSERT_TRUE(db.openDB(path, ""));
    EXPECT_EQ("", db.getConfigValue("SEARCH", "DEFAULTLOC", ""));
    EXPECT_EQ("fallback", db.getConfigValue("SEARCH", "DEFAULTLOC", "fallback"));
    EXPECT_FALSE(db.doesConfigExist("SEARCH", "DEFAULTLOC"));

    // Pasted into a statement as it stands, this text would end the string early and drop the
    // table. Reading it back unchanged shows that quotes in keys and values are handled as data.
    const std::string quoted = "/home/o'brien/it''s'); DROP TABLE PLUGIN_CONFIG; --";
    EXPECT_TRUE(db.setConfigValue("K'ey", "DEFAULTLOC", quoted));
    EXPECT_EQ(quoted, db.getConfigValue("K'ey", "DEFAULTLOC", ""));
    EXPECT_TRUE(db.setConfigValue("K'ey", "DEFAULTLOC", "second"));
    EXPECT_EQ("second", db.getConfigValue("K'ey", "DEFAULTLOC", ""));
    EXPECT_TRUE(db.setConfigValue("K'ey", "DEFAULTLOC", ""));
    EXPECT_EQ("", db.getConfigValue("K'ey", "DEFAULTLOC", "fallback")) << "a stored empty text is a value";
    EXPECT_TRUE(db.doesConfigExist("K'ey", "DEFAULTLOC"));

    RawDB raw(path);
    // Three writes to the same key and name leave one row, so a write replaces the old value.
    EXPECT_EQ("1", raw.scalar("SELECT COUNT(*) FROM PLUGIN_CONFIG;"));
}

TEST_F(SearchDBTest, AWriteTheDatabaseRefusesIsReported) {
    SearchDB db;
    ASSERT_TRUE(db.openDB(path, ""));
    {
        RawDB raw(path);
        // The trigger makes SQLite abort every insert into this table, a write failure that leaves
        // the connection itself intact.
        raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON PLUGIN_CONFIG BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    TestSupport::LogCapture log("Search");
    EXPECT_FALSE(db.setConfigValue("SEARCH", "DEFAULTLOC", "/srv"));
    EXPECT_NE(std::string::npos, log.all().find("refused"));
    // The refused value was not stored, so the caller's default comes back.
    EXPECT_EQ("none", db.getConfigValue("SEARCH", "DEFAULTLOC", "none"));
}

TEST_F(SearchDBTest, WithoutAConnectionEveryOperationFallsBack) {
    Poco::File(path).createDirectories(); // a folder where the file should be
    TestSupport::LogCapture log("Search");
    SearchDB db;
    EXPECT_FALSE(db.openDB(path, ""));
    EXPECT_FALSE(db.setConfigValue("SEARCH", "DEFAULTLOC", "/srv"));
    EXPECT_EQ("dflt", db.getConfigValue("SEARCH", "DEFAULTLOC", "dflt"));
    EXPECT_FALSE(db.doesConfigExist("SEARCH", "DEFAULTLOC"));
    std::string status, notes;
    // No version number is available without a connection, and -1 says so.
    EXPECT_EQ(-1, db.getVersionInfo(status, notes));
    EXPECT_FALSE(db.setVersionInfo(1, "OK", ""));
    const std::string all = log.all();
    for (const char* line : {"Setting Config Value when DB is invalid!", "getConfigValue called when DB is invalid!",
                             "doesConfigExist called when DB is invalid!"})
        EXPECT_NE(std::string::npos, all.find(line)) << line;
}
