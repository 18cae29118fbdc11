#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "morvath/data/SqliteDB.h"
#include "morvath/data/wxSQLite3Database.h"
#include "morvath/data/wxSQLite3Exception.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.Open(folder.file("test.db"));
        db.ExecuteUpdate("CREATE TABLE T (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, BIG INTEGER);");
    }

    TestSupport::TempDir folder;
    wxSQLite3Database db;
};

TEST_F(WrapperTest, FormattedTextsAndNumbersRoundTripUnchanged) {
    const std::vector<std::string> texts = {"plain", "it's", "''", "%d %s %q 100%", "'); DROP TABLE T; --", "",
                                            "caf\xc3\xa9 \"quoted\""};
    for (const std::string& text : texts) {
        wxSQLite3StatementBuffer sql;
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
    EXPECT_TRUE(db.TableExists("T"));
    EXPECT_EQ(static_cast<int>(texts.size()), db.ExecuteScalar("SELECT COUNT(*) FROM T;"));
}

TEST_F(WrapperTest, QueryRunsItsStatementBeforeAnyRowIsRead) {
    {
        wxSQLite3ResultSet rs = db.ExecuteQuery("INSERT INTO T (NAME) VALUES ('x');");
        rs.Finalize();
    }
    EXPECT_EQ(1, db.ExecuteScalar("SELECT COUNT(*) FROM T;"));
    EXPECT_EQ(1, db.GetLastRowId());
}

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
    db.ExecuteUpdate("CREATE VIEW V AS SELECT * FROM T;");
    db.ExecuteUpdate("CREATE INDEX I ON T (NAME);");
    EXPECT_TRUE(db.TableExists("T", ""));
    EXPECT_TRUE(db.TableExists("t", ""));
    EXPECT_FALSE(db.TableExists("V", ""));
    EXPECT_FALSE(db.TableExists("I", ""));
    EXPECT_FALSE(db.TableExists("MISSING", ""));
    EXPECT_FALSE(db.TableExists("T' OR '1'='1", ""));
    EXPECT_TRUE(db.TableExists("T", "main"));
}

TEST_F(WrapperTest, FailuresThrowWithSqliteMessage) {
    try {
        db.ExecuteQuery("SELECT * FROM MISSING;");
        FAIL() << "no exception";
    } catch (wxSQLite3Exception& e) {
        EXPECT_NE(std::string::npos, e.GetMessage().find("no such table: MISSING")) << e.GetMessage();
    }
    EXPECT_THROW(db.ExecuteUpdate("NOT SQL;"), wxSQLite3Exception);
    EXPECT_THROW(db.ExecuteScalar("SELECT ID FROM T;"), wxSQLite3Exception); // no row
    wxSQLite3Database closed;
    EXPECT_THROW(closed.ExecuteUpdate("SELECT 1;"), wxSQLite3Exception);
}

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
    db.Close();
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ("a", rs.GetStdString(0));
    rs.Finalize();
    EXPECT_THROW(rs.NextRow(), wxSQLite3Exception);
}

// Records whether the hook ran and what it should answer.
class ProbeDB : public Nerova::Misc::SqliteDB {
public:
    explicit ProbeDB(bool answer) : m_answer(answer) {}
    bool initDB() override {
        ++initCalls;
        sawConnection = m_db && m_db->IsOpen();
        if (sawConnection) m_db->ExecuteUpdate("CREATE TABLE IF NOT EXISTS PROBE (X INTEGER);");
        return m_answer;
    }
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
    for (const Case& c : cases) {
        TestSupport::LogCapture log("Database");
        ProbeDB db(true);
        bool opened = true;
        EXPECT_NO_THROW(opened = db.openDB(c.path, c.key)) << c.path;
        EXPECT_FALSE(opened) << c.path;
        EXPECT_FALSE(db.connected()) << c.path;
        EXPECT_EQ(0, db.initCalls) << c.path;
        EXPECT_NE(std::string::npos, log.all().find("Cannot open database " + c.path)) << log.all();
    }
}

} // namespace
