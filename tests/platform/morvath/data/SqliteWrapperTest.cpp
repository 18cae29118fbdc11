/*
 * Tests the SQLite wrapper on real files in a temporary folder, and the SqliteDB base class that
 * opens a database and then calls its subclass's initDB(). The wrapper tests share a fixture with
 * an open connection and an empty table T. The wrapper keeps a statement after its run and uses it
 * again for the same text, so many tests run one text repeatedly: each run must show the current
 * rows, leave open result sets alone and hold no lock. Closing is checked from outside, by
 * counting the descriptors this process has on the file.
 */
#include "support/LogCapture.h"
#include "support/RawDB.h"
#include "support/TempDir.h"

#include "morvath/data/SqliteDB.h"
#include "morvath/data/wxSQLite3Database.h"
#include "morvath/data/wxSQLite3Exception.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

namespace {

// How many of this process's descriptors are open on the file: a connection really closed
// leaves none.
int descriptorsOn(const std::string& path) {
    // The links under /proc show resolved paths, so a path that goes through a symbolic link would
    // never match without this step.
    char wanted[PATH_MAX];
    // A file that does not exist counts as 0, the same as a closed one, so callers need a file
    // that is there.
    if (!::realpath(path.c_str(), wanted)) return 0;
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    // -1 keeps a failed count from passing as "closed" when compared with 0.
    if (!fds) return -1;
    while (dirent* entry = ::readdir(fds)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink() adds no terminator, so one byte is kept free for it.
        const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
        // "." and ".." are no links, so reading them fails and they are skipped.
        if (length <= 0) continue;
        target[length] = '\0';
        if (std::string(target) == wanted) ++count;
    }
    ::closedir(fds);
    return count;
}

std::vector<std::string> names(wxSQLite3Database& db, const std::string& sql) {
    std::vector<std::string> rows;
    // Reads to the end and lets the set go on return, which frees the statement for the next run
    // of the same text.
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    while (rs.NextRow()) rows.push_back(rs.GetStdString(0));
    return rows;
}

using Names = std::vector<std::string>;

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.Open(folder.file("test.db"));
        db.ExecuteUpdate("CREATE TABLE T (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, BIG INTEGER);");
    }

    // Declared before db and therefore destroyed after it, so the connection is gone before its
    // folder.
    TestSupport::TempDir folder;
    wxSQLite3Database db;
};

TEST_F(WrapperTest, FormattedTextsAndNumbersRoundTripUnchanged) {
    // The texts try both layers: quotes, which %q has to double for SQL, and percent signs, which
    // must not be taken for format codes when they arrive as arguments.
    const std::vector<std::string> texts = {"plain", "it's", "''", "%d %s %q 100%", "'); DROP TABLE T; --", "",
                                            "caf\xc3\xa9 \"quoted\""};
    for (const std::string& text : texts) {
        wxSQLite3StatementBuffer sql;
        // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; a detour
        // through double would give ...992.
        sql.Format("INSERT INTO T (NAME, BIG) VALUES ('%q', '%lld');", text.c_str(), 9007199254740993LL);
        db.ExecuteUpdate(sql);
        long long id = db.GetLastRowId();
        sql.Format("SELECT * FROM T WHERE ID='%d';", static_cast<int>(id));
        wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
        ASSERT_TRUE(rs.NextRow()) << text;
        EXPECT_EQ(text, rs.GetStdString("NAME")) << text;
        EXPECT_EQ(9007199254740993LL, rs.GetInt64("BIG"));
        EXPECT_FALSE(rs.NextRow());
    }
    // The text with DROP TABLE in it was stored as data and not run.
    EXPECT_TRUE(db.TableExists("T"));
    EXPECT_EQ(static_cast<int>(texts.size()), db.ExecuteScalar("SELECT COUNT(*) FROM T;"));
}

TEST_F(WrapperTest, QueryRunsItsStatementBeforeAnyRowIsRead) {
    {
        // ExecuteQuery() already takes the first step, so the insert takes effect although
        // NextRow() is never called.
        wxSQLite3ResultSet rs = db.ExecuteQuery("INSERT INTO T (NAME) VALUES ('x');");
        rs.Finalize();
    }
    EXPECT_EQ(1, db.ExecuteScalar("SELECT COUNT(*) FROM T;"));
    EXPECT_EQ(1, db.GetLastRowId());
}

