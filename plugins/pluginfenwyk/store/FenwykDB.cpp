// The share store: shares, permissions, history and settings in SQLite.
#include "pluginfenwyk/store/FenwykDB.h"

#include "pluginfenwyk/store/ShareList.h"

#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/data/wxSQLite3Exception.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/StringUtil.h"

#include <Poco/Ascii.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace Nerova {
namespace Fenwyk {

namespace {

// Keeps shares, the permissions that admit users to them, the transfer history and settings in one
// SQLite connection, m_db, guarded by m_mutex. initDB comes first: it makes missing tables and
// raises an older file to version 5 step by step. A typical call then locks, tests m_db, formats
// one of the statements below, runs it and turns an SQLite exception into a log entry and a plain
// result such as false. Methods call each other with the lock held, which works because
// Poco::Mutex is recursive. Guests are looked up in the core outside the lock.
const char* const CREATE_SHARE = "CREATE TABLE SHARE                                  (SHAREID INTEGER primary key AUTOINCREMENT,                                  SHARENAME TEXT,                                  SHARELOCATION TEXT, \t\t\t\t\t\t\t\t VALIDITYPERIOD TEXT,                                  VIEWMODE TEXT, SHARESIZELIMIT INTEGER,VIEWSIZE INTEGER,THUMBSIZE INTEGER, ALLOWPUBLICACCESS INTEGER);";
const char* const CREATE_PERMISSION = "CREATE TABLE PERMISSION                                  (ID INTEGER PRIMARY KEY AUTOINCREMENT,                                  SHAREID INTEGER,                                  USERID INTEGER, WRITEMODE INTEGER);";
const char* const CREATE_HISTORY = "CREATE TABLE HISTORY                                  (HISTORYID INTEGER primary key AUTOINCREMENT,                                  SHAREID INTEGER,                                  SHARELOCATION TEXT,                                  DATE TEXT,                                   FILESIZE INTEGER,                                   USERID INTEGER,                                    USERNAME TEXT, ISUPLOAD INTEGER );";
const char* const CREATE_PLUGIN_CONFIG = "CREATE TABLE PLUGIN_CONFIG                                  (KEY TEXT,                                  NAME TEXT,                                  VALUE TEXT,                                  PRIMARY KEY(KEY, NAME));";
const char* const CREATE_VERSION = "CREATE TABLE VERSION                                  (VERSIONID INTEGER PRIMARY KEY,                                  STATUS TEXT,                                  NOTES TEXT);";

// In these formats %q doubles each single quote of the text, so "it's" becomes "it''s" and stays
// inside the literal. It adds no quotes of its own: the '...' around it is needed.
const char* const CONFIG_EXISTS = "select * from PLUGIN_CONFIG where KEY='%q'                                                and NAME='%q';";
const char* const CONFIG_GET = "select * from PLUGIN_CONFIG where KEY='%q' and NAME='%q';";
const char* const CONFIG_UPDATE = "update PLUGIN_CONFIG set VALUE='%q'                         where KEY='%q' and NAME='%q';";
const char* const CONFIG_INSERT = "insert into PLUGIN_CONFIG (KEY, NAME,                            VALUE) values ('%q', '%q', '%q');";

const char* const SHARE_BY_ID = "select * FROM SHARE WHERE SHAREID='%d';";
const char* const SHARE_BY_NAME = "select * FROM SHARE WHERE SHARENAME='%q';";
const char* const SHARE_BY_LOCATION = "select * FROM SHARE WHERE SHARELOCATION='%q';";
// Each %% is one literal percent sign, so the text "music" gives LIKE '%music%' and matches
// anywhere in the location. LIKE ignores the case of ASCII letters, unlike the = of
// SHARE_BY_LOCATION.
const char* const SHARES_LIKE_LOCATION = "select * FROM SHARE WHERE SHARELOCATION LIKE '%%%q%%';";
const char* const SHARE_LIST = "select * FROM SHARE ORDER BY SHAREID DESC;";
const char* const SHARE_NAME_COUNT = "SELECT COUNT(*) FROM \t\t\t\t\t\t\tSHARE WHERE SHARENAME='%q'";
const char* const SHARE_LOCATIONS = "SELECT SHARELOCATION FROM SHARE;";
// Values go in by position: view mode comes before validity period, and as both are text a swap
// would be stored without complaint. The size limit is a long long and needs %lld; %d could
// misread it and the arguments after it.
const char* const SHARE_INSERT = "insert into SHARE                       (SHARENAME, SHARELOCATION, VIEWMODE,VALIDITYPERIOD,SHARESIZELIMIT,VIEWSIZE,THUMBSIZE, ALLOWPUBLICACCESS) values                       ('%q', '%q', '%q','%q','%lld','%d','%d', '%d');";
const char* const SHARE_UPDATE = "update SHARE SET SHARENAME='%q', SHARELOCATION='%q', VIEWMODE='%q', VALIDITYPERIOD='%q', SHARESIZELIMIT='%lld', VIEWSIZE='%d', THUMBSIZE='%d', ALLOWPUBLICACCESS='%d' WHERE SHAREID='%d';";
// Leaves out the share itself: saving share 7 with its name and location unchanged counts 0, while
// another share holding either of them counts at least 1.
const char* const SHARE_OTHERS_WITH = "SELECT COUNT(*) FROM SHARE WHERE SHAREID<>'%d' AND (SHARENAME='%q' OR SHARELOCATION='%q');";
const char* const SHARE_DELETE = "DELETE FROM SHARE WHERE SHAREID='%d';";

// The PERMISSION statements differ in the order of their ids: this one takes user then share,
// while the insert and the single delete take share then user. Both are plain int, so the compiler
// cannot notice a swap.
const char* const PERMISSION_OF = "SELECT * FROM PERMISSION WHERE USERID = '%d' and SHAREID = '%d';";
const char* const PERMISSION_INSERT = "insert into PERMISSION                       (SHAREID, USERID,WRITEMODE) values                       ('%d', '%d', '%d');";
const char* const PERMISSION_DELETE_ONE = "DELETE FROM PERMISSION WHERE SHAREID='%d' AND USERID='%d';";
const char* const PERMISSION_DELETE_SHARE = "DELETE FROM PERMISSION WHERE SHAREID='%d';";
const char* const PERMISSION_DELETE_USER = "DELETE FROM PERMISSION WHERE USERID='%d';";
const char* const PERMISSION_OF_USER = "SELECT * FROM PERMISSION WHERE USERID = '%d';";
const char* const PERMISSION_SET_WRITE = "UPDATE PERMISSION SET WRITEMODE='%d' WHERE USERID='%d'\t\t\t\t\t  AND SHAREID='%d';";
const char* const PERMISSION_WRITEMODE = "select WRITEMODE FROM PERMISSION WHERE USERID='%d' \t\t\t\t\t  AND SHAREID='%d';";
const char* const PERMISSION_OF_SHARE = "select * FROM PERMISSION WHERE SHAREID='%d';";

const char* const HISTORY_INSERT = "insert into HISTORY                       (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME,ISUPLOAD) values                       ('%d', '%q', '%q', '%lld', '%d', '%q', '%d');";
const char* const HISTORY_CLEAR = "DELETE FROM HISTORY;";
const char* const HISTORY_COUNT = "select COUNT(*) FROM HISTORY %s;";
// Dates are compared as text, so newest first holds as long as they are stored year first with
// fixed widths.
const char* const HISTORY_PAGE = "select * FROM HISTORY %s ORDER BY DATE DESC %s;";

Poco::Logger& logger() { return Poco::Logger::get("Fenwyk"); }

// Where the columns of a share are in a result; looked up once per query, since files that
// were upgraded have them in another order than new ones.
struct ShareColumns {
    // A new file has VIEWSIZE before THUMBSIZE, while one upgraded from version 3 has them the
    // other way round, as upgradeTo appends them in that order. The indexes fit this result's
    // column list only and must not be kept for another query.
    explicit ShareColumns(const wxSQLite3ResultSet& rs)
        : id(rs.FindColumnIndex("SHAREID")), name(rs.FindColumnIndex("SHARENAME")),
          location(rs.FindColumnIndex("SHARELOCATION")), viewMode(rs.FindColumnIndex("VIEWMODE")),
          validity(rs.FindColumnIndex("VALIDITYPERIOD")), sizeLimit(rs.FindColumnIndex("SHARESIZELIMIT")),
          viewSize(rs.FindColumnIndex("VIEWSIZE")), thumbSize(rs.FindColumnIndex("THUMBSIZE")),
          publicAccess(rs.FindColumnIndex("ALLOWPUBLICACCESS")) {}

