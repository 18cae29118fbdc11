/*
 * Wraps one SQLite connection and runs SQL text on it. Execute calls borrow a prepared statement
 * through lend(), step it, and return it to the statement cache, either directly or through the
 * result set that carries it. A statement whose step fails here is finalized instead of going
 * back. PrepareStatement bypasses the cache and hands its statement over for good. Open must come
 * first: the connection and the cache are set together and cleared together, and connection()
 * turns use of a closed database into an exception.
 */
#include "morvath/data/wxSQLite3Database.h"

#include "morvath/data/wxSQLite3Exception.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>

namespace {

const int BUSY_TIMEOUT_MS = 5000;
// Enough for every text a store runs on each request; texts that carry values come and go.
const std::size_t KEPT_STATEMENTS = 32;

// SQLite's count of the memory in use takes one process-wide lock on every allocation, which
// every thread on every connection then waits for. Nothing here reads that count.
void configureOnce() {
    // A function-local static is initialized once even when several threads open databases
    // together. SQLite accepts this setting only before it is initialized, so Open calls this
    // ahead of sqlite3_open_v2.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

// Null passes through as null. The cast matters because isspace is undefined for negative char
// values, which UTF-8 bytes can be.
const char* skipSpace(const char* p) {
    while (p && *p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

} // namespace

wxSQLite3Database::wxSQLite3Database() : m_db(nullptr) {}

wxSQLite3Database::~wxSQLite3Database() { Close(); }

void wxSQLite3Database::Open(const std::string& fileName, const std::string& key) {
    // The old connection goes first, so a refused key or a failed open leaves the object closed,
    // not on the previous file.
    Close();
    if (!key.empty()) throw wxSQLite3Exception(SQLITE_MISUSE, "encrypted databases are not supported");
    configureOnce();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(fileName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // SQLite usually hands out a handle even when opening fails. The message is copied from it
    // before it is closed; closing a null handle does nothing.
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw wxSQLite3Exception(rc, message + " (" + fileName + ")");
    }
    // The files hold password hashes, paths and links: their owner alone reads them. SQLite
    // gives its journals the mode of the database file.
    if (!fileName.empty() && fileName != ":memory:") ::chmod(fileName.c_str(), 0600);
    // Another process (a command of the server program, a second server) may be writing the
    // file: wait for it a while instead of failing at once.
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    // From here on m_statements is non-null exactly while m_db is, which lets the other methods
    // use it after checking only the connection.
    m_statements = std::make_shared<SqliteStatementCache>(KEPT_STATEMENTS);
    m_db = db;
}

bool wxSQLite3Database::IsOpen() const { return m_db != nullptr; }

void wxSQLite3Database::Close() {
    if (!m_db) return;
    // Result sets still alive keep the connection until they are finalized; the kept
    // statements go now.
    m_statements->close();
    // Result sets still alive share the cache, so it outlives this reset, and what they give back
    // is finalized because the cache is closed. sqlite3_close_v2 then lets the connection go with
    // its last statement.
    m_statements.reset();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

sqlite3* wxSQLite3Database::connection() const {
    if (!m_db) throw wxSQLite3Exception(SQLITE_MISUSE, "the database is not open");
    return m_db;
}

sqlite3_stmt* wxSQLite3Database::prepare(const char* sql) {
    sqlite3* db = connection();
    if (!sql) throw wxSQLite3Exception(SQLITE_MISUSE, "no statement text");
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, &tail);
    if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, sqlite3_errmsg(db));
    if (!stmt) throw wxSQLite3Exception(SQLITE_MISUSE, "no statement in the text");
    // Only comments and blanks may follow the statement.
    tail = skipSpace(tail);
    // For "SELECT 1; -- note" the tail is "-- note", which compiles to no statement and is
    // accepted. For "SELECT 1; SELECT 2" the tail yields a second statement, so both are finalized
    // and the text is refused.
    if (tail && *tail) {
        sqlite3_stmt* extra = nullptr;
        rc = sqlite3_prepare_v2(db, tail, -1, &extra, nullptr);
        if (rc != SQLITE_OK || extra) {
            sqlite3_finalize(extra);
            sqlite3_finalize(stmt);
            throw wxSQLite3Exception(SQLITE_MISUSE, "more than one statement in the text");
        }
    }
    return stmt;
}

// The connection is checked first because there is no cache while the database is closed. The hash
// is worked out once and stored in the entry, where giveBack() compares it again.
SqliteStatementCache::EntryPtr wxSQLite3Database::lend(const char* sql) {
    connection();
    if (!sql) throw wxSQLite3Exception(SQLITE_MISUSE, "no statement text");
    const std::size_t length = std::strlen(sql);
    const std::size_t hash = SqliteStatementCache::hashOf(sql, length);
    if (SqliteStatementCache::EntryPtr kept = m_statements->take(sql, length, hash)) return kept;
    SqliteStatementCache::EntryPtr entry(new SqliteStatementCache::Entry);
    entry->statement = prepare(sql);
    entry->sql.assign(sql, length);
    entry->hash = hash;
    return entry;
}

// Without a database name the unqualified sqlite_master is that of the main database; an attached
// one has to be named.
bool wxSQLite3Database::TableExists(const std::string& tableName, const std::string& databaseName) {
    wxSQLite3StatementBuffer sql;
    if (databaseName.empty())
        sql.Format("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=%Q COLLATE NOCASE;",
                   tableName.c_str());
    else
        sql.Format("SELECT COUNT(*) FROM \"%w\".sqlite_master WHERE type='table' AND name=%Q COLLATE NOCASE;",
                   databaseName.c_str(), tableName.c_str());
    return ExecuteScalar(sql) > 0;
}

int wxSQLite3Database::ExecuteUpdate(const char* sql) {
    SqliteStatementCache::EntryPtr entry = lend(sql);
    int rc;
    // Rows are stepped over, since a statement has finished its work only at SQLITE_DONE.
    while ((rc = sqlite3_step(entry->statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        // The text belongs to the connection and later calls may overwrite it, so it is copied
        // before the statement is finalized.
        std::string message = sqlite3_errmsg(m_db);
        SqliteStatementCache::finalize(std::move(entry));
        throw wxSQLite3Exception(rc, message);
    }
    // SQLite sets this count for INSERT, UPDATE and DELETE; other statements leave it as it was.
    const int changed = sqlite3_changes(m_db);
    m_statements->giveBack(std::move(entry));
    return changed;
}

int wxSQLite3Database::ExecuteUpdate(const std::string& sql) { return ExecuteUpdate(sql.c_str()); }

int wxSQLite3Database::ExecuteUpdate(const wxSQLite3StatementBuffer& sql) { return ExecuteUpdate(sql.GetText()); }

wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const char* sql) {
    SqliteStatementCache::EntryPtr entry = lend(sql);
    int rc = sqlite3_step(entry->statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        std::string message = sqlite3_errmsg(m_db);
        SqliteStatementCache::finalize(std::move(entry));
        throw wxSQLite3Exception(rc, message);
    }
    // The row already stepped to is not lost: the flag tells the set to hand it out on its first
    // NextRow(). The set shares the cache so that it can return the statement even after Close().
    return wxSQLite3ResultSet(m_db, m_statements, std::move(entry), rc == SQLITE_ROW);
}

wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const std::string& sql) { return ExecuteQuery(sql.c_str()); }

wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const wxSQLite3StatementBuffer& sql) {
    return ExecuteQuery(sql.GetText());
}

int wxSQLite3Database::ExecuteScalar(const char* sql) {
    // The set's destructor gives the statement back on every way out, the throw below included.
    wxSQLite3ResultSet rs = ExecuteQuery(sql);
    if (!rs.NextRow() || rs.GetColumnCount() < 1)
        throw wxSQLite3Exception(SQLITE_ERROR, "the scalar query gave no value");
    return rs.GetInt(0);
}

int wxSQLite3Database::ExecuteScalar(const std::string& sql) { return ExecuteScalar(sql.c_str()); }

int wxSQLite3Database::ExecuteScalar(const wxSQLite3StatementBuffer& sql) { return ExecuteScalar(sql.GetText()); }

wxSQLite3Statement wxSQLite3Database::PrepareStatement(const std::string& sql) {
    return wxSQLite3Statement(m_db, prepare(sql.c_str()));
}

bool wxSQLite3Database::UseWriteAheadLog() {
    try {
        wxSQLite3ResultSet rs = ExecuteQuery("PRAGMA journal_mode=WAL;");
        return rs.NextRow() && sqlite3_stricmp(rs.GetStdString(0).c_str(), "wal") == 0;
    } catch (wxSQLite3Exception&) {
        return false;
    }
}

long long wxSQLite3Database::GetLastRowId() const { return sqlite3_last_insert_rowid(connection()); }

// SQLite does not nest these: a BEGIN inside an open transaction fails and throws.
void wxSQLite3Database::Begin() { ExecuteUpdate("BEGIN TRANSACTION;"); }

void wxSQLite3Database::Commit() { ExecuteUpdate("COMMIT TRANSACTION;"); }

void wxSQLite3Database::Rollback() { ExecuteUpdate("ROLLBACK TRANSACTION;"); }

bool wxSQLite3Database::GetAutoCommit() const { return sqlite3_get_autocommit(connection()) != 0; }