// The default applies to NULL only. An unknown column name throws, and so does reading after the
// last row, even for a column that exists.
TEST_F(WrapperTest, ColumnsByNameIgnoreCaseAndNullsGiveTheDefault) {
    db.ExecuteUpdate("INSERT INTO T (NAME, BIG) VALUES (NULL, NULL);");
    wxSQLite3ResultSet rs = db.ExecuteQuery("SELECT * FROM T;");
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ(1, rs.GetInt("id", 0));
    EXPECT_EQ(7, rs.GetInt("BIG", 7));
    EXPECT_EQ(-3, rs.GetInt64("big", -3));
    EXPECT_EQ("", rs.GetStdString("NAME"));
    EXPECT_EQ("none", rs.GetStdString("Name", "none"));
    EXPECT_TRUE(rs.IsNull("NAME"));
    EXPECT_THROW(rs.GetInt("NOSUCH"), wxSQLite3Exception);
    EXPECT_FALSE(rs.NextRow());
    EXPECT_THROW(rs.GetInt("ID"), wxSQLite3Exception);
}

TEST_F(WrapperTest, TableExistsSeesTablesOnlyWhateverTheCase) {
    // Views and indexes are listed in SQLite's schema table beside the tables, so the lookup has
    // to filter by type and not just by name.
    db.ExecuteUpdate("CREATE VIEW V AS SELECT * FROM T;");
    db.ExecuteUpdate("CREATE INDEX I ON T (NAME);");
    EXPECT_TRUE(db.TableExists("T", ""));
    EXPECT_TRUE(db.TableExists("t", ""));
    EXPECT_FALSE(db.TableExists("V", ""));
    EXPECT_FALSE(db.TableExists("I", ""));
    EXPECT_FALSE(db.TableExists("MISSING", ""));
    // The name is taken as data: as part of the statement, this text would make the condition true
    // for any row.
    EXPECT_FALSE(db.TableExists("T' OR '1'='1", ""));
    EXPECT_TRUE(db.TableExists("T", "main"));
}

TEST_F(WrapperTest, FailuresThrowWithSqliteMessage) {
    try {
        // The error comes from the query call itself, not from the first NextRow().
        db.ExecuteQuery("SELECT * FROM MISSING;");
        FAIL() << "no exception";
    } catch (wxSQLite3Exception& e) {
        EXPECT_NE(std::string::npos, e.GetMessage().find("no such table: MISSING")) << e.GetMessage();
    }
    EXPECT_THROW(db.ExecuteUpdate("NOT SQL;"), wxSQLite3Exception);
    EXPECT_THROW(db.ExecuteScalar("SELECT ID FROM T;"), wxSQLite3Exception); // no row
    // Never opened, so there is no connection: an exception is expected, not a crash.
    wxSQLite3Database closed;
    EXPECT_THROW(closed.ExecuteUpdate("SELECT 1;"), wxSQLite3Exception);
}

// The whole text is refused before anything runs: the valid INSERT in front leaves no row either,
// hence the count of 0.
TEST_F(WrapperTest, ASecondStatementInOneTextIsRefusedAndNotRun) {
    EXPECT_THROW(db.ExecuteUpdate("INSERT INTO T (NAME) VALUES ('a'); DROP TABLE T;"), wxSQLite3Exception);
    EXPECT_THROW(db.ExecuteQuery("SELECT 1; DROP TABLE T;"), wxSQLite3Exception);
    EXPECT_TRUE(db.TableExists("T"));
    EXPECT_EQ(0, db.ExecuteScalar("SELECT COUNT(*) FROM T;"));
    EXPECT_EQ(1, db.ExecuteScalar("SELECT 1; -- a comment may follow"));
}

TEST_F(WrapperTest, RollbackUndoesTheTransaction) {
    db.ExecuteUpdate("INSERT INTO T (NAME) VALUES ('kept');");
    db.Begin();
    // Autocommit is off exactly while a transaction is open, so it shows whether Begin() and
    // Rollback() took effect.
    EXPECT_FALSE(db.GetAutoCommit());
    db.ExecuteUpdate("DELETE FROM T;");
    db.Rollback();
    EXPECT_TRUE(db.GetAutoCommit());
    EXPECT_EQ(1, db.ExecuteScalar("SELECT COUNT(*) FROM T;"));
}

