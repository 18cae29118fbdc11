/*
 * Keeps guest names and password hashes in an SQLite table and answers lookups, logins and
 * changes. Each public operation takes the mutex for its database work, while the slow password
 * hashing runs outside it. Database exceptions are caught and logged here, so callers see only -1,
 * false, an empty pointer or a shorter list. Changes also move a counter that can be read without
 * the lock.
 */
#include "morvath/data/GuestRegistry.h"

#include "morvath/data/PasswordHash.h"
#include "morvath/data/wxSQLite3Exception.h"
#include "morvath/data/wxSQLite3ResultSet.h"
#include "morvath/data/wxSQLite3StatementBuffer.h"

#include <Poco/Logger.h>

namespace Nerova {
namespace Misc {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("Guests"); }

// Reads the columns by name, so a query whose rows come here must select both ID and NAME. The
// password is left empty on purpose.
boost::shared_ptr<Data::GuestUser> record(const wxSQLite3ResultSet& rs) {
    boost::shared_ptr<Data::GuestUser> guest(new Data::GuestUser(rs.GetStdString("NAME"), ""));
    guest->setId(rs.GetInt("ID"));
    return guest;
}

} // namespace

// AUTOINCREMENT is what keeps the id of a deleted guest from being given out again; a plain
// INTEGER PRIMARY KEY could reuse the highest one. UNIQUE on the name is what add relies on to
// detect duplicates.
GuestRegistry::GuestRegistry()
    : m_file("guests.db",
             "CREATE TABLE IF NOT EXISTS GUESTS (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT NOT NULL UNIQUE, "
             "PASSWORD TEXT NOT NULL);",
             "Guests") {}

int GuestRegistry::add(const std::string& name, const std::string& password) {
    if (name.empty() || password.empty()) return -1;
    // Hashed before the lock is taken, so other threads are not held up by the key derivation.
    const std::string hash = PasswordHash::hash(password);
    Poco::FastMutex::ScopedLock lock(m_mutex);
    wxSQLite3Database* db = m_file.open();
    if (!db) return -1;
    try {
        wxSQLite3StatementBuffer sql;
        // %q doubles single quotes, so O'Brien is written as O''Brien and stays inside its
        // literal. With OR IGNORE a name already taken inserts no row and raises no error; the row
        // count of 0 then leads to -1.
        sql.Format("INSERT OR IGNORE INTO GUESTS (NAME, PASSWORD) VALUES ('%q', '%q');", name.c_str(), hash.c_str());
        if (db->ExecuteUpdate(sql) != 1) return -1;
        ++m_changes;
        // Read while the lock is still held, so no other insert through this registry can replace
        // the value first.
        return static_cast<int>(db->GetLastRowId());
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return -1;
    }
}

int GuestRegistry::idOf(const std::string& name) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try {
        wxSQLite3Statement* statement = m_file.prepared("SELECT ID FROM GUESTS WHERE NAME=?;");
        if (!statement) return -1;
        // The name is bound as a value and never parsed as SQL, so it needs no quoting.
        statement->Bind(1, name);
        wxSQLite3ResultSet rs = statement->ExecuteQuery();
        return rs.NextRow() ? rs.GetInt(0) : -1;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return -1;
    }
}

int GuestRegistry::verify(const std::string& name, const std::string& password) {
    // Stays -1 when no row matches, which later selects the decoy hash.
    int id = -1;
    std::string stored;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        try {
            wxSQLite3Statement* statement = m_file.prepared("SELECT ID, PASSWORD FROM GUESTS WHERE NAME=?;");
            if (!statement) return -1;
            statement->Bind(1, name);
            wxSQLite3ResultSet rs = statement->ExecuteQuery();
            if (rs.NextRow()) {
                id = rs.GetInt(0);
                stored = rs.GetStdString(1);
            }
        } catch (wxSQLite3Exception& e) {
            logger().error(e.GetMessage());
            return -1;
        }
    }
    // The hash runs outside the lock, and for unknown names too, so that the time taken tells
    // nothing about which names exist.
    static const std::string decoy = PasswordHash::hash("decoy");
    // Ids start at 1, so id > 0 means the name was found. For an unknown name the password "decoy"
    // does match the decoy, yet the id test below still gives -1.
    const bool match = PasswordHash::verify(password, id > 0 ? stored : decoy);
    return id > 0 && match ? id : -1;
}

boost::shared_ptr<Data::GuestUser> GuestRegistry::get(int id) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (id < 1) return {};
    try {
        wxSQLite3Statement* statement = m_file.prepared("SELECT ID, NAME FROM GUESTS WHERE ID=?;");
        if (!statement) return {};
        // Bound as text; the column's integer affinity makes SQLite compare "7" as the number 7.
        // The quoted ids in the statements further down work the same way.
        statement->Bind(1, std::to_string(id));
        wxSQLite3ResultSet rs = statement->ExecuteQuery();
        if (rs.NextRow()) return record(rs);
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return {};
}

// If reading fails part way, the guests read so far are returned; an empty list can therefore mean
// no guests or a failure.
std::vector<boost::shared_ptr<Data::GuestUser>> GuestRegistry::all() {
    std::vector<boost::shared_ptr<Data::GuestUser>> guests;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    wxSQLite3Database* db = m_file.open();
    if (!db) return guests;
    try {
        wxSQLite3ResultSet rs = db->ExecuteQuery("SELECT ID, NAME FROM GUESTS ORDER BY ID;");
        while (rs.NextRow()) guests.push_back(record(rs));
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return guests;
}

bool GuestRegistry::remove(int id) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    wxSQLite3Database* db = m_file.open();
    if (!db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("DELETE FROM GUESTS WHERE ID='%d';", id);
        // Counted before the statement runs, so a delete that finds no row moves the counter too.
        ++m_changes;
        // False for an id that names no guest, since no row is then affected.
        return db->ExecuteUpdate(sql) == 1;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

bool GuestRegistry::setPassword(int id, const std::string& password) {
    // Refused before hashing, as in add, so that no guest ends up with an empty password.
    if (password.empty()) return false;
    const std::string hash = PasswordHash::hash(password);
    Poco::FastMutex::ScopedLock lock(m_mutex);
    wxSQLite3Database* db = m_file.open();
    if (!db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("UPDATE GUESTS SET PASSWORD='%q' WHERE ID='%d';", hash.c_str(), id);
        ++m_changes;
        return db->ExecuteUpdate(sql) == 1;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Created on first use; C++11 makes that initialization run once even when several threads arrive
// together.
GuestRegistry& guestRegistry() {
    static GuestRegistry registry;
    return registry;
}

} // namespace Misc
} // namespace Nerova
