/*
 * Keeps shares, permissions, users, history and plug-in settings in one SQLite database. initDB()
 * creates the tables that are missing and then brings an older schema up to version 5 step by
 * step, with the single row of VERSION as the record of how far it came. The settings methods read
 * and write values under a pair of key and name. They all work on m_db under m_mutex, which is
 * recursive, so one locked method may call another. SQLite errors are logged and reach callers as
 * false, -1 or the default value, not as exceptions.
 */
#include "pluginfenwyk/FenwykDB.h"

#include "morvath/wxSQLite3Exception.h"

#include <Poco/Logger.h>
#include <Poco/String.h>

namespace Nerova {
namespace Fenwyk {

namespace {

// New databases get the version 5 layout at once, so SHARE already has the columns that the steps
// to versions 3, 4 and 5 add. A further column has to go both here and into a new upgrade step.
const char* const CREATE_SHARE = "CREATE TABLE SHARE                                  (SHAREID INTEGER primary key AUTOINCREMENT,                                  SHARENAME TEXT,                                  SHARELOCATION TEXT, \t\t\t\t\t\t\t\t VALIDITYPERIOD TEXT,                                  VIEWMODE TEXT, SHARESIZELIMIT INTEGER,VIEWSIZE INTEGER,THUMBSIZE INTEGER, ALLOWPUBLICACCESS INTEGER);";
const char* const CREATE_PERMISSION = "CREATE TABLE PERMISSION                                  (ID INTEGER PRIMARY KEY AUTOINCREMENT,                                  SHAREID INTEGER,                                  USERID INTEGER, WRITEMODE INTEGER);";
const char* const CREATE_USER = "CREATE TABLE USER                                  (USERID INTEGER primary key AUTOINCREMENT,                                  USERNAME TEXT,                                     USERPASSWORD TEXT);";
const char* const CREATE_HISTORY = "CREATE TABLE HISTORY                                  (HISTORYID INTEGER primary key AUTOINCREMENT,                                  SHAREID INTEGER,                                  SHARELOCATION TEXT,                                  DATE TEXT,                                   FILESIZE INTEGER,                                   USERID INTEGER,                                    USERNAME TEXT, ISUPLOAD INTEGER );";
// The pair of KEY and NAME is the primary key, so a setting has one row at most, and a second
// insert of the same pair fails.
const char* const CREATE_PLUGIN_CONFIG = "CREATE TABLE PLUGIN_CONFIG                                  (KEY TEXT,                                  NAME TEXT,                                  VALUE TEXT,                                  PRIMARY KEY(KEY, NAME));";
const char* const CREATE_VERSION = "CREATE TABLE VERSION                                  (VERSIONID INTEGER PRIMARY KEY,                                  STATUS TEXT,                                  NOTES TEXT);";

// %q doubles the single quotes in a value, turning "it's" into "it''s", so that it cannot end the
// SQL string early. It adds no quotes around the value; the templates supply those.
const char* const CONFIG_EXISTS = "select * from PLUGIN_CONFIG where KEY='%q'                                                and NAME='%q';";
const char* const CONFIG_GET = "select * from PLUGIN_CONFIG where KEY='%q' and NAME='%q';";
// The order of the arguments differs: the update takes value, key, name, and the insert below
// takes key, name, value.
const char* const CONFIG_UPDATE = "update PLUGIN_CONFIG set VALUE='%q'                         where KEY='%q' and NAME='%q';";
const char* const CONFIG_INSERT = "insert into PLUGIN_CONFIG (KEY, NAME,                            VALUE) values ('%q', '%q', '%q');";

Poco::Logger& logger() { return Poco::Logger::get("Fenwyk"); }

} // namespace

FenwykDB::FenwykDB() : hasLegacyUserTable(false) {}

FenwykDB::~FenwykDB() = default;

// True means that every table is there and the schema stands at exactly version 5. A database at
// version 6 would give false, just like one stuck at version 4.
bool FenwykDB::initDB() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        // The legacy USER table holds passwords in the clear; what is deleted must not linger.
        m_db->ExecuteUpdate("PRAGMA secure_delete = ON;");
        if (!m_db->TableExists("SHARE", "")) m_db->ExecuteUpdate(CREATE_SHARE);
        if (!m_db->TableExists("PERMISSION", "")) m_db->ExecuteUpdate(CREATE_PERMISSION);
        // The flag tells that the table was there before this call, not that it holds any rows. A
        // table created just now leaves it false.
        if (m_db->TableExists("USER", ""))
            hasLegacyUserTable = true;
        else
            m_db->ExecuteUpdate(CREATE_USER);
        if (!m_db->TableExists("HISTORY", "")) m_db->ExecuteUpdate(CREATE_HISTORY);
        // These two cache tables are dropped and not created again. DROP TABLE only marks their
        // pages as free; VACUUM rebuilds the file and gives the space back.
        if (m_db->TableExists("THUMBNAILCACHE", "")) {
            m_db->ExecuteUpdate("DROP TABLE THUMBNAILCACHE;");
            m_db->ExecuteUpdate("VACUUM;");
        }
        if (m_db->TableExists("VIEWIMAGECACHE", "")) {
            m_db->ExecuteUpdate("DROP TABLE VIEWIMAGECACHE");
            m_db->ExecuteUpdate("VACUUM;");
        }
        if (!m_db->TableExists("PLUGIN_CONFIG", "")) m_db->ExecuteUpdate(CREATE_PLUGIN_CONFIG);
        // Without this table the version is set to 5 straight away, so none of the upgrade steps
        // run. If that write fails, getVersionInfo() finds no row and returns -1, and initDB()
        // returns false.
        if (!m_db->TableExists("VERSION", "")) {
            m_db->ExecuteUpdate(CREATE_VERSION);
            setVersionInfo(5, "OK", "");
        }
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
    return doVersionUpdates() == 5;
}

// Takes no lock and catches nothing: upgradeTo() does the catching, and doVersionUpdates() holds
// the lock around it.
bool FenwykDB::columnExists(const std::string& table, const std::string& column) {
    wxSQLite3StatementBuffer sql;
    // table_info gives one row per column, and no rows for an unknown table, which ends as false.
    // %w escapes double quotes, as the name stands between them here.
    sql.Format("PRAGMA table_info(\"%w\");", table.c_str());
    wxSQLite3ResultSet rs = m_db->ExecuteQuery(sql);
    while (rs.NextRow()) {
        // SQLite ignores case in column names, so the comparison does too.
        if (Poco::icompare(rs.GetStdString("name"), column) == 0) return true;
    }
    return false;
}

// Runs all the statements first and then looks at the tables, because an ALTER also fails when its
// column exists already. Say ISUPLOAD is there from a broken earlier run and WRITEMODE is not: the
// first statement adds WRITEMODE, the second fails, both columns are found, and version 2 is
// recorded.
void FenwykDB::upgradeTo(int version, std::initializer_list<AddedColumn> columns) {
    // Each column on its own: one that is already there must not keep the next one out.
    bool failed = false;
    for (const AddedColumn& added : columns) {
        try {
            m_db->ExecuteUpdate(added.statement);
        } catch (...) {
            failed = true;
        }
    }
    // Only informative, since a failed statement may just mean that the column was there. The
    // check below decides.
    if (failed) logger().information("Fenwyk Exception updating to version " + std::to_string(version) + "...");

    bool complete = true;
    for (const AddedColumn& added : columns) {
        try {
            if (!columnExists(added.table, added.column)) complete = false;
        } catch (...) {
            // A check that cannot be made counts as a missing column, so the version is never
            // raised on a guess.
            complete = false;
        }
    }
    // The version rises only with all columns in place. Otherwise the old number stays, and the
    // next start tries the same step again.
    if (complete)
        setVersionInfo(version, "OK", "Updated");
    else
        logger().error("Fenwyk DB stays below version " + std::to_string(version) + ": a new column could not be added");
}

// Returns the version reached, or -1 without a database or a readable version row. Starting at 1,
// one call can go through all four steps to 5.
int FenwykDB::doVersionUpdates() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return -1;
    std::string status, notes;
    int version = getVersionInfo(status, notes);
    logger().information("Fenwyk DB Version is at " + std::to_string(version));

