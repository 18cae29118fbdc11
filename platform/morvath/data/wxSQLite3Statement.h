#pragma once

#include "morvath/Api.h"
#include "morvath/data/wxSQLite3ResultSet.h"

#include <string>

struct sqlite3;
struct sqlite3_stmt;

// A prepared statement of wxSQLite3Database::PrepareStatement. Parameters are numbered from 1
// and keep their values until bound again; the bound bytes are copied. It must not outlive its
// database; every failure throws wxSQLite3Exception.
class MORVATH_API wxSQLite3Statement {
public:
    wxSQLite3Statement();
    ~wxSQLite3Statement();
    wxSQLite3Statement(wxSQLite3Statement&& other) noexcept;
    wxSQLite3Statement& operator=(wxSQLite3Statement&& other) noexcept;
    wxSQLite3Statement(const wxSQLite3Statement&) = delete;
    wxSQLite3Statement& operator=(const wxSQLite3Statement&) = delete;

    void Bind(int index, const std::string& text);
    void Bind(int index, const unsigned char* blob, int length);

    // Runs the statement to its end and answers the number of rows it changed.
    int ExecuteUpdate();
    // Runs its first step; the set resets the statement when it is finalized, so one set at a time.
    wxSQLite3ResultSet ExecuteQuery();

    void Finalize();

private:
    friend class wxSQLite3Database;
    wxSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
    sqlite3_stmt* statement() const;

    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
};
