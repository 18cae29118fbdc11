#pragma once

#include "morvath/Api.h"
#include "morvath/data/SqliteStatementCache.h"
#include "morvath/data/wxSQLite3ResultSet.h"
#include "morvath/data/wxSQLite3Statement.h"
#include "morvath/data/wxSQLite3StatementBuffer.h"

#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// One SQLite connection. Every call throws wxSQLite3Exception on failure. Each Execute call
// takes exactly one statement; a text that holds a second one is refused.
// The connection is opened in serialized mode, but callers that share it between threads
// still have to keep their own multi-statement work together.
// The texts of Execute calls are kept prepared (SqliteStatementCache), so a text that comes
// again is not parsed again; Close finalizes them.
class MORVATH_API wxSQLite3Database {
public:
    wxSQLite3Database();
    ~wxSQLite3Database();
    wxSQLite3Database(const wxSQLite3Database&) = delete;
    wxSQLite3Database& operator=(const wxSQLite3Database&) = delete;

    // Opens the file, creating it when missing. A statement that finds the file locked by
    // another connection waits up to five seconds for it. This build has no encryption, so a
    // non-empty key is refused rather than ignored.
    void Open(const std::string& fileName, const std::string& key = "");
    bool IsOpen() const;
    void Close();

    // Whether a table (not a view or index) of that name exists; the name compares without case.
    bool TableExists(const std::string& tableName, const std::string& databaseName = "");

    // Runs a statement to its end and answers the number of rows it changed.
    int ExecuteUpdate(const char* sql);
    int ExecuteUpdate(const std::string& sql);
    int ExecuteUpdate(const wxSQLite3StatementBuffer& sql);

    // Runs the statement's first step at once and hands out its rows.
    wxSQLite3ResultSet ExecuteQuery(const char* sql);
    wxSQLite3ResultSet ExecuteQuery(const std::string& sql);
    wxSQLite3ResultSet ExecuteQuery(const wxSQLite3StatementBuffer& sql);

    // The first column of the first row as an integer; throws when there is no row.
    int ExecuteScalar(const char* sql);
    int ExecuteScalar(const std::string& sql);
    int ExecuteScalar(const wxSQLite3StatementBuffer& sql);

    // One statement with "?" parameters, to be bound and run many times.
    wxSQLite3Statement PrepareStatement(const std::string& sql);

    long long GetLastRowId() const;

    // Switches the file to the write-ahead log, which stays with the file: readers then take
    // no lock on the file and look for no journal on every statement, and a write syncs once.
    // False, with the journal kept, when it cannot switch now (another process is using the
    // file) or the file cannot have one.
    bool UseWriteAheadLog();

    void Begin();
    void Commit();
    void Rollback();
    // True while no transaction is open.
    bool GetAutoCommit() const;

private:
    sqlite3* connection() const;
    sqlite3_stmt* prepare(const char* sql);
    // The statement of the text, kept or prepared; it goes back through m_statements.
    SqliteStatementCache::EntryPtr lend(const char* sql);

    sqlite3* m_db;
    std::shared_ptr<SqliteStatementCache> m_statements;
};
