/*
 * Builds the XML of a list of shares and spreads the disk tests and the writing over pool threads
 * when the list is long. Shares are gathered into batches, which helpers test while more are being
 * added; the final call joins in, waits for the last test, fetches the short-link keys together
 * and has the batches written. The texts are joined in the order of adding. Adding must be over
 * before that call, which serves once per list because it moves the link targets out. One mutex
 * guards the queue, the counters and the phase flags.
 */
#include "pluginfenwyk/store/ShareList.h"

#include "pluginfenwyk/store/ShareFolders.h"

#include "morvath/data/ShortURLManager.h"
#include "morvath/util/PublicURL.h"

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include <utility>

namespace Nerova {
namespace Fenwyk {

namespace {

const std::size_t BATCH = 64;
// A shorter list is done faster by one thread than by waking others.
const std::size_t HELPERS_FROM = 512;
const std::size_t HELPERS = 3;

// Kept from the first long list on: starting threads for each list would cost a good part of
// what they save.
Poco::ThreadPool& helperThreads() {
    static Poco::ThreadPool pool("ShareList", static_cast<int>(HELPERS), static_cast<int>(HELPERS));
    return pool;
}

} // namespace

ShareList::ShareList() : m_help(*this, &ShareList::help) {}

// Also ends a list whose XML was not finished. Both flags must be set, or helpers would wait for
// more batches or for keys that will not come; m_abandoned then makes them skip the writing.
ShareList::~ShareList() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_allAdded = true;
        if (!m_keysKnown) m_abandoned = true;
        m_keysKnown = true;
    }
    m_changed.notify_all();
    stopHelpers();
}

void ShareList::add(Fenwyk share) {
    if (!m_current) {
        m_current.reset(new Batch);
        m_current->shares.reserve(BATCH);
    }
    // The elements, the links and the texts, some of them twice.
    m_textSize += 400 + 3 * share.shareName.size() + 2 * share.shareLocation.size() + share.viewMode.size() +
                  share.validityPeriod.size();
    m_current->shares.push_back(std::move(share));
    ++m_count;
    if (m_current->shares.size() == BATCH) queueCurrent();
}

void ShareList::queueCurrent() {
    // The raw pointer is taken before ownership moves to m_batches; the batch itself stays in
    // place, so helpers can use it while more are added.
    Batch* batch = m_current.get();
    m_batches.push_back(std::move(m_current));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_untested.push_back(batch);
    }
    m_changed.notify_one();
    // The eighth full batch brings the count to 512 and starts helpers. A list of 511 queues its
    // last 63 shares from xml and starts none.
    if (!m_helpersTried && m_count >= HELPERS_FROM) startHelpers();
}

void ShareList::startHelpers() {
    m_helpersTried = true;
    for (std::size_t i = 0; i < HELPERS; ++i) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counted before the start, since a quick helper could otherwise count itself out
            // before it was counted in.
            ++m_helpersRunning;
        }
        try {
            helperThreads().start(m_help);
        } catch (Poco::Exception&) {
            // All busy with other lists, or no thread to be had: what no helper does, this
            // thread does.
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_helpersRunning;
            return;
        }
        ++m_helpers;
    }
}

void ShareList::help() {
    {
        // The inner block closes the folders before the wait for the keys, so no descriptors are
        // held meanwhile.
        ShareFolders folders;
        testWaiting(folders);
    }
    bool write = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_keysKnown; });
        write = !m_abandoned;
    }
    if (write) writeWaiting();
    // Told under the lock: the list may be gone as soon as it is let go.
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_helpersRunning;
    m_changed.notify_all();
}

// Returns only when the queue is empty and nothing more will be added; an empty queue alone means
// waiting.
void ShareList::testWaiting(ShareFolders& folders) {
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_untested.empty() || m_allAdded; });
            if (m_untested.empty()) return;
            batch = m_untested.front();
            m_untested.pop_front();
        }
        // Done without the lock: the batch has left the queue and belongs to this thread until it
        // is counted as tested.
        test(*batch, folders);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_tested;
        }
        m_changed.notify_all();
    }
}

void ShareList::test(Batch& batch, ShareFolders& folders) {
    batch.locations.reserve(batch.shares.size());
    batch.links.reserve(batch.shares.size());
    for (const Fenwyk& share : batch.shares) {
        // One location and one link go in per share, even an empty link, because write pairs them
        // by index.
        batch.locations.push_back(share.testLocation(folders));
        batch.links.push_back(share.linkTarget(batch.locations.back()));
    }
}

void ShareList::writeWaiting() {
    // Each thread takes the next index from the shared counter, so a faster one writes more
    // batches; an index past the end stops it.
    for (std::size_t i = m_nextToWrite++; i < m_batches.size(); i = m_nextToWrite++) {
        Batch& batch = *m_batches[i];
        batch.xml.reserve(batch.shares.size() * 512);
        write(batch, batch.xml);
    }
}

void ShareList::write(const Batch& batch, std::string& xml) const {
    for (std::size_t i = 0; i < batch.shares.size(); ++i)
        batch.shares[i].appendXML(xml, false, batch.locations[i], batch.links[i], m_base);
}

void ShareList::stopHelpers() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_helpersRunning == 0; });
}

std::string ShareList::xml() {
    if (m_current && !m_current->shares.empty()) queueCurrent();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_allAdded = true;
    }
    m_changed.notify_all();
    {
        ShareFolders folders;
        testWaiting(folders);
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The queue may be empty while helpers are still testing, so the count of finished batches
        // is what tells.
        m_changed.wait(lock, [this] { return m_tested == m_batches.size(); });
    }

    // Every short link at once: one read of the links and one transaction for the new ones.
    std::vector<std::string> links;
    links.reserve(m_count);
    for (const auto& batch : m_batches)
        for (std::string& target : batch->links) links.push_back(std::move(target));
    std::vector<std::string> keys;
    Nerova::ShortURLManager()->addShortURLs(links, keys);
    std::size_t next = 0;
    // Puts the keys in place of the targets, in the order they were collected. With batches of 64
    // and 10 shares, keys[64] goes to the second batch's first share.
    for (const auto& batch : m_batches)
        for (std::string& key : batch->links) key = std::move(keys[next++]);
    m_base = Fenwyk::encodedBaseURL(Util::getPublicBaseURL());

    std::string xml;
    xml.reserve(m_textSize + 32);
    xml += "<shares>";
    if (m_helpers == 0) {
        for (const auto& batch : m_batches) write(*batch, xml);
    } else {
        {
            // Set after the keys and m_base are in place; taking the same lock, helpers see both
            // before they write.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_keysKnown = true;
        }
        m_changed.notify_all();
        writeWaiting();
        // The counter running out means the batches are taken, not finished, so the texts may be
        // joined only once the helpers are done.
        stopHelpers();
        for (const auto& batch : m_batches) xml += batch->xml;
    }
    xml += "</shares>";
    return xml;
}

} // namespace Fenwyk
} // namespace Nerova
