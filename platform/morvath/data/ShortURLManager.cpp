/*
 * Gives each target path one random key and keeps the pairs in a SQLite table. Single calls ask
 * the table directly, while addShortURLs first tries m_links, a copy of the whole table, and reads
 * the file again only when that copy is out of date or lacks a target. The public methods take
 * m_mutex before they touch the file or the copy; the helpers given a database reference expect it
 * to be held.
 */
#include "morvath/data/ShortURLManager.h"

#include "morvath/data/wxSQLite3Exception.h"

#include <Poco/Logger.h>
#include <Poco/RandomStream.h>

#include <unordered_map>

namespace Nerova {
namespace System {

namespace {

const int KEY_LENGTH = 10;
const int KEY_ATTEMPTS = 8;
const char KEY_ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

Poco::Logger& logger() { return Poco::Logger::get("ShortURL"); }

} // namespace

// Both columns are unique, and insertNewKey relies on that to have a taken key refused by the
// table itself.
ShortURLManager::ShortURLManager()
    : m_file("shorturls.db", "CREATE TABLE IF NOT EXISTS SHORTURL (URLKEY TEXT PRIMARY KEY, TARGET TEXT NOT NULL UNIQUE);",
             "ShortURL") {}

ShortURLManager::~ShortURLManager() = default;

std::string ShortURLManager::newKey() {
    // Keys are unguessable so that a link reveals nothing about the others.
    Poco::RandomInputStream random;
    // With 62 letters the limit is 256 - 8 = 248: bytes 0 to 247 hit each letter exactly four
    // times, and 248 to 255 are drawn again.
    const unsigned letters = sizeof(KEY_ALPHABET) - 1;
    const unsigned limit = 256 - 256 % letters; // bytes above it would favour the first letters
    std::string key;
    while (key.size() < static_cast<std::size_t>(KEY_LENGTH)) {
        unsigned byte = static_cast<unsigned char>(random.get());
        if (byte < limit) key += KEY_ALPHABET[byte % letters];
    }
    return key;
}

// A clash makes INSERT OR IGNORE change no row, so a result other than 1 means another try with a
// new key. A target stored already would clash on every try and end in false. key is set only on
// success.
bool ShortURLManager::insertNewKey(wxSQLite3Database& db, const std::string& target, std::string& key) {
    wxSQLite3StatementBuffer sql;
    for (int attempt = 0; attempt < KEY_ATTEMPTS; ++attempt) {
        std::string candidate = newKey();
        sql.Format("INSERT OR IGNORE INTO SHORTURL (URLKEY, TARGET) VALUES (%Q, %Q);", candidate.c_str(), target.c_str());
        if (db.ExecuteUpdate(sql) == 1) {
            key = candidate;
            return true;
        }
    }
    logger().error("No free short link key for " + target);
    return false;
}

bool ShortURLManager::addShortURL(const std::string& target, std::string& key) {
    if (target.empty()) return false;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    wxSQLite3Database* db = m_file.open();
    if (!db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("SELECT URLKEY FROM SHORTURL WHERE TARGET=%Q;", target.c_str());
        wxSQLite3ResultSet rs = db->ExecuteQuery(sql);
        if (rs.NextRow()) {
            key = rs.GetStdString(0);
            return true;
        }
        // Ends the read before the insert. In WAL mode a write from a read still open fails when
        // another connection has written since that read began.
        rs.Finalize();
        if (!insertNewKey(*db, target, key)) return false;
        // SQLite's data_version does not change for writes of the same connection, so linksCurrent
        // would not notice this row; it is added to the copy by hand.
        if (m_linksValid) m_links.emplace(target, key);
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        m_linksValid = false;
    }
    return false;
}

long long ShortURLManager::dataVersion(wxSQLite3Database& db) {
    wxSQLite3ResultSet rs = db.ExecuteQuery("PRAGMA data_version;");
    const long long value = rs.NextRow() ? rs.GetInt64(0) : -1;
    rs.Finalize();
    return value;
}

// A data_version can be compared only with one from the same connection, so the connection count
// is tested first.
bool ShortURLManager::linksCurrent(wxSQLite3Database& db) {
    return m_linksValid && m_file.connections() == m_linksConnection && dataVersion(db) == m_linksVersion;
}

void ShortURLManager::readLinks(wxSQLite3Database& db) {
    // Marked invalid until the last row is in, so that an exception half way leaves no partial
    // copy in use.
    m_linksValid = false;
    m_links.clear();
    // The version before the rows: a write between the two makes the next list read them again.
    const long long version = dataVersion(db);
    wxSQLite3ResultSet rs = db.ExecuteQuery("SELECT TARGET, URLKEY FROM SHORTURL;");
    while (rs.NextRow()) m_links.emplace(rs.GetStdString(0), rs.GetStdString(1));
    rs.Finalize();
    m_linksVersion = version;
    m_linksConnection = m_file.connections();
    m_linksValid = true;
}

bool ShortURLManager::addShortURLs(const std::vector<std::string>& targets, std::vector<std::string>& keys) {
    keys.assign(targets.size(), std::string());
    Poco::FastMutex::ScopedLock lock(m_mutex);
    wxSQLite3Database* db = m_file.open();
    if (!db) return false;
    bool all = true;
    try {
        // Most lists ask for the links the last one had: those need no reading of the file.
        if (linksCurrent(*db)) {
            std::size_t i = 0;
            // The first unknown target ends the quick way; the loop further down then fills the
            // keys again from the start.
            for (; i < targets.size(); ++i) {
                if (targets[i].empty()) continue;
                const auto found = m_links.find(targets[i]);
                if (found == m_links.end()) break;
                keys[i] = found->second;
            }
            if (i == targets.size()) return true;
        }
        // One read of every link and one transaction for the new ones: a statement and a file
        // lock per target would cost more than the whole list.
        db->Begin();
        readLinks(*db);
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (targets[i].empty()) continue;
            // New links join the map at once, so a repeated target is stored once: for "/a", "",
            // "/a" with "/a" new, the keys are K, "", K after a single insert.
            auto found = m_links.find(targets[i]);
            if (found == m_links.end()) {
                std::string key;
                if (!insertNewKey(*db, targets[i], key)) {
                    all = false;
                    continue;
                }
                found = m_links.emplace(targets[i], key).first;
            }
            keys[i] = found->second;
        }
        db->Commit();
        return all;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        m_linksValid = false;
        try {
            // Autocommit is on when no transaction is open, because Begin failed or SQLite has
            // rolled back by itself; a Rollback would then only throw again.
            if (!db->GetAutoCommit()) db->Rollback();
        } catch (wxSQLite3Exception&) {
        }
        // Keys handed out before the error may belong to rows just rolled back, so none is
        // returned.
        keys.assign(targets.size(), std::string());
        return false;
    }
}

bool ShortURLManager::deleteShortURL(const std::string& key) { return deleteWhere("URLKEY", key); }

bool ShortURLManager::deleteShortURLTo(const std::string& target) { return deleteWhere("TARGET", target); }

// The column goes in unquoted through %s, so it must be a fixed name; %Q quotes the value and
// doubles quotes inside it. m_linksValid is cleared before the delete, so it holds even if that
// throws.
bool ShortURLManager::deleteWhere(const char* column, const std::string& value) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    wxSQLite3Database* db = m_file.open();
    if (!db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("DELETE FROM SHORTURL WHERE %s=%Q;", column, value.c_str());
        // Deletions are rare: the next list reads the links again.
        m_linksValid = false;
        return db->ExecuteUpdate(sql) > 0;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Asks the file, as m_links can be searched only by target. An unknown key leaves target
// unchanged.
bool ShortURLManager::getShortURLTarget(const std::string& key, std::string& target) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    wxSQLite3Database* db = m_file.open();
    if (!db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("SELECT TARGET FROM SHORTURL WHERE URLKEY=%Q;", key.c_str());
        wxSQLite3ResultSet rs = db->ExecuteQuery(sql);
        if (!rs.NextRow()) return false;
        target = rs.GetStdString(0);
        return true;
    } catch (wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

} // namespace System

System::ShortURLManager* ShortURLManager() {
    static System::ShortURLManager manager;
    return &manager;
}

} // namespace Nerova
