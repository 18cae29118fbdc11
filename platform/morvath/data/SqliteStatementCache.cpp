/*
 * Keeps idle prepared statements in one list: take() moves an entry out to its user and giveBack()
 * moves it in again, so a statement in use is never in the list. One mutex guards the list, the
 * closed flag and the use counter. Entries that are not kept are finalized after the lock is
 * released, so other users do not wait for that.
 */
#include "morvath/data/SqliteStatementCache.h"

#include <sqlite3.h>

#include <cstring>
#include <utility>

namespace {

// The hash rules out most texts cheaply; the byte comparison decides, so two texts with equal
// hashes cannot share a statement.
bool sameText(const SqliteStatementCache::Entry& entry, const char* sql, std::size_t length, std::size_t hash) {
    return entry.hash == hash && entry.sql.size() == length && std::memcmp(entry.sql.data(), sql, length) == 0;
}

} // namespace

SqliteStatementCache::Entry::~Entry() {
    if (statement) sqlite3_finalize(statement);
}

SqliteStatementCache::SqliteStatementCache(std::size_t capacity) : m_closed(false), m_capacity(capacity), m_clock(0) {
    // Giving back runs in destructors: it must not have to grow the list.
    m_kept.reserve(capacity);
}

SqliteStatementCache::~SqliteStatementCache() { close(); }

std::size_t SqliteStatementCache::hashOf(const char* sql, std::size_t length) {
    // FNV-1a: the texts are short, and a look-up must not allocate.
    std::uint64_t hash = 1469598103934665603ULL;
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(sql[i]);
        hash *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(hash);
}

SqliteStatementCache::EntryPtr SqliteStatementCache::take(const char* sql, std::size_t length, std::size_t hash) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < m_kept.size(); ++i) {
        if (!sameText(*m_kept[i], sql, length, hash)) continue;
        // Order in the list carries no meaning, as age is in lastUse, so swapping with the last
        // entry avoids shifting the rest.
        std::swap(m_kept[i], m_kept.back());
        EntryPtr entry = std::move(m_kept.back());
        m_kept.pop_back();
        return entry;
    }
    return EntryPtr();
}

void SqliteStatementCache::giveBack(EntryPtr entry) {
    if (!entry) return;
    // Reset before it is kept: a statement left stepping holds the file's read lock and keeps
    // tables from being changed.
    sqlite3_reset(entry->statement);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A capacity of 0 must stop here: the eviction below reads m_kept[0].
        if (!m_closed && m_capacity > 0) {
            bool kept = false;
            for (const EntryPtr& other : m_kept)
                if (sameText(*other, entry->sql.data(), entry->sql.size(), entry->hash)) kept = true;
            if (!kept) {
                entry->lastUse = ++m_clock;
                if (m_kept.size() < m_capacity) {
                    m_kept.push_back(std::move(entry));
                    return;
                }
                std::size_t oldest = 0;
                for (std::size_t i = 1; i < m_kept.size(); ++i)
                    if (m_kept[i]->lastUse < m_kept[oldest]->lastUse) oldest = i;
                // With capacity 2 and lastUse 5 and 3 kept, the newcomer gets 6 and takes the
                // place of 3, which leaves in entry and is finalized below.
                std::swap(m_kept[oldest], entry);
            }
        }
    }
    finalize(std::move(entry));
}

void SqliteStatementCache::close() {
    std::vector<EntryPtr> kept;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        kept.swap(m_kept);
    }
    for (EntryPtr& entry : kept) finalize(std::move(entry));
}
