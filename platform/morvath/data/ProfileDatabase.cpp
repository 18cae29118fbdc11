/*
 * Keeps one SQLite connection and its prepared statements while the profile root stays the same
 * and the file exists. open tests this on each call and otherwise drops the old connection and
 * makes a new one; prepared goes through open and so follows the change. A pointer from either is
 * good only until a later call drops that connection.
 */
#include "morvath/data/ProfileDatabase.h"

#include "morvath/data/wxSQLite3Exception.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

namespace Nerova {
namespace Misc {

ProfileDatabase::ProfileDatabase(const std::string& fileName, const std::string& schema, const std::string& loggerName)
    : m_fileName(fileName), m_schema(schema), m_loggerName(loggerName) {}

wxSQLite3Database* ProfileDatabase::open() {
    std::string root = API::ProfileManager::getProfileRootDir();
    if (root.empty()) {
        Poco::Logger::get(m_loggerName).error("No profile root folder for " + m_fileName);
        m_statements.clear();
        m_db.reset();
        m_path.clear();
        return nullptr;
    }
    std::string path = Poco::Path(Poco::Path::forDirectory(root), m_fileName).toString();
    // A root folder that was removed and made again needs a new file too.
    if (m_db && path == m_path && Poco::File(path).exists()) return m_db.get();
    m_statements.clear();
    m_db.reset();
    m_path.clear();
    try {
        std::unique_ptr<wxSQLite3Database> db(new wxSQLite3Database);
        db->Open(path);
        // Read on every request by a guest.
        if (!db->UseWriteAheadLog()) Poco::Logger::get(m_loggerName).warning(path + " keeps its rollback journal");
        db->ExecuteUpdate(m_schema);
        // Kept only once the schema has run: after a failure the members stay empty, so the next
        // call tries again.
        m_db = std::move(db);
        m_path = path;
        ++m_connections;
        return m_db.get();
    } catch (wxSQLite3Exception& e) {
        Poco::Logger::get(m_loggerName).error("Cannot open " + path + ": " + e.GetMessage());
        return nullptr;
    }
}

wxSQLite3Statement* ProfileDatabase::prepared(const std::string& sql) {
    wxSQLite3Database* db = open();
    if (!db) return nullptr;
    // Searched only after open, which may just have emptied the map with the connection its
    // statements belonged to.
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) it = m_statements.emplace(sql, db->PrepareStatement(sql)).first;
    return &it->second;
}

} // namespace Misc
} // namespace Nerova
