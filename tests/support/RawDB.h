/*
 * Runs SQL text straight through sqlite3 on one connection that lasts as long as the object. exec
 * discards any results, rows returns them as text, and scalar, tables and columns are built on
 * rows. SQL that exec cannot run or rows cannot prepare throws std::runtime_error with the
 * library's message and the SQL.
 */
#pragma once

#include <sqlite3.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

// A direct connection of the sqlite3 library, to write fixtures and look at files without
// going through the code under test.
class RawDB {
public:
    explicit RawDB(const std::string& path) {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    }
    ~RawDB() { sqlite3_close(m_db); }
    RawDB(const RawDB&) = delete;
    RawDB& operator=(const RawDB&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // Copied first, because sqlite3 allocated the text and sqlite3_free releases it.
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(message + " in: " + sql);
        }
    }

    // Every row of a query, each column as text ("NULL" for a null).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(m_db)) + " in: " + sql);
        std::vector<std::vector<std::string>> out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // The text is fetched before its size, since the fetch may convert the value and
                // sqlite3_column_bytes then counts the converted form. Passing the size keeps zero
                // bytes inside a value.
                const unsigned char* text = sqlite3_column_text(stmt, i);
                row.push_back(text ? std::string(reinterpret_cast<const char*>(text),
                                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)))
                                   : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // First column of the first row; empty when no row comes back, while a null value gives
    // "NULL".
    std::string scalar(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() || r[0].empty() ? "" : r[0][0];
    }

    std::set<std::string> tables() {
        std::set<std::string> out;
        for (auto& row : rows("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%';"))
            out.insert(row[0]);
        return out;
    }

    std::vector<std::string> columns(const std::string& table) {
        std::vector<std::string> out;
        // table_info puts the column's name second, after its index.
        for (auto& row : rows("PRAGMA table_info(" + table + ");")) out.push_back(row[1]);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

} // namespace TestSupport