    if (version == 1) {
        logger().information("Fenwyk Updaing DB Version...");
        // The default also applies to the rows already stored: existing permissions get WRITEMODE
        // 0 and existing history entries ISUPLOAD 0.
        upgradeTo(2, {{"PERMISSION", "WRITEMODE", "Alter table PERMISSION ADD WRITEMODE INTEGER DEFAULT 0;"},
                      {"HISTORY", "ISUPLOAD", "ALTER TABLE HISTORY ADD ISUPLOAD INTEGER DEFAULT 0;"}});
    }
    // The version is read again after each step and not assumed. If the step from 2 to 3 fails,
    // this still reads 2, the later tests do not match, and the method returns 2.
    version = getVersionInfo(status, notes);
    if (version == 2) {
        logger().information("Fenwyk Updaing DB Version...3");
        upgradeTo(3, {{"SHARE", "SHARESIZELIMIT", "Alter table SHARE ADD SHARESIZELIMIT INTEGER DEFAULT 0;"}});
    }
    version = getVersionInfo(status, notes);
    if (version == 3) {
        logger().information("Fenwyk Updating DB Version...4");
        upgradeTo(4, {{"SHARE", "THUMBSIZE", "Alter table SHARE ADD THUMBSIZE INTEGER DEFAULT 1;"},
                      {"SHARE", "VIEWSIZE", "Alter table SHARE ADD VIEWSIZE INTEGER DEFAULT 0;"}});
    }
    version = getVersionInfo(status, notes);
    if (version == 4) {
        logger().information("Fenwyk Updaing DB Version...5");
        upgradeTo(5, {{"SHARE", "ALLOWPUBLICACCESS", "Alter table SHARE ADD ALLOWPUBLICACCESS INTEGER DEFAULT 0;"}});
    }
    return getVersionInfo(status, notes);
}