    // Reads the current row, so NextRow must have returned true before. A number stored as NULL
    // comes out as 0, which means no limit for the size and not public for the access flag.
    Fenwyk read(const wxSQLite3ResultSet& rs) const {
        return Fenwyk(rs.GetInt(id, 0), rs.GetStdString(name), rs.GetStdString(location), rs.GetStdString(viewMode),
                      rs.GetStdString(validity), rs.GetInt64(sizeLimit, 0), rs.GetInt(viewSize, 0), rs.GetInt(thumbSize, 0),
                      rs.GetInt(publicAccess, 0));
    }

    int id, name, location, viewMode, validity, sizeLimit, viewSize, thumbSize, publicAccess;
};

boost::shared_ptr<Fenwyk> readShare(const wxSQLite3ResultSet& rs, const ShareColumns& columns) {
    return boost::shared_ptr<Fenwyk>(new Fenwyk(columns.read(rs)));
}

// Called on failure paths, where Begin itself may have failed or SQLite may have ended the
// transaction already. Autocommit being on shows that, and a rollback would then be an error. An
// exception here is only logged, so that the caller still returns its false.
void rollBack(wxSQLite3Database& db) {
    try {
        if (!db.GetAutoCommit()) db.Rollback();
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

} // namespace

// Seeded from the system's random source, so that the numbers uniqueShareName appends differ from
// run to run.
FenwykDB::FenwykDB() : hasLegacyUserTable(false), m_random(256) { m_random.seed(); }

FenwykDB::~FenwykDB() = default;

// Can run again on a file that is set up already, as each table is made only when missing. True
// needs exactly version 5 at the end, so a file with a higher number is refused as well as one
// whose upgrade stopped halfway.
bool FenwykDB::initDB() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        // The legacy USER table holds passwords in the clear; what is deleted must not linger.
        m_db->ExecuteUpdate("PRAGMA secure_delete = ON;");
        // New tables are made with the columns that the upgrade steps add to old ones, so a change
        // of columns has to go both into the CREATE text and into a step of doVersionUpdates.
        if (!m_db->TableExists("SHARE", "")) m_db->ExecuteUpdate(CREATE_SHARE);
        if (!m_db->TableExists("PERMISSION", "")) m_db->ExecuteUpdate(CREATE_PERMISSION);
        // Only an earlier version's table is made known, never one of this store's own: the
        // migration takes the ids of rows without a user for ids that no guest may inherit.
        hasLegacyUserTable = m_db->TableExists("USER", "");
        if (!m_db->TableExists("HISTORY", "")) m_db->ExecuteUpdate(CREATE_HISTORY);
        // Dropping a table leaves the file at its size; VACUUM gives the space back. SQLite
        // refuses VACUUM inside a transaction, so these steps must stay outside one.
        if (m_db->TableExists("THUMBNAILCACHE", "")) {
            m_db->ExecuteUpdate("DROP TABLE THUMBNAILCACHE;");
            m_db->ExecuteUpdate("VACUUM;");
        }
        if (m_db->TableExists("VIEWIMAGECACHE", "")) {
            m_db->ExecuteUpdate("DROP TABLE VIEWIMAGECACHE");
            m_db->ExecuteUpdate("VACUUM;");
        }
        if (!m_db->TableExists("PLUGIN_CONFIG", "")) m_db->ExecuteUpdate(CREATE_PLUGIN_CONFIG);
        if (!m_db->TableExists("VERSION", "")) {
            m_db->ExecuteUpdate(CREATE_VERSION);
            // A new file starts at 5 and skips the upgrade steps. If this write fails,
            // doVersionUpdates finds no row and returns -1, so initDB still returns false.
            setVersionInfo(5, "OK", "");
        }
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
    return doVersionUpdates() == 5;
}

// Looks through table_info, which gives one row per column and none for an unknown table. The
// table name is an identifier in double quotes, hence %w and not %q; SQLite ignores case in column
// names, hence icompare. The lock and the handling of exceptions are left to the caller.
bool FenwykDB::columnExists(const std::string& table, const std::string& column) {
    wxSQLite3StatementBuffer sql;
    sql.Format("PRAGMA table_info(\"%w\");", table.c_str());
    wxSQLite3ResultSet rs = m_db->ExecuteQuery(sql);
    while (rs.NextRow()) {
        if (Poco::icompare(rs.GetStdString("name"), column) == 0) return true;
    }
    return false;
}

// Tries every ALTER, then decides by what the tables hold and not by whether the statements
// succeeded. A file at version 3 that already has THUMBSIZE fails the first statement of step 4,
// gains VIEWSIZE from the second, is found complete and moves to 4. The number is written last, so
// a step that was cut short runs again at the next start.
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
    if (failed) logger().information("Fenwyk Exception updating to version " + std::to_string(version) + "...");

