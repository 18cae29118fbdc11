#include "pluginfenwyk/store/ShareList.h"

#include "pluginfenwyk/store/ShareFolders.h"

#include "morvath/data/ShortURLManager.h"
#include "morvath/util/PublicURL.h"

#include <Poco/Exception.h>

#include <utility>

namespace Nerova {
namespace Fenwyk {

namespace {

const std::size_t BATCH = 256;
// A shorter list is done faster by one thread than by starting others.
const std::size_t HELPERS_FROM = 2048;
const std::size_t HELPERS = 3;

} // namespace

ShareList::ShareList() : m_help(*this, &ShareList::help) {}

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
    Batch* batch = m_current.get();
    m_batches.push_back(std::move(m_current));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_untested.push_back(batch);
    }
    m_changed.notify_one();
    if (!m_helpersTried && m_count >= HELPERS_FROM) startHelpers();
}

void ShareList::startHelpers() {
    m_helpersTried = true;
    for (std::size_t i = 0; i < HELPERS; ++i) {
        std::unique_ptr<Poco::Thread> helper(new Poco::Thread("ShareList"));
        try {
            helper->start(m_help);
        } catch (Poco::SystemException&) {
            // What no helper does, this thread does.
            return;
        }
        m_helpers.push_back(std::move(helper));
    }
}

void ShareList::help() {
    ShareFolders folders;
    testWaiting(folders);
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_keysKnown; });
        if (m_abandoned) return;
    }
    writeWaiting();
}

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
    for (const Fenwyk& share : batch.shares) batch.locations.push_back(share.testLocation(folders));
}

void ShareList::writeWaiting() {
    for (std::size_t i = m_nextToWrite++; i < m_batches.size(); i = m_nextToWrite++) {
        Batch& batch = *m_batches[i];
        batch.xml.reserve(batch.shares.size() * 512);
        write(batch, batch.xml);
    }
}

void ShareList::write(const Batch& batch, std::string& xml) const {
    for (std::size_t i = 0; i < batch.shares.size(); ++i)
        batch.shares[i].appendXML(xml, false, batch.locations[i], batch.keys[i], m_base);
}

void ShareList::stopHelpers() {
    for (auto& helper : m_helpers) helper->join();
    m_helpers.clear();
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
        m_changed.wait(lock, [this] { return m_tested == m_batches.size(); });
    }

    // Every short link at once: one read of the links and one transaction for the new ones.
    std::vector<std::string> targets;
    targets.reserve(m_count);
    for (const auto& batch : m_batches)
        for (std::size_t i = 0; i < batch->shares.size(); ++i) targets.push_back(batch->shares[i].linkTarget(batch->locations[i]));
    std::vector<std::string> keys;
    Nerova::ShortURLManager()->addShortURLs(targets, keys);
    std::size_t next = 0;
    for (const auto& batch : m_batches) {
        batch->keys.reserve(batch->shares.size());
        for (std::size_t i = 0; i < batch->shares.size(); ++i) batch->keys.push_back(std::move(keys[next++]));
    }
    m_base = Fenwyk::encodedBaseURL(Util::getPublicBaseURL());

    std::string xml;
    xml.reserve(m_textSize + 32);
    xml += "<shares>";
    if (m_helpers.empty()) {
        for (const auto& batch : m_batches) write(*batch, xml);
    } else {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_keysKnown = true;
        }
        m_changed.notify_all();
        writeWaiting();
        stopHelpers();
        for (const auto& batch : m_batches) xml += batch->xml;
    }
    xml += "</shares>";
    return xml;
}

} // namespace Fenwyk
} // namespace Nerova
