#include "morvath/data/SqliteDB.h"

#include "morvath/data/wxSQLite3Exception.h"

#include <Poco/Logger.h>

namespace Nerova {
namespace Misc {

SqliteDB::SqliteDB() = default;

SqliteDB::~SqliteDB() = default;

bool SqliteDB::openDB(const std::string& path, const std::string& key) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    m_db.reset();
    try {
        std::unique_ptr<wxSQLite3Database> db(new wxSQLite3Database);
        db->Open(path, key);
        // SQLite opens lazily; reading the schema here tells a file that is not a database.
        db->ExecuteScalar("SELECT COUNT(*) FROM sqlite_master;");
        // Its readers run on every request.
        if (!db->UseWriteAheadLog())
            Poco::Logger::get("Database").warning("Database " + path + " keeps its rollback journal");
        m_db = std::move(db);
    } catch (wxSQLite3Exception& e) {
        Poco::Logger::get("Database").error("Cannot open database " + path + ": " + e.GetMessage());
        return false;
    }
    return initDB();
}

void SqliteDB::closeDB() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    m_db.reset();
}

bool SqliteDB::initDB() { return true; }

} // namespace Misc
} // namespace Nerova
