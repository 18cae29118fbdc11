#pragma once

#include "morvath/Api.h"
#include "morvath/data/RawData.h"

#include <Poco/Mutex.h>
#include <Poco/RWLock.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Nerova {
namespace Data {

// The image cache's one SQLite file, "imagecache.db" in the profile root (WAL, synchronous
// NORMAL): thumbnails and slides in two tables by folder and key. Readers take a connection of
// their own, so they never wait for the writer. The file follows the profile root; a damaged
// one is set aside as "imagecache.db.damaged" and started anew. Database errors throw
// Nerova::Exception.
class MORVATH_API ImageCacheStore {
public:
    enum Kind { THUMB = 0, SLIDE = 1 };

    static const char* const FILE_NAME;

    static ImageCacheStore& instance();

    ImageCacheStore();
    ~ImageCacheStore();
    ImageCacheStore(const ImageCacheStore&) = delete;
    ImageCacheStore& operator=(const ImageCacheStore&) = delete;

    bool isPresent(Kind kind, const std::string& folder, const std::string& key, const std::string& stamp);
    // Empty when nothing is stored under the key.
    boost::shared_ptr<RawData> get(Kind kind, const std::string& folder, const std::string& key);
    void remove(Kind kind, const std::string& folder, const std::string& key);
    // Replaces what is stored under the key.
    void add(Kind kind, const std::string& folder, const std::string& key, const boost::shared_ptr<RawData>& data,
             const std::string& stamp);

    // Removes the file with its "-wal" and "-shm" once no call is using them; true when none
    // of them is left. The next call starts an empty cache.
    bool clear();

private:
    struct Connection;

    void ensureOpen();
    void open(const std::string& root, bool damaged);
    void setAside(const std::string& path);
    void closeAll();
    std::unique_ptr<Connection> connect(const std::string& path, bool writer);
    std::unique_ptr<Connection> takeReader();
    void giveBack(std::unique_ptr<Connection> connection);
    template <class Work>
    auto run(bool write, Work work) -> decltype(work(std::declval<Connection&>()));

    // Held shared by every call and exclusively to open, close or remove the file.
    Poco::RWLock m_lock;
    std::string m_root;
    std::string m_path;
    std::unique_ptr<Connection> m_writer;
    Poco::FastMutex m_writeMutex;
    std::vector<std::unique_ptr<Connection>> m_readers;
    Poco::FastMutex m_readersMutex;
    std::atomic<bool> m_damaged;
};

} // namespace Data
} // namespace Nerova