    bool complete = true;
    for (const AddedColumn& added : columns) {
        try {
            if (!columnExists(added.table, added.column)) complete = false;
        } catch (...) {
            complete = false;
        }
    }
    if (complete)
        setVersionInfo(version, "OK", "Updated");
    else
        logger().error("Fenwyk DB stays below version " + std::to_string(version) + ": a new column could not be added");
}

// Climbs one version at a time and reads the number again after each step, because a failed
// upgradeTo leaves it. A file at 3 takes steps 4 and 5 and returns 5; one at 1 whose first step
// fails matches no later test and returns 1. A further version needs a step here and its number in
// both places of initDB.
int FenwykDB::doVersionUpdates() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return -1;
    std::string status, notes;
    int version = getVersionInfo(status, notes);
    logger().information("Fenwyk DB Version is at " + std::to_string(version));

    if (version == 1) {
        logger().information("Fenwyk Updaing DB Version...");
        upgradeTo(2, {{"PERMISSION", "WRITEMODE", "Alter table PERMISSION ADD WRITEMODE INTEGER DEFAULT 0;"},
                      {"HISTORY", "ISUPLOAD", "ALTER TABLE HISTORY ADD ISUPLOAD INTEGER DEFAULT 0;"}});
    }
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
        // The default makes shares from before this step private, as isPublic takes 0 for not
        // public.
        upgradeTo(5, {{"SHARE", "ALLOWPUBLICACCESS", "Alter table SHARE ADD ALLOWPUBLICACCESS INTEGER DEFAULT 0;"}});
    }
    return getVersionInfo(status, notes);
}

