#pragma once

#include "morvath/util/Worker.h"

#include "pluginsearch/SearchDetail.h"
#include "pluginsearch/SearchParams.h"

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <boost/shared_ptr.hpp>

#include <sys/types.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace Nerova {
namespace Search {

// One search: walks the tree below a root on a thread of its own, counts what it sees and keeps the
// hits until a poll collects them.
class SearchFolderCheckActivity {
public:
    explicit SearchFolderCheckActivity(const std::string& root);
    // Stops the walk and waits for it before any member goes away.
    ~SearchFolderCheckActivity();

    SearchFolderCheckActivity(const SearchFolderCheckActivity&) = delete;
    SearchFolderCheckActivity& operator=(const SearchFolderCheckActivity&) = delete;

    Nerova::Util::Worker<SearchFolderCheckActivity>& activity() { return m_activity; }

    // Before start(): the walk reads the parameters without a test.
    void setParams(boost::shared_ptr<SearchParams>& params);

    // Asks the walk to stop and waits about a second at most for it to end.
    void waitForComplete();

    // The status document with the hits found since the last call, which it drops.
    std::string toXMLCollection();

    // Folders of the system that are never walked (a plain prefix test).
    static bool shouldSkip(const std::string& path);
    static std::string wildcardToRegex(const std::string& wildcard);

private:
    using FolderId = std::pair<dev_t, ino_t>;

    void run();
    // Opens the folder by its path and walks it and everything below.
    void recursiveListFolder(const std::string& folder);
    // Walks the open folder fd (which it closes), whose path is folder.
    void listFolder(int fd, const std::string& folder);
    // Walks the sub-folder name of the open folder parent, whose path is folder.
    void walkBelow(int parent, const char* name, const std::string& folder);
    bool passesDate(const Poco::Timestamp& modified) const;
    bool matches(const std::string& lowerName) const;
    void addHit(const boost::shared_ptr<SearchDetail>& hit);

    Nerova::Util::Worker<SearchFolderCheckActivity> m_activity;
    std::vector<boost::shared_ptr<SearchDetail>> m_hits;
    boost::shared_ptr<SearchParams> m_params;
    std::string m_root;
    // Written by the walk alone, read by polls on other threads.
    std::atomic<Poco::UInt32> m_folderCount;
    std::atomic<Poco::UInt32> m_fileCount;
    std::atomic<Poco::UInt64> m_totalBytes;
    Poco::UInt64 m_matchCount;
    // Guards m_hits and m_matchCount.
    Poco::Mutex m_mutex;
    std::atomic<bool> m_completed;
    // The folders from the root down to the one being walked, so that a link back to one of
    // them is not walked again. Only the walk touches it.
    std::vector<FolderId> m_openFolders;
};

} // namespace Search
} // namespace Nerova