// When there is no database or no row, the result is -1, and status and notes keep what the caller
// had in them.
int FenwykDB::getVersionInfo(std::string& status, std::string& notes) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    int version = -1;
    if (!m_db) return version;
    try {
        wxSQLite3ResultSet rs = m_db->ExecuteQuery("select * from VERSION;");
        // One row is enough, since setVersionInfo() deletes the old rows before it inserts the new
        // one.
        if (rs.NextRow()) {
            version = rs.GetInt("VERSIONID", 0);
            status = rs.GetStdString("STATUS");
            notes = rs.GetStdString("NOTES");
        }
        rs.Finalize();
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return version;
}

bool FenwykDB::setVersionInfo(int version, const std::string& status, const std::string& notes) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        // One transaction, so that a failed insert leaves the old row.
        m_db->Begin();
        m_db->ExecuteUpdate("DELETE FROM VERSION;");
        wxSQLite3StatementBuffer sql;
        sql.Format("INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (%d, '%q', '%q');", version, status.c_str(),
                   notes.c_str());
        m_db->ExecuteUpdate(sql);
        m_db->Commit();
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        try {
            // SQLite ends a transaction by itself on some errors, and a failed Begin() opens none;
            // a rollback would then fail in turn. Autocommit being off shows that a transaction is
            // still open.
            if (!m_db->GetAutoCommit()) m_db->Rollback();
        } catch (wxSQLite3Exception& rollbackError) {
            logger().error(rollbackError.GetMessage());
        }
        return false;
    }
}

// False stands for a missing setting and also for a failed query or no database; the log alone
// tells an SQLite error from the rest.
bool FenwykDB::doesConfigExist(const std::string& key, const std::string& name) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(CONFIG_EXISTS, key.c_str(), name.c_str());
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(sql);
        bool exists = rs.NextRow();
        rs.Finalize();
        return exists;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// The default is returned without a database, without a matching row and after an error while
// reading. A stored row takes precedence over it.
std::string FenwykDB::getConfigValue(const std::string& key, const std::string& name, const std::string& defaultValue) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    std::string value = defaultValue;
    if (!m_db) return value;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(CONFIG_GET, key.c_str(), name.c_str());
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(sql);
        if (rs.NextRow()) value = rs.GetStdString("VALUE");
        rs.Finalize();
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return value;
}

bool FenwykDB::setConfigValue(const std::string& key, const std::string& name, const std::string& value) {
    // Held across the test and the write, so that two writers cannot both insert.
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        // doesConfigExist() locks the same mutex again, which works because Poco::Mutex is
        // recursive. Should its query fail although the row exists, the insert is chosen, the
        // primary key rejects it, and this method returns false with the old value kept.
        if (doesConfigExist(key, name))
            sql.Format(CONFIG_UPDATE, value.c_str(), key.c_str(), name.c_str());
        else
            sql.Format(CONFIG_INSERT, key.c_str(), name.c_str(), value.c_str());
        m_db->ExecuteUpdate(sql);
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

} // namespace Fenwyk
} // namespace Nerova