// Gives -1 without a database or a row, which matches no upgrade step; status and notes then keep
// the caller's values.
int FenwykDB::getVersionInfo(std::string& status, std::string& notes) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    int version = -1;
    if (!m_db) return version;
    try {
        wxSQLite3ResultSet rs = m_db->ExecuteQuery("select * from VERSION;");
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

// Replaces the single row of VERSION. It opens its own transaction, and SQLite does not nest
// BEGIN, so it must not be called while one is open.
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
        rollBack(*m_db);
        return false;
    }
}

// An error reads as absent. setConfigValue then tries an insert, which the primary key refuses if
// the pair exists after all.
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

// The default comes back for a missing database, a missing row and a failed query alike. A stored
// empty text is a value and is returned as such.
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
        // The two formats take their arguments in different order: the update wants the value
        // first, the insert wants it last.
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

// Serves statements that have no result but success. True means that SQLite ran the statement, not
// that a row changed: deleting the permissions of a share that has none returns true. The
// arguments go straight to a printf-style Format, so a std::string has to be passed as c_str(). It
// opens no transaction, which lets deleteShare use it inside its own.
template <typename... Args>
bool FenwykDB::update(const char* format, Args... args) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(format, args...);
        m_db->ExecuteUpdate(sql);
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Serves the three lookups of a single share and takes the first row only. A null pointer means no
// row, no database or a failed query without telling which, so each use needs a null test.
boost::shared_ptr<Fenwyk> FenwykDB::findShare(const wxSQLite3StatementBuffer& sql) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    boost::shared_ptr<Fenwyk> share;
    if (!m_db) return share;
    try {
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(sql);
        if (rs.NextRow()) share = readShare(rs, ShareColumns(rs));
        rs.Finalize();
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return share;
}

boost::shared_ptr<Fenwyk> FenwykDB::getShare(int shareId) {
    wxSQLite3StatementBuffer sql;
    sql.Format(SHARE_BY_ID, shareId);
    return findShare(sql);
}

// Compares the text as given. addShare and updateShare store names passed through sanitizeString,
// so a raw name that it would change is not found.
boost::shared_ptr<Fenwyk> FenwykDB::getShareByName(const std::string& name) {
    wxSQLite3StatementBuffer sql;
    sql.Format(SHARE_BY_NAME, name.c_str());
    return findShare(sql);
}

boost::shared_ptr<Fenwyk> FenwykDB::getShareByLocation(const std::string& location) {
    wxSQLite3StatementBuffer sql;
    sql.Format(SHARE_BY_LOCATION, location.c_str());
    return findShare(sql);
}

// Adds to what the vector already holds. After a failure part way through, the rows read before it
// stay there although the result is false.
bool FenwykDB::getSharesForLocation(const std::string& text, std::vector<boost::shared_ptr<Fenwyk>>& shares) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(SHARES_LIKE_LOCATION, text.c_str());
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(sql);
        const ShareColumns columns(rs);
        while (rs.NextRow()) shares.push_back(readShare(rs, columns));
        rs.Finalize();
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

std::string FenwykDB::getSharesXML() {
    // Only the rows are read under the lock: the location tests and the short links may wait
    // (a hung mount, another process writing the links) and must not hold up every store user.
    ShareList list;
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        try {
            if (m_db) {
                wxSQLite3ResultSet rs = m_db->ExecuteQuery(SHARE_LIST);
                const ShareColumns columns(rs);
                while (rs.NextRow()) list.add(columns.read(rs));
                rs.Finalize();
            }
        } catch (wxSQLite3Exception& e) {
            logger().error(e.GetMessage());
        }
    }
    return list.xml();
}

