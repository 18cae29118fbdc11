/*
 * Stores key/name/value settings and a version row in SQLite. The connection comes from the base
 * class, and initDB must have created the tables before the other methods can use them. The
 * methods that read or write rows hold m_mutex for all their database work; Poco's Mutex is
 * recursive, so setConfigValue can call doesConfigExist while it already holds the lock. SQLite
 * exceptions do not leave these methods: they are logged and turned into false, -1 or the caller's
 * default.
 */
#include "pluginsearch/SearchDB.h"

#include "morvath/data/wxSQLite3Exception.h"

#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

namespace Nerova {
namespace Search {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("Search"); }

} // namespace

SearchDB::SearchDB() = default;

SearchDB::~SearchDB() = default;

bool SearchDB::initDB() {
    try {
        if (!m_db) return false;
        if (!m_db->TableExists("PLUGIN_CONFIG", "")) {
            m_db->ExecuteUpdate("CREATE TABLE PLUGIN_CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, PRIMARY KEY (KEY, NAME));");
        }
        // Tables are created only when absent, so an existing database keeps its rows. A new
        // version table gets its row at once, because the check below needs to read version 1 for
        // initDB to succeed.
        if (!m_db->TableExists("VERSION", "")) {
            m_db->ExecuteUpdate("CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);");
            setVersionInfo(1, "OK", "");
        }
        return doVersionUpdates() == 1;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

int SearchDB::getVersionInfo(std::string& status, std::string& notes) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    // Stays -1, with status and notes untouched, unless a row is read.
    int version = -1;
    if (!m_db) return version;
    try {
        wxSQLite3ResultSet result = m_db->ExecuteQuery("select * from VERSION;");
        if (result.NextRow()) {
            version = result.GetInt("VERSIONID", 0);
            status = result.GetStdString("STATUS");
            notes = result.GetStdString("NOTES");
        }
        result.Finalize();
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return version;
}

bool SearchDB::setVersionInfo(int version, const std::string& status, const std::string& notes) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        // Clearing the table first keeps it at one row, which matters because getVersionInfo looks
        // at the first row only.
        m_db->ExecuteUpdate("DELETE FROM VERSION;");
        wxSQLite3StatementBuffer sql;
        // The %q format doubles single quotes, so the note can't goes into the statement as can''t
        // and does not end the text early.
        sql.Format("INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (%d, '%q', '%q');", version, status.c_str(),
                   notes.c_str());
        m_db->ExecuteUpdate(sql);
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Logs the stored version and returns it unchanged. A missing row gives -1, which makes initDB
// return false.
int SearchDB::doVersionUpdates() {
    std::string status, notes;
    const int version = getVersionInfo(status, notes);
    logger().information("Quorl DB Version is at " + Poco::NumberFormatter::format(version));
    return version;
}

// A database error also gives false. In setConfigValue that leads to an insert, which the primary
// key on (KEY, NAME) refuses if the pair is there after all.
bool SearchDB::doesConfigExist(const std::string& key, const std::string& name) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) {
        logger().error("doesConfigExist called when DB is invalid!");
        return false;
    }
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from PLUGIN_CONFIG where KEY='%q' and NAME='%q';", key.c_str(), name.c_str());
        wxSQLite3ResultSet result = m_db->ExecuteQuery(sql);
        if (result.NextRow()) return true;
        result.Finalize();
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return false;
}

bool SearchDB::setConfigValue(const std::string& key, const std::string& name, const std::string& value) {
    // Held across the look-up and the write so that two writers cannot both insert.
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) {
        logger().error("Setting Config Value when DB is invalid!");
        return false;
    }
    try {
        wxSQLite3StatementBuffer sql;
        if (doesConfigExist(key, name)) {
            sql.Format("update PLUGIN_CONFIG set VALUE='%q' where KEY='%q' and NAME='%q';", value.c_str(), key.c_str(),
                       name.c_str());
        } else {
            sql.Format("insert into PLUGIN_CONFIG (KEY, NAME, VALUE) values ('%q', '%q', '%q');", key.c_str(),
                       name.c_str(), value.c_str());
        }
        m_db->ExecuteUpdate(sql);
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

std::string SearchDB::getConfigValue(const std::string& key, const std::string& name, const std::string& defaultValue) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    std::string result = defaultValue;
    if (!m_db) {
        logger().error("getConfigValue called when DB is invalid!");
        return result;
    }
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from PLUGIN_CONFIG where KEY='%q' and NAME='%q';", key.c_str(), name.c_str());
        wxSQLite3ResultSet query = m_db->ExecuteQuery(sql);
        // A stored empty value replaces the default too; the default is for a pair that has no
        // row.
        if (query.NextRow()) result = query.GetStdString("VALUE");
        query.Finalize();
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        // Not result, which may already hold a value when a later step of the query throws.
        return defaultValue;
    }
    return result;
}

} // namespace Search
} // namespace Nerova
