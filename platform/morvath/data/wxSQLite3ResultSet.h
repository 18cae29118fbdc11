#pragma once

#include "morvath/Api.h"
#include "morvath/data/SqliteStatementCache.h"

#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// The rows of a query. The database has already run the first step when the set is handed
// out, so a statement that changes data has taken effect even if no row is ever read.
// Columns are found by index or by name (names compare without case, as in SQL).
// The statement is released (given back to its connection's kept statements, or, for a
// prepared wxSQLite3Statement, reset) by Finalize() or by the destructor.
class MORVATH_API wxSQLite3ResultSet {
public:
    wxSQLite3ResultSet();
    ~wxSQLite3ResultSet();
    wxSQLite3ResultSet(wxSQLite3ResultSet&& other) noexcept;
    wxSQLite3ResultSet& operator=(wxSQLite3ResultSet&& other) noexcept;
    wxSQLite3ResultSet(const wxSQLite3ResultSet&) = delete;
    wxSQLite3ResultSet& operator=(const wxSQLite3ResultSet&) = delete;

    // Moves to the next row (the first row on the first call); false when there is none.
    bool NextRow();
    bool Eof() const;

    int GetColumnCount() const;
    // Throws when the result has no column of that name.
    int FindColumnIndex(const std::string& columnName) const;
    std::string GetColumnName(int column) const;

    // The getters read the current row and answer nullValue for an SQL NULL.
    bool IsNull(int column) const;
    bool IsNull(const std::string& columnName) const;
    int GetInt(int column, int nullValue = 0) const;
    int GetInt(const std::string& columnName, int nullValue = 0) const;
    long long GetInt64(int column, long long nullValue = 0) const;
    long long GetInt64(const std::string& columnName, long long nullValue = 0) const;
    std::string GetStdString(int column, const std::string& nullValue = "") const;
    std::string GetStdString(const std::string& columnName, const std::string& nullValue = "") const;
    // The column's bytes, valid until the next row; null for an SQL NULL or an empty value.
    const unsigned char* GetBlob(int column, int& length) const;

    void Finalize();

private:
    friend class wxSQLite3Database;
    friend class wxSQLite3Statement;
    // A set that does not own its statement only resets it when it is finalized.
    wxSQLite3ResultSet(sqlite3* db, sqlite3_stmt* stmt, bool hasRow, bool ownsStatement = true);
    // A set of a statement lent by the cache, which it goes back to.
    wxSQLite3ResultSet(sqlite3* db, std::shared_ptr<SqliteStatementCache> cache, SqliteStatementCache::EntryPtr lent,
                       bool hasRow);
    void checkRow(int column) const;
    void reset() noexcept;

    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
    bool m_pending; // the first row was stepped to but not yet handed out by NextRow
    bool m_onRow;
    bool m_eof;
    bool m_ownsStatement;
    std::shared_ptr<SqliteStatementCache> m_cache;
    SqliteStatementCache::EntryPtr m_lent;
};