TEST_F(WrapperTest, ResultSetOutlivingCloseIsStillSafe) {
    db.ExecuteUpdate("INSERT INTO T (NAME) VALUES ('a');");
    db.ExecuteUpdate("INSERT INTO T (NAME) VALUES ('b');");
    wxSQLite3ResultSet rs = db.ExecuteQuery("SELECT NAME FROM T ORDER BY ID;");
    // The open set still needs its statement, so the connection underneath has to last until
    // Finalize(). After that NextRow() throws and does not touch a freed statement.
    db.Close();
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ("a", rs.GetStdString(0));
    rs.Finalize();
    EXPECT_THROW(rs.NextRow(), wxSQLite3Exception);
}

TEST_F(WrapperTest, TextsRunAgainGiveTheRowsAsTheyAreNow) {
    const std::string insertA = "INSERT INTO T (NAME) VALUES ('a');";
    // ExecuteUpdate() returns the number of rows changed.
    EXPECT_EQ(1, db.ExecuteUpdate(insertA));
    struct Case {
        std::string sql;
        Names before;
        Names after;
    };
    const std::vector<Case> cases = {
        {"SELECT NAME FROM T WHERE NAME='a' ORDER BY ID;", {"a"}, {"a", "a"}},
        {"SELECT NAME FROM T WHERE NAME='b' ORDER BY ID;", {}, {"b"}},
        {"SELECT NAME FROM T WHERE NAME='it''s';", {}, {}},
        {"SELECT NAME FROM T ORDER BY ID;", {"a"}, {"a", "a", "b"}},
    };
    // Each query runs twice before the data changes: the first run prepares the statement, the
    // second uses the kept one and must start from the first row again.
    for (const Case& c : cases) {
        EXPECT_EQ(c.before, names(db, c.sql)) << c.sql;
        EXPECT_EQ(c.before, names(db, c.sql)) << c.sql;
    }
    // The same insert text again: each run changes one row.
    EXPECT_EQ(1, db.ExecuteUpdate(insertA));
    EXPECT_EQ(1, db.ExecuteUpdate("INSERT INTO T (NAME) VALUES ('b');"));
    // With another 'a' and a 'b' added, the same texts must show the new rows, including the one
    // that gave none before.
    for (const Case& c : cases) EXPECT_EQ(c.after, names(db, c.sql)) << c.sql;
    EXPECT_EQ(3, db.ExecuteScalar("SELECT COUNT(*) FROM T;"));
    EXPECT_EQ(3, db.ExecuteScalar("SELECT COUNT(*) FROM T;"));
}

TEST_F(WrapperTest, ASetStillOpenKeepsItsPlaceWhenItsTextRunsAgain) {
    for (const char* insert : {"INSERT INTO T (NAME) VALUES ('a');", "INSERT INTO T (NAME) VALUES ('b');",
                               "INSERT INTO T (NAME) VALUES ('c');"})
        db.ExecuteUpdate(insert);
    const std::string all = "SELECT NAME FROM T ORDER BY ID;";
    EXPECT_EQ(Names({"a", "b", "c"}), names(db, all)); // now kept
    // Takes over the statement kept by the line above. While this set is open, the same text needs
    // a statement of its own, or the nested runs would move the outer position.
    wxSQLite3ResultSet outer = db.ExecuteQuery(all);
    Names seen;
    while (outer.NextRow()) {
        seen.push_back(outer.GetStdString(0));
        // Nested, on the same text: a set of its own, from the start.
        EXPECT_EQ(Names({"a", "b", "c"}), names(db, all));
        // Left after one of three rows. It is dropped half read at the end of each pass, and the
        // next run of the text must still begin at "a".
        wxSQLite3ResultSet inner = db.ExecuteQuery(all);
        ASSERT_TRUE(inner.NextRow());
        EXPECT_EQ("a", inner.GetStdString(0));
    }
    EXPECT_EQ(Names({"a", "b", "c"}), seen);
    outer.Finalize();
    EXPECT_EQ(Names({"a", "b", "c"}), names(db, all));
}

// Every thread holds a set open on a shared text while it runs a second query, so statements are
// taken and given back by eight threads at once. If two threads got the same statement, they would
// share its rows.
TEST_F(WrapperTest, ManyThreadsOnOneConnectionEachReadTheirOwnRows) {
    for (const char* insert : {"INSERT INTO T (NAME) VALUES ('a');", "INSERT INTO T (NAME) VALUES ('b');"})
        db.ExecuteUpdate(insert);
    const std::string all = "SELECT NAME FROM T ORDER BY ID;";
    // Differences are counted in one slot for each thread and checked after the joins.
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                wxSQLite3ResultSet rs = db.ExecuteQuery(all);
                Names rows;
                while (rs.NextRow()) {
                    rows.push_back(rs.GetStdString(0));
                    if (names(db, "SELECT NAME FROM T WHERE NAME='b';") != Names({"b"})) ++wrong[t];
                }
                if (rows != Names({"a", "b"})) ++wrong[t];
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::vector<int>(8, 0), wrong);
}

