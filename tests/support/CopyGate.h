#pragma once

#include "morvath/util/FolderCopyActivity.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// Holds every copy at its entries until opened, or only at the entries whose source path ends
// with holdAt; a copy asked to fail throws there instead of going on. It must outlive the
// copies that run while it is set.
class CopyGate {
public:
    explicit CopyGate(std::string holdAt = "") : m_holdAt(std::move(holdAt)) {
        Nerova::Util::FolderCopyActivity::setEntryHook([this](const std::string& entry) { onEntry(entry); });
    }
    ~CopyGate() {
        open();
        Nerova::Util::FolderCopyActivity::setEntryHook(nullptr);
    }
    CopyGate(const CopyGate&) = delete;
    CopyGate& operator=(const CopyGate&) = delete;

    // True once a copy waits at an entry.
    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_held > 0; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void fail() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fail = true;
        m_open = true;
        m_changed.notify_all();
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    void onEntry(const std::string& entry) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        if (entry.size() < m_holdAt.size() || entry.compare(entry.size() - m_holdAt.size(), m_holdAt.size(), m_holdAt) != 0)
            return;
        ++m_held;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        --m_held;
        if (m_fail) throw std::runtime_error("the test fails the copy at " + entry);
    }

    std::string m_holdAt;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_held = 0;
    bool m_open = false;
    bool m_fail = false;
    std::vector<std::string> m_entries;
};

} // namespace TestSupport