// Has no lock, no test of m_db and no catch of its own: the callers hold the mutex, have tested
// m_db and call it inside their try block. The name must have passed through sanitizeString,
// because that is the form the table holds.
int FenwykDB::countSharesNamed(const std::string& cleanName) {
    wxSQLite3StatementBuffer sql;
    sql.Format(SHARE_NAME_COUNT, cleanName.c_str());
    return m_db->ExecuteScalar(sql);
}

// Refuses a name or location that is taken and says which through refusal, if given; a database
// error returns false and leaves refusal alone. On success the share gets its new id, while
// shareName keeps the caller's spelling, which can differ from the cleaned name in the table.
bool FenwykDB::addShare(Fenwyk& share, std::string* refusal) {
    // Tests, insert and the read of the new id are one step under the lock: another addition
    // cannot slip between test and insert, nor another insert change the last row id.
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        const std::string cleanName = Util::sanitizeString(share.shareName, false);
        if (countSharesNamed(cleanName) > 0) {
            if (refusal) *refusal = "a share named \"" + cleanName + "\" exists";
            return false;
        }
        wxSQLite3ResultSet locations = m_db->ExecuteQuery(SHARE_LOCATIONS);
        while (locations.NextRow()) {
            if (locations.GetStdString("SHARELOCATION") == share.shareLocation) {
                if (refusal) *refusal = share.shareLocation + " is shared already";
                return false;
            }
        }
        // Ends the read before SHARE is written. The returns above leave this to the result's
        // destructor.
        locations.Finalize();

        wxSQLite3StatementBuffer sql;
        sql.Format(SHARE_INSERT, cleanName.c_str(), share.shareLocation.c_str(), share.viewMode.c_str(),
                   share.validityPeriod.c_str(), share.shareSizeLimit, share.viewSize, share.thumbSize,
                   share.allowPublicAccess);
        m_db->ExecuteQuery(sql).Finalize();
        // SHAREID is an INTEGER PRIMARY KEY and therefore the rowid itself, so the last row id is
        // the share's id.
        share.shareId = static_cast<int>(m_db->GetLastRowId());
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Rewrites the whole row, so a field the caller left at its default replaces the stored value.
// False stands both for a clash with another share and for a database error.
bool FenwykDB::updateShare(Fenwyk& share) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        // The rewrite must not make the duplicates that the addition refuses.
        const std::string cleanName = Util::sanitizeString(share.shareName, false);
        wxSQLite3StatementBuffer test;
        test.Format(SHARE_OTHERS_WITH, share.shareId, cleanName.c_str(), share.shareLocation.c_str());
        if (m_db->ExecuteScalar(test) > 0) return false;

        wxSQLite3StatementBuffer sql;
        sql.Format(SHARE_UPDATE, cleanName.c_str(), share.shareLocation.c_str(), share.viewMode.c_str(),
                   share.validityPeriod.c_str(), share.shareSizeLimit, share.viewSize, share.thumbSize,
                   share.allowPublicAccess, share.shareId);
        m_db->ExecuteQuery(sql).Finalize();
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Removes the permissions first and the share second; HISTORY is left alone, as its entries hold
// their own location. deleteUsersForShare catches its exceptions and reports false, so that case
// needs its own rollback, while the catch below covers the delete of the share and the commit.
bool FenwykDB::deleteShare(int shareId) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        // One transaction: a share that stays keeps its permissions.
        m_db->Begin();
        if (!deleteUsersForShare(shareId)) {
            rollBack(*m_db);
            return false;
        }
        wxSQLite3StatementBuffer sql;
        sql.Format(SHARE_DELETE, shareId);
        m_db->ExecuteUpdate(sql);
        m_db->Commit();
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        rollBack(*m_db);
        return false;
    }
}

// Gives 0 for an unknown name as well as for a share without a limit.
long long FenwykDB::getShareSizeLimit(const std::string& shareName) {
    boost::shared_ptr<Fenwyk> share = getShareByName(shareName);
    return share ? share->shareSizeLimit : 0;
}

// Keeps ASCII letters and digits only: "Rock & Pop 2" becomes "RockPop2", and a name written
// wholly in another script becomes empty, which uniqueShareName has to expect.
std::string FenwykDB::getValidShareName(const std::string& name) {
    // Works on the text alone, so it needs no lock.
    std::string valid;
    for (char c : name)
        if (Poco::Ascii::isAlphaNumeric(static_cast<unsigned char>(c))) valid += c;
    return valid;
}

