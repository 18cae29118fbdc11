#pragma once

#include "morvath/Api.h"
#include "morvath/data/ProfileDatabase.h"

#include <Poco/Mutex.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace Nerova {
namespace System {

// Short links to paths on this server, kept in "shorturls.db" under the profile root so
// that they survive a restart. A target always gets the same key. Safe from several threads.
class MORVATH_API ShortURLManager {
public:
    ShortURLManager();
    ~ShortURLManager();
    ShortURLManager(const ShortURLManager&) = delete;
    ShortURLManager& operator=(const ShortURLManager&) = delete;

    // Fills key with the target's key, making one when the target is new. False, with key
    // unchanged, for an empty target or when the links cannot be stored.
    bool addShortURL(const std::string& target, std::string& key);
    // The same for many targets at once, as a list of shares needs them: keys[i] is the key of
    // targets[i], "" for an empty target or one that could not be stored. False when any failed.
    bool addShortURLs(const std::vector<std::string>& targets, std::vector<std::string>& keys);
    // True when a link was removed; an unknown key removes nothing.
    bool deleteShortURL(const std::string& key);
    // The same for the link to the target, found by the target; a target without one removes nothing.
    bool deleteShortURLTo(const std::string& target);
    // Fills target and answers true when the key is known.
    bool getShortURLTarget(const std::string& key, std::string& target);

private:
    std::string newKey();
    // Stores a new key for the target; the caller holds the lock and has checked that the
    // target has none.
    bool insertNewKey(wxSQLite3Database& db, const std::string& target, std::string& key);
    // column is one of this class's own column names.
    bool deleteWhere(const char* column, const std::string& value);
    // Whether m_links still holds every link of the file: the same connection, and no other
    // connection has written the file since they were read.
    bool linksCurrent(wxSQLite3Database& db);
    // Reads every link into m_links; the caller holds the lock and a transaction.
    void readLinks(wxSQLite3Database& db);
    // Changes whenever another connection has written the file.
    static long long dataVersion(wxSQLite3Database& db);

    Poco::FastMutex m_mutex;
    Misc::ProfileDatabase m_file;
    // The file's links by target, kept between lists of them, which ask for the same targets
    // again: valid while m_linksValid, for the connection and data version they were read at.
    std::unordered_map<std::string, std::string> m_links;
    bool m_linksValid = false;
    unsigned long long m_linksConnection = 0;
    long long m_linksVersion = 0;
};

} // namespace System

// The core's short-link service.
MORVATH_API System::ShortURLManager* ShortURLManager();

} // namespace Nerova
