/*
 * Stores encoded pictures in an SQLite file under the profile's root, one table per kind, with a
 * single writing connection and a pool of reading ones. Reads and writes go through run, which has
 * ensureOpen open the file for the current profile and then holds m_lock shared while it works.
 * Opening, setting aside and clearing hold the same lock exclusively, so no connection is in use
 * when they close them all. Damage found during a call only raises a flag; the next call replaces
 * the file.
 */
#include "morvath/data/ImageCacheStore.h"

#include "morvath/data/wxSQLite3Database.h"
#include "morvath/data/wxSQLite3Exception.h"
#include "morvath/util/Exception.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <sqlite3.h>

namespace Nerova {
namespace Data {

namespace {

// Indexed by Kind, as are the statement arrays of a connection, so the order has to follow that
// enum.
const char* const TABLES[] = {"THUMBS", "SLIDES"};

Poco::Logger& logger() { return Poco::Logger::get("ImageCache"); }

bool isDamage(int code) {
    // Extended result codes carry the primary one in their low byte: 267 & 0xFF is 11,
    // SQLITE_CORRUPT.
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A file that does not exist counts as removed; a failure is logged and returned, not thrown.
bool removeFile(const std::string& path) {
    try {
        Poco::File file(path);
        if (file.exists()) file.remove();
        return true;
    } catch (Poco::Exception& e) {
        logger().error("Cannot remove " + path + ": " + e.displayText());
        return false;
    }
}

} // namespace

const char* const ImageCacheStore::FILE_NAME = "imagecache.db";

// One connection with its statements, per kind.
struct ImageCacheStore::Connection {
    // Declared before the statements, so they are destroyed before the connection they were
    // prepared on.
    wxSQLite3Database db;
    wxSQLite3Statement present[2];
    wxSQLite3Statement get[2];
    wxSQLite3Statement remove[2];
    wxSQLite3Statement add[2];
};

ImageCacheStore& ImageCacheStore::instance() {
    static ImageCacheStore store;
    return store;
}

ImageCacheStore::ImageCacheStore() : m_damaged(false) {}

ImageCacheStore::~ImageCacheStore() = default;

std::unique_ptr<ImageCacheStore::Connection> ImageCacheStore::connect(const std::string& path, bool writer) {
    std::unique_ptr<Connection> c(new Connection);
    c->db.Open(path);
    // Waits up to ten seconds for another connection's lock instead of failing at once.
    c->db.ExecuteUpdate("PRAGMA busy_timeout=10000;");
    if (writer) {
        // In this mode readers go on while the writer commits. It is recorded in the file, so
        // reading connections need not set it, unlike synchronous, which belongs to each
        // connection.
        c->db.ExecuteUpdate("PRAGMA journal_mode=WAL;");
        c->db.ExecuteUpdate("PRAGMA synchronous=NORMAL;");
        for (const char* table : TABLES)
            c->db.ExecuteUpdate(std::string("CREATE TABLE IF NOT EXISTS ") + table +
                                " (FOLDER TEXT NOT NULL, KEY TEXT NOT NULL, STAMP TEXT NOT NULL, DATA BLOB NOT NULL,"
                                " PRIMARY KEY (FOLDER, KEY));");
    } else {
        c->db.ExecuteUpdate("PRAGMA synchronous=NORMAL;");
    }
    // Preparing fails if a table is missing, so the writer, which creates them, must connect
    // before any reader. Table names cannot be bound as parameters and are joined in from the
    // constants above.
    for (int kind = THUMB; kind <= SLIDE; ++kind) {
        const std::string table = TABLES[kind];
        c->present[kind] = c->db.PrepareStatement("SELECT 1 FROM " + table + " WHERE FOLDER=? AND KEY=? AND STAMP=?;");
        c->get[kind] = c->db.PrepareStatement("SELECT DATA FROM " + table + " WHERE FOLDER=? AND KEY=?;");
        c->remove[kind] = c->db.PrepareStatement("DELETE FROM " + table + " WHERE FOLDER=? AND KEY=?;");
        c->add[kind] = c->db.PrepareStatement("INSERT OR REPLACE INTO " + table +
                                              " (FOLDER, KEY, STAMP, DATA) VALUES (?, ?, ?, ?);");
    }
    return c;
}

// Needs the exclusive lock, under which no reader is lent out and nobody is using the writer.
void ImageCacheStore::closeAll() {
    m_writer.reset();
    Poco::FastMutex::ScopedLock lock(m_readersMutex);
    m_readers.clear();
}

// Under the exclusive lock.
void ImageCacheStore::setAside(const std::string& path) {
    try {
        const std::string aside = path + ".damaged";
        // Makes room for the rename, so only the latest damaged file is kept.
        removeFile(aside);
        Poco::File file(path);
        if (file.exists()) file.renameTo(aside);
    } catch (Poco::Exception& e) {
        throw Nerova::Exception("Cannot set the damaged image cache aside: " + e.displayText(), path);
    }
    // These belong to the old database; left in place, SQLite would find them beside the new file
    // of the same name.
    removeFile(path + "-wal");
    removeFile(path + "-shm");
}

// Under the exclusive lock.
void ImageCacheStore::open(const std::string& root, bool damaged) {
    closeAll();
    // An empty path means closed. It is set again only at the very end, so if anything here
    // throws, the next call tries to open anew.
    m_path.clear();
    m_damaged = false;
    if (root.empty()) throw Nerova::Exception("The image cache needs a profile");
    const std::string path = Poco::Path(Poco::Path::forDirectory(root), FILE_NAME).toString();
    if (damaged) setAside(path);
    try {
        m_writer = connect(path, true);
    } catch (wxSQLite3Exception& e) {
        m_writer.reset();
        // Errors other than damage, such as a locked file or missing rights, leave the cache file
        // where it is.
        if (!isDamage(e.GetErrorCode())) throw Nerova::Exception("Cannot open the image cache: " + e.GetMessage(), path);
        logger().error("The image cache " + path + " is damaged (" + e.GetMessage() + "); it is set aside and started anew");
        setAside(path);
        try {
            m_writer = connect(path, true);
        } catch (wxSQLite3Exception& again) {
            m_writer.reset();
            throw Nerova::Exception("Cannot open the image cache: " + again.GetMessage(), path);
        }
    }
    m_root = root;
    m_path = path;
}

void ImageCacheStore::ensureOpen() {
    const std::string root = API::ProfileManager::getProfileRootDir();
    {
        Poco::ScopedReadRWLock use(m_lock);
        if (!m_path.empty() && m_root == root && !m_damaged) return;
    }
    Poco::ScopedWriteRWLock own(m_lock);
    // Tested again because another thread may have opened the store between the release of the
    // shared lock and the grant of this one.
    if (!m_path.empty() && m_root == root && !m_damaged) return;
    // Damage seen by a call on the open file: that file is set aside too.
    open(root, !m_path.empty() && m_root == root && m_damaged);
}

// Lends out an idle connection or makes a new one, so the pool grows to the largest number of
// reads that ran at once. The caller's shared lock keeps m_path from changing meanwhile.
std::unique_ptr<ImageCacheStore::Connection> ImageCacheStore::takeReader() {
    {
        Poco::FastMutex::ScopedLock lock(m_readersMutex);
        if (!m_readers.empty()) {
            std::unique_ptr<Connection> c = std::move(m_readers.back());
            m_readers.pop_back();
            return c;
        }
    }
    return connect(m_path, false);
}

void ImageCacheStore::giveBack(std::unique_ptr<Connection> connection) {
    Poco::FastMutex::ScopedLock lock(m_readersMutex);
    m_readers.push_back(std::move(connection));
}

// Runs one piece of work on a suitable connection and turns SQLite errors into Nerova::Exception.
// Writes take turns on the single writer, while reads run side by side.
template <class Work>
auto ImageCacheStore::run(bool write, Work work) -> decltype(work(std::declval<Connection&>())) {
    for (int attempt = 0;; ++attempt) {
        ensureOpen();
        Poco::ScopedReadRWLock use(m_lock);
        // Cleared or moved to another profile between the two locks.
        if (m_path.empty()) {
            if (attempt < 100) continue;
            throw Nerova::Exception("The image cache cannot be opened");
        }
        try {
            if (write) {
                Poco::FastMutex::ScopedLock lock(m_writeMutex);
                return work(*m_writer);
            }
            std::unique_ptr<Connection> reader = takeReader();
            auto result = work(*reader);
            // Reached only on success: when the work throws, the reader is destroyed instead of
            // going back to the pool.
            giveBack(std::move(reader));
            return result;
        } catch (wxSQLite3Exception& e) {
            if (isDamage(e.GetErrorCode())) {
                logger().error("The image cache " + m_path + " is damaged: " + e.GetMessage());
                // Replacing the file needs the exclusive lock, which cannot be had while this
                // thread holds the shared one, so it is left to the next ensureOpen.
                m_damaged = true;
            }
            throw Nerova::Exception("Image cache: " + e.GetMessage(), m_path);
        }
    }
}

bool ImageCacheStore::isPresent(Kind kind, const std::string& folder, const std::string& key, const std::string& stamp) {
    return run(false, [&](Connection& c) {
        wxSQLite3Statement& statement = c.present[kind];
        statement.Bind(1, folder);
        statement.Bind(2, key);
        statement.Bind(3, stamp);
        wxSQLite3ResultSet rows = statement.ExecuteQuery();
        return rows.NextRow();
    });
}

// Returns null when there is no row. The stamp is not compared, so a caller who cares whether the
// picture is current has to ask isPresent.
boost::shared_ptr<RawData> ImageCacheStore::get(Kind kind, const std::string& folder, const std::string& key) {
    return run(false, [&](Connection& c) {
        wxSQLite3Statement& statement = c.get[kind];
        statement.Bind(1, folder);
        statement.Bind(2, key);
        wxSQLite3ResultSet rows = statement.ExecuteQuery();
        boost::shared_ptr<RawData> data;
        if (rows.NextRow()) {
            int length = 0;
            const unsigned char* bytes = rows.GetBlob(0, length);
            data.reset(new RawData(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
        }
        return data;
    });
}

void ImageCacheStore::remove(Kind kind, const std::string& folder, const std::string& key) {
    run(true, [&](Connection& c) {
        wxSQLite3Statement& statement = c.remove[kind];
        statement.Bind(1, folder);
        statement.Bind(2, key);
        // The value is not used, but run's read path stores the result in a variable and is
        // compiled for this work too, so it cannot be void.
        return statement.ExecuteUpdate();
    });
}

// The primary key is folder and key without the stamp, so a picture with a new stamp replaces the
// old one.
void ImageCacheStore::add(Kind kind, const std::string& folder, const std::string& key, const boost::shared_ptr<RawData>& data,
                          const std::string& stamp) {
    if (!data) throw Nerova::Exception("No image to store under " + key);
    run(true, [&](Connection& c) {
        wxSQLite3Statement& statement = c.add[kind];
        statement.Bind(1, folder);
        statement.Bind(2, key);
        statement.Bind(3, stamp);
        statement.Bind(4, reinterpret_cast<const unsigned char*>(data->getRawData()), static_cast<int>(data->getTotalBytes()));
        return statement.ExecuteUpdate();
    });
}

bool ImageCacheStore::clear() {
    Poco::ScopedWriteRWLock own(m_lock);
    closeAll();
    m_path.clear();
    const std::string root = API::ProfileManager::getProfileRootDir();
    if (root.empty()) return true;
    const std::string path = Poco::Path(Poco::Path::forDirectory(root), FILE_NAME).toString();
    bool removed = true;
    // removeFile stands first in the condition, so the remaining files are still tried after one
    // has failed.
    for (const char* suffix : {"", "-wal", "-shm"}) removed = removeFile(path + suffix) && removed;
    return removed;
}

} // namespace Data
} // namespace Nerova