// The base name has neither folder nor extension: "/data/My Photos.old" gives "MyPhotos" on the
// first pass. If that is taken, each further pass appends a new random number to it. A path ending
// in a slash has no base name, so even the first pass uses a number alone. The name is found free
// but not reserved; addShare tests it again.
bool FenwykDB::uniqueShareName(const std::string& path, std::string& name) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        const std::string baseName = Poco::Path(path).getBaseName();
        for (bool firstPass = true;; firstPass = false) {
            std::string candidate = getValidShareName(baseName);
            if (!firstPass || candidate.empty()) candidate += std::to_string(m_random.next());
            if (countSharesNamed(Util::sanitizeString(candidate, false)) == 0) {
                name = candidate;
                return true;
            }
        }
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Goes from the newest share to the oldest and stops at the first that is public, holds the path
// and has not expired. An expired match does not end the search: when the share of "/data/a" has
// run out, an older one of "/data" can still admit "/data/a/x". location is written only when the
// result is true.
bool FenwykDB::isLocationSharedPublic(const std::string& path, std::string* location) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(SHARE_LIST);
        const ShareColumns columns(rs);
        while (rs.NextRow()) {
            boost::shared_ptr<Fenwyk> share = readShare(rs, columns);
            if (!share->isPublic() || !Util::pathStaysInside(path, share->shareLocation)) continue;
            // Tested last, because it parses a text and logs an error for one it cannot read;
            // private and unrelated shares cause neither.
            if (share->isExpired()) continue;
            if (location) *location = share->shareLocation;
            return true;
        }
        return false;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Asks only whether a permission row exists; write mode and expiry play no part. Ids below 1 are
