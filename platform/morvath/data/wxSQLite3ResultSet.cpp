/*
 * Walks the rows of a statement whose first step has already been run, and reads columns of the
 * current row. NextRow() hands out that first row without stepping, then steps once for each
 * further call until the end. The getters go through checkRow(), so they need a NextRow() that
 * answered true. Finalize() releases the statement in the way that fits its origin: back to the
 * cache, finalized, or only reset. Moving a set passes that duty on and leaves the source empty.
 */
#include "morvath/data/wxSQLite3ResultSet.h"

#include "morvath/data/wxSQLite3Exception.h"


#include <sqlite3.h>

#include <cstring>

// An empty set is at its end and has no columns, but NextRow() on it throws, as there is no
// statement.
wxSQLite3ResultSet::wxSQLite3ResultSet()
    : m_db(nullptr), m_stmt(nullptr), m_pending(false), m_onRow(false), m_eof(true), m_ownsStatement(true) {}

wxSQLite3ResultSet::wxSQLite3ResultSet(sqlite3* db, sqlite3_stmt* stmt, bool hasRow, bool ownsStatement)
    : m_db(db), m_stmt(stmt), m_pending(true), m_onRow(false), m_eof(!hasRow), m_ownsStatement(ownsStatement) {}

// lent must not be null. m_stmt is read from it before it is moved away, which holds because
// m_stmt is declared ahead of m_lent and members are initialized in declaration order.
wxSQLite3ResultSet::wxSQLite3ResultSet(sqlite3* db, std::shared_ptr<SqliteStatementCache> cache,
                                       SqliteStatementCache::EntryPtr lent, bool hasRow)
    : m_db(db), m_stmt(lent->statement), m_pending(true), m_onRow(false), m_eof(!hasRow), m_ownsStatement(true),
      m_cache(std::move(cache)), m_lent(std::move(lent)) {}

wxSQLite3ResultSet::~wxSQLite3ResultSet() { Finalize(); }

wxSQLite3ResultSet::wxSQLite3ResultSet(wxSQLite3ResultSet&& other) noexcept
    : m_db(other.m_db), m_stmt(other.m_stmt), m_pending(other.m_pending), m_onRow(other.m_onRow),
      m_eof(other.m_eof), m_ownsStatement(other.m_ownsStatement), m_cache(std::move(other.m_cache)),
      m_lent(std::move(other.m_lent)) {
    // The raw pointers were only copied; without this the source's destructor would release the
    // same statement again.
    other.reset();
}

wxSQLite3ResultSet& wxSQLite3ResultSet::operator=(wxSQLite3ResultSet&& other) noexcept {
    if (this != &other) {
        // The set's own statement has to be released before its pointers are overwritten, or
        // nothing could release it later.
        Finalize();
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        m_pending = other.m_pending;
        m_onRow = other.m_onRow;
        m_eof = other.m_eof;
        m_ownsStatement = other.m_ownsStatement;
        m_cache = std::move(other.m_cache);
        m_lent = std::move(other.m_lent);
        other.reset();
    }
    return *this;
}

// Forgets m_stmt without releasing it, so it is called only once the statement has been released
// or has passed to another set.
void wxSQLite3ResultSet::reset() noexcept {
    m_db = nullptr;
    m_stmt = nullptr;
    m_pending = false;
    m_onRow = false;
    m_eof = true;
    m_ownsStatement = true;
    m_cache.reset();
    m_lent.reset();
}

// For a lent statement m_stmt is a second pointer to the one inside m_lent, so only the entry is
// released. A second call finds both null and does nothing.
void wxSQLite3ResultSet::Finalize() {
    if (m_lent) {
        if (m_cache)
            m_cache->giveBack(std::move(m_lent));
        else
            SqliteStatementCache::finalize(std::move(m_lent));
    } else if (m_stmt) {
        if (m_ownsStatement)
            sqlite3_finalize(m_stmt);
        else
            sqlite3_reset(m_stmt);
    }
    reset();
}

