/*
 * Owns one prepared statement through binding, running and finalizing. Each run ends with a reset,
 * which makes the statement ready for new values and leaves the bound ones in place.
 * ExecuteUpdate() resets it itself; after ExecuteQuery() the returned set does so, and until then
 * SQLite refuses further binding.
 */
#include "morvath/data/wxSQLite3Statement.h"

#include "morvath/data/wxSQLite3Exception.h"

#include <sqlite3.h>

wxSQLite3Statement::wxSQLite3Statement() : m_db(nullptr), m_stmt(nullptr) {}

wxSQLite3Statement::wxSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}

wxSQLite3Statement::~wxSQLite3Statement() { Finalize(); }

wxSQLite3Statement::wxSQLite3Statement(wxSQLite3Statement&& other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt) {
    // Ownership moves with the pointer; if both kept it, the statement would be finalized twice.
    other.m_db = nullptr;
    other.m_stmt = nullptr;
}

wxSQLite3Statement& wxSQLite3Statement::operator=(wxSQLite3Statement&& other) noexcept {
    if (this != &other) {
        Finalize();
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        other.m_db = nullptr;
        other.m_stmt = nullptr;
    }
    return *this;
}

sqlite3_stmt* wxSQLite3Statement::statement() const {
    if (!m_stmt) throw wxSQLite3Exception(SQLITE_MISUSE, "the statement is finalized");
    return m_stmt;
}

void wxSQLite3Statement::Bind(int index, const std::string& text) {
    // The explicit length keeps zero bytes inside the text. An index outside the statement's
    // parameters fails and throws.
    const int rc = sqlite3_bind_text(statement(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, sqlite3_errmsg(m_db));
}

void wxSQLite3Statement::Bind(int index, const unsigned char* blob, int length) {
    // A zero-length blob of a null pointer would bind NULL.
    static const unsigned char empty = 0;
    const int rc = sqlite3_bind_blob(statement(), index, blob ? blob : &empty, length, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, sqlite3_errmsg(m_db));
}

int wxSQLite3Statement::ExecuteUpdate() {
    sqlite3_stmt* stmt = statement();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        // The message is copied before the reset, a further call on the connection that may
        // replace it.
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_reset(stmt);
        throw wxSQLite3Exception(rc, message);
    }
    sqlite3_reset(stmt);
    return sqlite3_changes(m_db);
}

wxSQLite3ResultSet wxSQLite3Statement::ExecuteQuery() {
    sqlite3_stmt* stmt = statement();
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_reset(stmt);
        throw wxSQLite3Exception(rc, message);
    }
    // The last argument marks the statement as not owned, so the set resets it and it can run
    // again. This object must outlive the set, which holds the bare pointer.
    return wxSQLite3ResultSet(m_db, stmt, rc == SQLITE_ROW, false);
}

void wxSQLite3Statement::Finalize() {
    if (m_stmt) sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_db = nullptr;
}
