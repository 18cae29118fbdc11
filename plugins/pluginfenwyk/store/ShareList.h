#pragma once

#include "pluginfenwyk/store/Fenwyk.h"

#include <Poco/RunnableAdapter.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Nerova {
namespace Fenwyk {

// The owner's list of shares as XML. Each share's location is read from disk and each share
// written out, which for a long list is more work than one thread should do while the owner
// waits: once the list is long, helpers test the locations of the rows read so far while the
// rest are read, and write their parts of the text once the short links are known.
class ShareList {
public:
    ShareList();
    // Waits for the helpers.
    ~ShareList();
    ShareList(const ShareList&) = delete;
    ShareList& operator=(const ShareList&) = delete;

    // The next share of the list; called on one thread, the one that calls xml().
    void add(Fenwyk share);
    std::size_t size() const { return m_count; }
    // "<shares>", each share's appendXML in the order added, "</shares>"; called once.
    std::string xml();

private:
    struct Batch {
        std::vector<Fenwyk> shares;
        std::vector<Fenwyk::Location> locations;
        // The short-link target of each share, then its key.
        std::vector<std::string> links;
        std::string xml;
    };

    void queueCurrent();
    void startHelpers();
    void help();
    // Tests the batches waiting for it until none is left.
    void testWaiting(ShareFolders& folders);
    static void test(Batch& batch, ShareFolders& folders);
    // Writes the batches no thread has taken yet, each into its own text.
    void writeWaiting();
    void write(const Batch& batch, std::string& xml) const;
    // Waits until no helper runs.
    void stopHelpers();

    std::vector<std::unique_ptr<Batch>> m_batches;
    std::unique_ptr<Batch> m_current;
    std::size_t m_count = 0;
    std::size_t m_textSize = 0;
    std::string m_base;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch*> m_untested;
    std::size_t m_tested = 0;
    bool m_allAdded = false;
    bool m_keysKnown = false;
    bool m_abandoned = false;
    std::atomic<std::size_t> m_nextToWrite{0};

    Poco::RunnableAdapter<ShareList> m_help;
    std::size_t m_helpers = 0;       // started
    std::size_t m_helpersRunning = 0; // guarded by m_mutex
    bool m_helpersTried = false;
};

} // namespace Fenwyk
} // namespace Nerova