// refused before the query, so a row with USERID 0 admits nobody.
bool FenwykDB::checkCredentials(int shareId, int userId) {
    if (userId < 1) return false;
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(PERMISSION_OF, userId, shareId);
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(sql);
        const bool admitted = rs.NextRow();
        rs.Finalize();
        return admitted;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Takes "name:password" and splits at the first colon, so "guest:a:b " gives the name "guest" and,
// after the trim, the password "a:b": a password may contain colons, a name may not. userId is
// written only when the guest is known and the share admits it.
bool FenwykDB::checkCredentials(int shareId, const std::string& credentials, int& userId) {
    if (credentials.empty()) return false;
    const std::string::size_type colon = credentials.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = credentials.substr(0, colon);
    const std::string password = Util::trim(credentials.substr(colon + 1));
    if (name.empty() || password.empty()) return false;
    try {
        // Asked before the lock is taken: the password hash is slow and needs nothing of the
        // store, and other callers should not wait for it.
        const int guestId = API::GuestUserManager::getGuestUserID(name, password);
        if (guestId < 1) return false;

        Poco::Mutex::ScopedLock lock(m_mutex);
        if (!m_db) return false;
        wxSQLite3StatementBuffer sql;
        sql.Format(PERMISSION_OF, guestId, shareId);
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(sql);
        if (!rs.NextRow()) return false;
        userId = rs.GetInt("USERID", 0);
        rs.Finalize();
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

bool FenwykDB::deleteSharesForUser(int userId) { return update(PERMISSION_DELETE_USER, userId); }

// A single statement without a transaction of its own, so deleteShare can roll it back together
// with the share.
bool FenwykDB::deleteUsersForShare(int shareId) { return update(PERMISSION_DELETE_SHARE, shareId); }

bool FenwykDB::deleteUserFromShare(int shareId, int userId) { return update(PERMISSION_DELETE_ONE, shareId, userId); }

bool FenwykDB::addUserToShare(int shareId, int userId, int writeMode) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(PERMISSION_INSERT, shareId, userId, writeMode);
        m_db->ExecuteQuery(sql).Finalize();
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Appends ids from PERMISSION alone, so a public share the user was never added to is not among
// them.
bool FenwykDB::getSharesForUser(int userId, std::vector<int>& shareIds) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(PERMISSION_OF_USER, userId);
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(sql);
        while (rs.NextRow()) shareIds.push_back(rs.GetInt("SHAREID", 0));
        rs.Finalize();
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Changes an existing row only. For a user not yet added to the share nothing is written, though
// the result is true; addUserToShare has to come first.
bool FenwykDB::setUserAccessForShare(int userId, int shareId, bool write) {
    return update(PERMISSION_SET_WRITE, write ? 1 : 0, userId, shareId);
}

bool FenwykDB::hasWriteAccessForShare(int userId, int shareId) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(PERMISSION_WRITEMODE, userId, shareId);
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(sql);
        // Exactly 1 means writing; NULL, 0 and other numbers do not. Without a row the && stops
        // before GetInt, which needs a current row.
        const bool write = rs.NextRow() && rs.GetInt("WRITEMODE", 0) == 1;
        rs.Finalize();
        return write;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// An id of 0 gives an empty user element. An unknown pair, a missing database or an error gives
// write mode 0, so a failure never shows as a right to write.
std::string FenwykDB::getUserAccessForShare(int userId, int shareId) {
    std::ostringstream xml;
    xml << "<user>";
    if (userId == 0 || shareId == 0) {
        xml << "</user>";
        return xml.str();
    }
    Poco::Mutex::ScopedLock lock(m_mutex);
    std::string writeMode = "0";
    try {
        if (m_db) {
            wxSQLite3StatementBuffer sql;
            sql.Format(PERMISSION_WRITEMODE, userId, shareId);
            wxSQLite3ResultSet rs = m_db->ExecuteQuery(sql);
            if (rs.NextRow()) writeMode = Util::encodeXML(rs.GetStdString("WRITEMODE"));
            rs.Finalize();
        }
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        writeMode = "0";
    }
    xml << "<access><writemode>" << writeMode << "</writemode></access></user>";
    return xml.str();
}

// Copies the ids out and gives the lock back on return. The callers treat false differently:
// getUsersForShareXML lists what was read, getAddUsersForShareXML stops.
bool FenwykDB::usersOfShare(int shareId, std::vector<int>& userIds) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(PERMISSION_OF_SHARE, shareId);
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(sql);
        const int column = rs.FindColumnIndex("USERID");
        while (rs.NextRow()) userIds.push_back(rs.GetInt(column, 0));
        rs.Finalize();
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// The two lists ask the core about the guests only after the store's lock is given back.
std::string FenwykDB::getUsersForShareXML(int shareId) {
    std::string xml = "<users>";
    std::vector<int> userIds;
    usersOfShare(shareId, userIds);
    for (int userId : userIds) {
        boost::shared_ptr<Data::GuestUser> guest = API::GuestUserManager::guestUserGet(userId);
        // A permission row does not prove that the core still has the guest, so ids that give a
        // null pointer are left out.
        if (guest) xml += guest->toXML();
    }
    return xml + "</users>";
}

std::string FenwykDB::getAddUsersForShareXML(int shareId) {
    std::string xml = "<users>";
    std::vector<int> rows;
    // Without the rows every guest would look unadmitted and be offered for adding, so a failed
    // read gives an empty list.
    if (!usersOfShare(shareId, rows)) return xml + "</users>";
    // With rows for 4 and 7 and the guests 4, 5 and 7, only 5 is listed. The set also absorbs
    // repeated rows.
    const std::set<int> admitted(rows.begin(), rows.end());
    std::vector<boost::shared_ptr<Data::GuestUser>> guests;
    API::GuestUserManager::guestUserCollectionGet(guests);
    for (const boost::shared_ptr<Data::GuestUser>& guest : guests)
        if (guest && admitted.count(guest->getId()) == 0) xml += guest->toXML();
    return xml + "</users>";
}

bool FenwykDB::addHistory(FenwykHistory& entry) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(HISTORY_INSERT, entry.shareId, entry.shareLocation.c_str(), entry.date.c_str(), entry.fileSize,
                   entry.userId, entry.userName.c_str(), entry.isUpload ? 1 : 0);
        m_db->ExecuteQuery(sql).Finalize();
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

bool FenwykDB::clearHistory() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        m_db->ExecuteUpdate(HISTORY_CLEAR);
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Returns one page of entries and the total for the same filter. With shareId 7, filter "UL",
// offset 40 and max 20 the clauses read "WHERE 1=1 AND SHAREID='7' AND ISUPLOAD=1" and "LIMIT 40,
// 20": 40 rows are skipped and up to 20 follow. A filter other than DL and UL takes both
// directions, and shareId -1 takes all shares. An error ends the list early, but the outer element
// is still closed.
std::string FenwykDB::getHistoryXML(int offset, int max, int shareId, std::string filter) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    std::string xml = "<histories>";
    if (!m_db) return xml + "</histories>";
    try {
        // This condition is always true, so that each further one can start with AND whether or
        // not another precedes it.
        std::string where = "WHERE 1=1 ";
        if (shareId != -1) {
            wxSQLite3StatementBuffer share;
            share.Format("AND SHAREID='%d' ", shareId);
            where += share.GetText();
        }
        if (filter == "DL")
            where += "AND ISUPLOAD=0";
        else if (filter == "UL")
            where += "AND ISUPLOAD=1";
        wxSQLite3StatementBuffer page;
        page.Format("LIMIT %d, %d", offset, max);

        // Both clauses hold fixed text and formatted integers only.
        wxSQLite3StatementBuffer count;
        count.Format(HISTORY_COUNT, where.c_str());
        xml += "<meta><totalrecords>" + std::to_string(m_db->ExecuteScalar(count)) + "</totalrecords></meta>";

        wxSQLite3StatementBuffer list;
        list.Format(HISTORY_PAGE, where.c_str(), page.GetText());
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(list);
        while (rs.NextRow()) {
            FenwykHistory entry(rs.GetInt("SHAREID", 0), rs.GetStdString("SHARELOCATION"), rs.GetInt64("FILESIZE", 0),
                                rs.GetStdString("DATE"), rs.GetInt("USERID", 0), rs.GetStdString("USERNAME"),
                                rs.GetInt("ISUPLOAD", 0) != 0);
            entry.historyId = rs.GetInt("HISTORYID", 0);
            xml += entry.toXML();
        }
        rs.Finalize();
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return xml + "</histories>";
}

// Reads the legacy USER table, which initDB does not create. In a file without it
// (hasLegacyUserTable is false) the query fails, is logged and adds nothing.
void FenwykDB::userCollectionGet(std::vector<boost::shared_ptr<FenwykUser>>& users) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return;
    try {
        wxSQLite3ResultSet rs = m_db->ExecuteQuery("select * FROM USER ORDER BY USERNAME ASC;");
        while (rs.NextRow())
            users.push_back(boost::shared_ptr<FenwykUser>(
                new FenwykUser(rs.GetInt("USERID", 0), rs.GetStdString("USERNAME"), rs.GetStdString("USERPASSWORD"))));
        rs.Finalize();
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

// Moves the rows of legacy users to the ids the core gave them. With 3 going to 5 and 5 going to
// 8, the CASE changes each row once; pair by pair, the rows of 3 would go on from 5 to 8. Users
// not in newIds stay in USER and keep their rows, and the table then stays too. Without a USER
// table the first delete fails and everything is rolled back.
bool FenwykDB::updateUserIdsFromCore(const std::map<int, int>& newIds) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return false;
    try {
        // One CASE per table: rewriting pair after pair would let a later pair catch the rows
        // that an earlier one had just given its old id.
        std::string cases, oldIds;
        wxSQLite3StatementBuffer clause;
        for (const auto& ids : newIds) {
            if (ids.first <= 0 || ids.second <= 0) continue;
            // Format returns the buffer's own text, which the next Format replaces, so it is
            // appended at once. The quoted ids act as numbers through the INTEGER affinity of the
            // columns.
            cases += clause.Format(" WHEN '%d' THEN '%d'", ids.first, ids.second);
            oldIds += clause.Format(oldIds.empty() ? "'%d'" : ", '%d'", ids.first);
        }
        m_db->Begin();
        // Rows of users the old table no longer holds: once ids are the core's, theirs would
        // admit whichever guest has that id. Admissions go; history keeps the name alone.
        const int permissions = m_db->ExecuteUpdate("DELETE FROM PERMISSION WHERE USERID NOT IN (SELECT USERID FROM USER);");
        const int history =
            m_db->ExecuteUpdate("UPDATE HISTORY SET USERID = 0 WHERE USERID <> 0 AND USERID NOT IN (SELECT USERID FROM USER);");
        // Without a usable pair the CASE would have no WHEN, which is a syntax error, and the
        // transaction would fail.
        if (!oldIds.empty()) {
            // The WHERE clause is needed besides the CASE: a CASE with no match and no ELSE gives
            // NULL, which would wipe the user ids of all other rows.
            const std::string rewrite = " SET USERID = CASE USERID" + cases + " END WHERE USERID IN (" + oldIds + ");";
            m_db->ExecuteUpdate("UPDATE PERMISSION" + rewrite);
            m_db->ExecuteUpdate("UPDATE HISTORY" + rewrite);
            // In the same transaction: users left in the table would have their rows moved again
            // at the next start.
            m_db->ExecuteUpdate("DELETE FROM USER WHERE USERID IN (" + oldIds + ");");
        }
        // An empty table left for the next start would make every rewritten row look like one
        // without a user.
        if (m_db->ExecuteScalar("SELECT COUNT(*) FROM USER;") == 0) m_db->ExecuteUpdate("DROP TABLE USER;");
        m_db->Commit();
        // Reported after the commit, so that the log does not name rows a rollback has brought
        // back.
        if (permissions > 0 || history > 0)
            logger().warning("Dropped " + std::to_string(permissions) + " permission(s) of old user ids without a user; " +
                             std::to_string(history) + " history entr" + (history == 1 ? "y keeps" : "ies keep") +
                             " the user name without an id");
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        rollBack(*m_db);
        return false;
    }
}

// Users that updateUserIdsFromCore left in the table go with it, so this belongs after that call
// has succeeded. VACUUM then rewrites the file without the freed pages and needs every transaction
// to be closed.
void FenwykDB::dropUserTable() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db) return;
    try {
        // The rewrite drops the table once it is empty; the file is compacted all the same.
        m_db->ExecuteUpdate("DROP TABLE IF EXISTS USER;");
        m_db->ExecuteUpdate("VACUUM;");
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

} // namespace Fenwyk
} // namespace Nerova
