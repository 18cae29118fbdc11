#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace Nerova {
namespace Fenwyk {

// A folder page is built whole in memory, and a big folder's page is tens of megabytes: only
// so many are built at a time. A build asked for while all of them are taken waits its turn
// without holding a thread; the thread that ends a build goes on with the next one waiting.
class PageBuilds {
public:
    using Build = std::function<void()>;

    // Runs build on this thread when fewer than limit builds run (at least one does), then any
    // builds waiting; else puts it in line under its request's token. A build answers its
    // request itself and lets nothing leave it.
    void run(const std::string& token, Build build, int limit);
    // Drops the waiting build of the request with this token; false when none waits.
    bool cancel(const std::string& token);
    // Drops every waiting build.
    void clear();

    std::size_t waiting() const;
    int running() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::pair<std::string, Build>> m_waiting;
    int m_running = 0;
};

} // namespace Fenwyk
} // namespace Nerova