bool wxSQLite3ResultSet::NextRow() {
    if (!m_stmt) throw wxSQLite3Exception(SQLITE_MISUSE, "the result set is finalized");
    // With two rows, the first call answers true without a step, the second steps to row two, the
    // third meets SQLITE_DONE and answers false.
    if (m_pending) {
        m_pending = false;
        m_onRow = !m_eof;
        return m_onRow;
    }
    // Stepping a finished statement again could run it from the start, so the end is remembered
    // here.
    if (m_eof) return false;
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        m_onRow = true;
        return true;
    }
    // Set before the throw as well: after a failed step the getters refuse to read and NextRow()
    // answers false.
    m_onRow = false;
    m_eof = true;
    if (rc == SQLITE_DONE) return false;
    throw wxSQLite3Exception(rc, sqlite3_errmsg(m_db));
}

// Still false while the last row is current, because the end shows only on the step after it; for
// a query without rows it is true from the start.
bool wxSQLite3ResultSet::Eof() const { return m_eof; }

int wxSQLite3ResultSet::GetColumnCount() const { return m_stmt ? sqlite3_column_count(m_stmt) : 0; }

int wxSQLite3ResultSet::FindColumnIndex(const std::string& columnName) const {
    int count = GetColumnCount();
    for (int i = 0; i < count; ++i) {
        // Compared in place: a store reads a row's columns by name under its lock.
        const char* name = sqlite3_column_name(m_stmt, i);
        // The length check rejects a name with an embedded zero byte, which the comparison would
        // read only up to that byte.
        if (name && sqlite3_stricmp(name, columnName.c_str()) == 0 && std::strlen(name) == columnName.size()) return i;
    }
    throw wxSQLite3Exception(SQLITE_ERROR, "no column named " + columnName + " in the result");
}

std::string wxSQLite3ResultSet::GetColumnName(int column) const {
    if (column < 0 || column >= GetColumnCount())
        throw wxSQLite3Exception(SQLITE_RANGE, "column index out of range");
    const char* name = sqlite3_column_name(m_stmt, column);
    return name ? name : "";
}

// SQLite leaves reading without a current row or with a bad index undefined, so both are turned
// into exceptions here.
void wxSQLite3ResultSet::checkRow(int column) const {
    if (!m_onRow) throw wxSQLite3Exception(SQLITE_MISUSE, "the result set has no current row");
    if (column < 0 || column >= GetColumnCount())
        throw wxSQLite3Exception(SQLITE_RANGE, "column index out of range");
}

bool wxSQLite3ResultSet::IsNull(int column) const {
    checkRow(column);
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool wxSQLite3ResultSet::IsNull(const std::string& columnName) const { return IsNull(FindColumnIndex(columnName)); }

int wxSQLite3ResultSet::GetInt(int column, int nullValue) const {
    // SQLite reads a NULL as 0: with 0 for NULL the library is asked once, not twice.
    if (nullValue == 0) {
        checkRow(column);
        return sqlite3_column_int(m_stmt, column);
    }
    if (IsNull(column)) return nullValue;
    return sqlite3_column_int(m_stmt, column);
}

int wxSQLite3ResultSet::GetInt(const std::string& columnName, int nullValue) const {
    return GetInt(FindColumnIndex(columnName), nullValue);
}

long long wxSQLite3ResultSet::GetInt64(int column, long long nullValue) const {
    if (nullValue == 0) {
        checkRow(column);
        return sqlite3_column_int64(m_stmt, column);
    }
    if (IsNull(column)) return nullValue;
    return sqlite3_column_int64(m_stmt, column);
}

long long wxSQLite3ResultSet::GetInt64(const std::string& columnName, long long nullValue) const {
    return GetInt64(FindColumnIndex(columnName), nullValue);
}

std::string wxSQLite3ResultSet::GetStdString(int column, const std::string& nullValue) const {
    checkRow(column);
    // No text for a NULL: a list of thousands of rows asks the library once less for each value.
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    if (!text) return nullValue;
    // The size is asked after the text, because fetching the text may convert the value and change
    // its length. Passing it keeps zero bytes inside the text.
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::string wxSQLite3ResultSet::GetStdString(const std::string& columnName, const std::string& nullValue) const {
    return GetStdString(FindColumnIndex(columnName), nullValue);
}

const unsigned char* wxSQLite3ResultSet::GetBlob(int column, int& length) const {
    // Length is 0 for an SQL NULL and for an empty value alike, so only IsNull() tells them apart.
    // The bytes belong to SQLite and are not to be freed.
    length = 0;
    if (IsNull(column)) return nullptr;
    const void* bytes = sqlite3_column_blob(m_stmt, column);
    length = sqlite3_column_bytes(m_stmt, column);
    return static_cast<const unsigned char*>(bytes);
}
