/*
 * Gives a test a throw-away folder, a recorder for one Poco logger and a raw SQLite connection.
 * The three are independent, but share one pattern: the constructor takes hold of something
 * outside the object, the destructor gives it back, and copying is deleted so that this happens
 * once. Text flows one way, from the logger or the database into plain strings and vectors that a
 * test can compare and keep after the helper is gone.
 */
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <sqlite3.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace StoreTest {

// A fresh folder, removed with its contents at the end.
class TempFolder {
public:
    // tempName() merely makes up an unused path; the folder exists once createDirectories() has
    // run.
    TempFolder() : m_path(Poco::TemporaryFile::tempName()) { Poco::File(m_path).createDirectories(); }
    ~TempFolder() {
        // A destructor that throws ends the process, so a folder that cannot be removed is left
        // behind without a word.
        try {
            Poco::File(m_path).remove(true);
        } catch (...) {
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const {
        return Poco::Path(Poco::Path::forDirectory(m_path), name).toString();
    }

private:
    std::string m_path;
};

// Collects what a named logger writes while it lives, then restores the logger.
class LogCapture {
public:
    struct Line {
        int priority;
        std::string text;
    };

    explicit LogCapture(const std::string& loggerName)
        : m_logger(Poco::Logger::get(loggerName)), m_channel(new Collector), m_oldLevel(m_logger.getLevel()) {
        m_oldChannel = m_logger.getChannel();
        m_logger.setChannel(m_channel);
        // Trace is let through as well, since the logger drops what lies beyond its level before
        // the channel sees it.
        m_logger.setLevel(Poco::Message::PRIO_TRACE);
    }
    ~LogCapture() {
        m_logger.setChannel(m_oldChannel);
        m_logger.setLevel(m_oldLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Copies under the lock, so the caller can walk the result while other threads go on logging.
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        return m_channel->lines;
    }
    // The priority must match exactly: asking for PRIO_ERROR leaves out a PRIO_CRITICAL line.
    std::vector<std::string> texts(int priority) const {
        std::vector<std::string> out;
        for (const Line& line : lines())
            if (line.priority == priority) out.push_back(line.text);
        return out;
    }
    std::string all() const {
        std::string out;
        for (const Line& line : lines()) out += line.text + "\n";
        return out;
    }
    // Searches the joined text, so a match may run across the newline between two messages.
    bool has(const std::string& text) const { return all().find(text) != std::string::npos; }

private:
    struct Collector : Poco::Channel {
        // Runs on whichever thread logs, hence the lock.
        void log(const Poco::Message& msg) override {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({msg.getPriority(), msg.getText()});
        }
        // Mutable because the const lines() locks it.
        mutable std::mutex mutex;
        std::vector<Line> lines;
    };

    Poco::Logger& m_logger;
    Poco::AutoPtr<Collector> m_channel;
    Poco::AutoPtr<Poco::Channel> m_oldChannel;
    int m_oldLevel;
};

// A direct connection of the sqlite3 library, to write fixtures and look at files without
// going through the code under test.
class RawDB {
public:
    explicit RawDB(const std::string& path) {
        // SQLite creates a missing file by default, so a mistyped path gives an empty database and
        // no exception.
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    }
    ~RawDB() { sqlite3_close(m_db); }
    RawDB(const RawDB&) = delete;
    RawDB& operator=(const RawDB&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The message is SQLite's own memory: it is copied first, then freed, and the
            // exception carries the copy.
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(message + " in: " + sql);
        }
    }

    // Every row of a query, each column as text ("NULL" for a null).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        // Compiles just the first statement of sql; text after its semicolon is ignored.
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(m_db)) + " in: " + sql);
        std::vector<std::vector<std::string>> out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                // The byte count keeps text with a zero byte in it whole.
                row.push_back(text ? std::string(reinterpret_cast<const char*>(text),
                                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)))
                                   : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // First column of the first row, "" when there is no row, but "NULL" when the value is null.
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
        // Column 1 of table_info is the name. An unknown table has no rows and so gives an empty
        // list.
        for (auto& row : rows("PRAGMA table_info(" + table + ");")) out.push_back(row[1]);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

} // namespace StoreTest