TEST_F(WrapperTest, ASchemaChangeBetweenTwoRunsOfATextIsSeen) {
    db.ExecuteUpdate("INSERT INTO T (NAME) VALUES ('a');");
    const std::string all = "SELECT * FROM T;";
    // Prepared while T has three columns; the later runs of this text must not go by that count.
    EXPECT_EQ(3, db.ExecuteQuery(all).GetColumnCount());
    db.ExecuteUpdate("ALTER TABLE T ADD COLUMN EXTRA TEXT DEFAULT 'x';");
    {
        // The set lives in a block of its own because a statement that is still reading T would
        // make the DROP below fail.
        wxSQLite3ResultSet rs = db.ExecuteQuery(all);
        EXPECT_EQ(4, rs.GetColumnCount());
        ASSERT_TRUE(rs.NextRow());
        EXPECT_EQ("x", rs.GetStdString("EXTRA"));
    }
    // A kept statement holds no lock that would keep its table from being dropped.
    db.ExecuteUpdate("DROP TABLE T;");
    // The kept statement must not bring back a table that is gone.
    EXPECT_THROW(db.ExecuteQuery(all), wxSQLite3Exception);
    db.ExecuteUpdate("CREATE TABLE T (OTHER TEXT);");
    db.ExecuteUpdate("INSERT INTO T (OTHER) VALUES ('new');");
    wxSQLite3ResultSet rs = db.ExecuteQuery(all);
    // The new table shares only its name with the old one: one column in place of four.
    ASSERT_EQ(1, rs.GetColumnCount());
    EXPECT_EQ("OTHER", rs.GetColumnName(0));
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ("new", rs.GetStdString(0));
}

TEST_F(WrapperTest, CloseFinalizesTheKeptStatementsAndAReopenedFileGetsItsOwn) {
    const std::string path = folder.file("test.db");
    db.ExecuteUpdate("INSERT INTO T (NAME) VALUES ('first');");
    const std::string all = "SELECT NAME FROM T ORDER BY ID;";
    EXPECT_EQ(Names({"first"}), names(db, all));
    // A scalar query is run as well, so that the close has more than one kept statement to finish.
    EXPECT_EQ(1, db.ExecuteScalar("SELECT COUNT(*) FROM T;"));
    // Shows that the counting works on an open file; otherwise the zeros below would prove
    // nothing.
    ASSERT_GT(descriptorsOn(path), 0);
    db.Close();
    EXPECT_EQ(0, descriptorsOn(path));

    // A set still open at the close keeps the file until it is done with.
    db.Open(path);
    EXPECT_EQ(Names({"first"}), names(db, all));
    // The previous line has run this text already, so this set works on a kept statement when the
    // close comes.
    wxSQLite3ResultSet open = db.ExecuteQuery(all);
    db.Close();
    ASSERT_TRUE(open.NextRow());
    EXPECT_EQ("first", open.GetStdString(0));
    open.Finalize();
    EXPECT_EQ(0, descriptorsOn(path));

    // The same text on another file reads that file.
    const std::string other = folder.file("other.db");
    db.Open(other);
    db.ExecuteUpdate("CREATE TABLE T (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, BIG INTEGER);");
    db.ExecuteUpdate("INSERT INTO T (NAME) VALUES ('second');");
    // Kept statements belong to one connection: a match by text alone could return "first" from
    // the file opened before.
    EXPECT_EQ(Names({"second"}), names(db, all));
    db.Close();
    EXPECT_EQ(0, descriptorsOn(other));
}

