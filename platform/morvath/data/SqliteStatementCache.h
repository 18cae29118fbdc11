#pragma once

#include "morvath/Api.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3_stmt;

// The statements of one connection, kept prepared after use by their exact text, so that a
// text that comes again is reset and run instead of parsed anew. A kept statement is lent to
// one user at a time: while it is out, the same text gets a statement of its own, so nested
// and concurrent users never step the same one. The least recently used goes first when the
// cache is full.
class MORVATH_API SqliteStatementCache {
public:
    // Finalizes its statement when it is deleted.
    struct MORVATH_API Entry {
        Entry() = default;
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        std::string sql;
        std::size_t hash = 0;
        sqlite3_stmt* statement = nullptr;
        std::uint64_t lastUse = 0;
    };
    using EntryPtr = std::unique_ptr<Entry>;

    explicit SqliteStatementCache(std::size_t capacity);
    ~SqliteStatementCache();
    SqliteStatementCache(const SqliteStatementCache&) = delete;
    SqliteStatementCache& operator=(const SqliteStatementCache&) = delete;

    static std::size_t hashOf(const char* sql, std::size_t length);

    // The kept statement of that text, now the caller's, or null.
    EntryPtr take(const char* sql, std::size_t length, std::size_t hash);
    // Resets the statement and keeps it. It is finalized instead when the cache is closed or
    // already keeps one of that text.
    void giveBack(EntryPtr entry);
    // Finalizes what is kept; what comes back later is finalized on return.
    void close();

    static void finalize(EntryPtr entry) { entry.reset(); }

private:
    std::mutex m_mutex;
    bool m_closed;
    std::size_t m_capacity;
    std::uint64_t m_clock;
    std::vector<EntryPtr> m_kept;
};
