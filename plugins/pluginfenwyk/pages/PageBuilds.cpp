/*
 * The thread that asks for a page does the building: with a place free it counts itself in
 * m_running and keeps taking the front of m_waiting until that is empty, otherwise it queues its
 * build and returns. Both members are touched only under m_mutex, which is let go while a build
 * runs. A failed build is logged and costs neither its place nor the builds behind it.
 */
#include "pluginfenwyk/pages/PageBuilds.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <exception>

namespace Nerova {
namespace Fenwyk {

void PageBuilds::run(const std::string& token, Build build, int limit) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running >= std::max(1, limit)) {
            m_waiting.emplace_back(token, std::move(build));
            return;
        }
        ++m_running;
    }
    for (;;) {
        try {
            build();
        } catch (std::exception& e) {
            Poco::Logger::get("Fenwyk").error(std::string("A page build failed: ") + e.what());
        } catch (...) {
            Poco::Logger::get("Fenwyk").error("A page build failed");
        }
        // Frees what the finished build captured before the lock is taken again, so no captured
        // destructor runs under m_mutex.
        build = nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_waiting.empty()) {
            // Checked and counted down under one lock, so no build can be queued in between and
            // left without a thread.
            --m_running;
            return;
        }
        build = std::move(m_waiting.front().second);
        m_waiting.pop_front();
    }
}

bool PageBuilds::cancel(const std::string& token) {
    Build dropped;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const auto& entry) { return entry.first == token; });
    if (it == m_waiting.end()) return false;
    // What the build holds goes once the lock is let go.
    dropped = std::move(it->second);
    m_waiting.erase(it);
    return true;
}

void PageBuilds::clear() {
    std::deque<std::pair<std::string, Build>> dropped;
    std::lock_guard<std::mutex> lock(m_mutex);
    dropped.swap(m_waiting);
}

std::size_t PageBuilds::waiting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size();
}

int PageBuilds::running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

} // namespace Fenwyk
} // namespace Nerova