TEST_F(WrapperTest, WithTheWriteAheadLogAnotherConnectionSeesEachWriteAndTheFilesStayTheOwners) {
    const std::string path = folder.file("test.db");
    ASSERT_TRUE(db.UseWriteAheadLog());
    EXPECT_TRUE(db.UseWriteAheadLog()) << "a file that has it already";
    db.ExecuteUpdate("INSERT INTO T (NAME) VALUES ('ours');");
    TestSupport::RawDB other(path);
    EXPECT_EQ("wal", other.rows("PRAGMA journal_mode;").at(0).at(0));
    EXPECT_EQ(1u, other.rows("SELECT NAME FROM T WHERE NAME='ours';").size());
    other.exec("INSERT INTO T (NAME) VALUES ('theirs');");
    const std::string theirs = "SELECT NAME FROM T WHERE NAME='theirs';";
    // Run once while the row exists and again after the other connection has deleted it, so that
    // the second run uses the kept statement.
    EXPECT_EQ(Names({"theirs"}), names(db, theirs));
    other.exec("DELETE FROM T WHERE NAME='theirs';");
    EXPECT_EQ(Names(), names(db, theirs)) << "a kept statement reads the file as it is now";
    // The log and the shared-memory file hold or describe the same data as the database, so all
    // three must be readable and writable for the owner alone. They are checked while connections
    // are open, because SQLite normally removes the two side files with the last close.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat status {};
        ASSERT_EQ(0, ::stat((path + suffix).c_str(), &status)) << suffix;
        EXPECT_EQ(0600u, status.st_mode & 0777u) << suffix;
    }
    wxSQLite3Database memory;
    memory.Open(":memory:");
    // A database in memory cannot have a write-ahead log. The call reports this with false and not
    // by throwing, and the connection stays usable.
    EXPECT_FALSE(memory.UseWriteAheadLog());
    EXPECT_EQ(1, memory.ExecuteScalar("SELECT 1;"));
}

// Records whether the hook ran and what it should answer.
class ProbeDB : public Nerova::Misc::SqliteDB {
public:
    explicit ProbeDB(bool answer) : m_answer(answer) {}
    bool initDB() override {
        ++initCalls;
        // openDB() has to put the open connection in m_db before it calls this hook; creating a
        // table then shows that it can be written to.
        sawConnection = m_db && m_db->IsOpen();
        if (sawConnection) m_db->ExecuteUpdate("CREATE TABLE IF NOT EXISTS PROBE (X INTEGER);");
        return m_answer;
    }
    // m_db is not reachable from the tests, so this tells them whether a connection was left.
    bool connected() const { return m_db != nullptr; }

    int initCalls = 0;
    bool sawConnection = false;

private:
    bool m_answer;
};

TEST(SqliteDBTest, OpenCreatesTheFileAndRunsTheHook) {
    TestSupport::TempDir folder;
    ProbeDB db(true);
    EXPECT_FALSE(db.connected());
    EXPECT_TRUE(db.openDB(folder.file("new.db"), ""));
    EXPECT_EQ(1, db.initCalls);
    EXPECT_TRUE(db.sawConnection);
    EXPECT_TRUE(Poco::File(folder.file("new.db")).exists());
}

// A false from openDB() does not always mean that there is no connection: when the file opened and
// only the hook answered no, the connection stays.
TEST(SqliteDBTest, HookAnsweringFalseKeepsTheConnection) {
    TestSupport::TempDir folder;
    ProbeDB db(false);
    EXPECT_FALSE(db.openDB(folder.file("new.db"), ""));
    EXPECT_EQ(1, db.initCalls);
    EXPECT_TRUE(db.connected());
}

TEST(SqliteDBTest, FileThatCannotBeOpenedIsLoggedAndLeavesNoConnection) {
    TestSupport::TempDir folder;
    Poco::File(folder.file("adir")).createDirectories();
    {
        // The inner block closes the stream, so the bytes are in the file before a database is
        // opened on it.
        std::ofstream junk(folder.file("junk.db"), std::ios::binary);
        junk << std::string(4096, 'x');
    }
    struct Case {
        std::string path;
        std::string key;
    };
    const std::vector<Case> cases = {
        {folder.file("adir"), ""},                 // a folder where the file should be
        {folder.file("junk.db"), ""},              // not a database
        {folder.file("missing/sub/x.db"), ""},     // parent folder missing
        {folder.file("keyed.db"), "secret"},       // no encryption in this build
    };
    // SQLite opens a file without reading it, so the junk shows only at the first access. openDB()
    // has to make that access itself to fail here and not later in the hook.
    for (const Case& c : cases) {
        TestSupport::LogCapture log("Database");
        // The hook would answer true, so a false result can come only from the failed open.
        ProbeDB db(true);
        // Starts as true so that an exception, which would skip the assignment, fails the next
        // check too.
        bool opened = true;
        EXPECT_NO_THROW(opened = db.openDB(c.path, c.key)) << c.path;
        EXPECT_FALSE(opened) << c.path;
        EXPECT_FALSE(db.connected()) << c.path;
        EXPECT_EQ(0, db.initCalls) << c.path;
        EXPECT_NE(std::string::npos, log.all().find("Cannot open database " + c.path)) << log.all();
    }
}

} // namespace
