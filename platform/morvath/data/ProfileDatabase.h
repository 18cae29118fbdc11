#pragma once

#include "morvath/Api.h"
#include "morvath/data/wxSQLite3Database.h"
#include "morvath/data/wxSQLite3Statement.h"

#include <map>
#include <memory>
#include <string>

namespace Nerova {
namespace Misc {

// A database file of the core's own under the profile root. The root may change between calls
// (a new profile, or tests), so the file is looked up again on every open. Not locked: the
// owner serialises its calls.
class MORVATH_API ProfileDatabase {
public:
    // schema: one statement run after each opening, e.g. "CREATE TABLE IF NOT EXISTS ...".
    ProfileDatabase(const std::string& fileName, const std::string& schema, const std::string& loggerName);

    // The connection for the current root, or null (logged) when there is no root or the
    // file cannot be opened.
    wxSQLite3Database* open();
    // The statement prepared once on the connection open() gives and kept until it goes, so that
    // only values are bound per call; null when there is no connection. Throws
    // wxSQLite3Exception when it cannot be prepared.
    wxSQLite3Statement* prepared(const std::string& sql);
    // How many connections open() has made so far: what a caller keeps of the file's contents
    // is good only while this stays the same.
    unsigned long long connections() const { return m_connections; }

private:
    std::string m_fileName;
    std::string m_schema;
    std::string m_loggerName;
    std::unique_ptr<wxSQLite3Database> m_db;
    std::string m_path;
    unsigned long long m_connections = 0;
    // Finalized before their connection closes.
    std::map<std::string, wxSQLite3Statement> m_statements;
};

} // namespace Misc
} // namespace Nerova
