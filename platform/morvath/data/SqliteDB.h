#pragma once

#include "morvath/Api.h"
#include "morvath/data/wxSQLite3Database.h"

#include <Poco/Mutex.h>

#include <memory>
#include <string>

namespace Nerova {
namespace Misc {

// Base of a plug-in's own database: one connection, null while nothing is open, and a
// recursive lock that derived classes take around their work on it.
class MORVATH_API SqliteDB {
public:
    SqliteDB();
    virtual ~SqliteDB();
    SqliteDB(const SqliteDB&) = delete;
    SqliteDB& operator=(const SqliteDB&) = delete;

    // Opens or creates the file, then answers initDB(). A file that cannot be opened is
    // logged and leaves no connection; when initDB answers false the connection stays open.
    bool openDB(const std::string& path, const std::string& key);
    void closeDB();

    // Called right after the file is open: create or upgrade the schema.
    virtual bool initDB();

protected:
    std::unique_ptr<wxSQLite3Database> m_db;
    Poco::Mutex m_mutex;
};

} // namespace Misc
} // namespace Nerova
