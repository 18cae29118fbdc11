#pragma once

#include "morvath/Api.h"
#include "morvath/http/HTTPConnection.h"
#include "morvath/util/Worker.h"

#include <Poco/Timestamp.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace Nerova {
namespace System {

// One thread that accepts the server's connections and watches every one that waits for the
// head of its next request: a head that has arrived whole is handed on, one that is late gets
// 408, one too large 400, and a connection idle between requests past its time-out is closed.
// Waiting costs no thread.
class MORVATH_API ConnectionPoller {
public:
    using Ready = std::function<void(const std::shared_ptr<HTTPConnection>&)>;

    // listenFd stays the caller's, and open until stop.
    ConnectionPoller(int listenFd, HTTPConnection::Shared& shared, Ready ready);
    ~ConnectionPoller();

    ConnectionPoller(const ConnectionPoller&) = delete;
    ConnectionPoller& operator=(const ConnectionPoller&) = delete;

    // Throws Poco::SystemException when the poller cannot be set up.
    void start();
    // Stops accepting and closes every connection it watches; later ones are closed at once.
    void stop();

    // Watches a connection between two requests, from any thread.
    void watch(const std::shared_ptr<HTTPConnection>& connection);

private:
    struct Watched {
        std::shared_ptr<HTTPConnection> connection;
        Poco::Timestamp deadline;
    };

    void run();
    void accept();
    void readable(int fd);
    void expire();
    int timeoutMs();
    // Registers a connection; the caller holds the mutex.
    void arm(const std::shared_ptr<HTTPConnection>& connection, bool added);
    void wakeUp();

    const int m_listenFd;
    HTTPConnection::Shared& m_shared;
    Ready m_ready;
    int m_epoll = -1;
    int m_wakeFd = -1;
    std::mutex m_mutex;
    bool m_stopped = false;
    std::unordered_map<int, Watched> m_watched;
    std::set<std::pair<Poco::Timestamp, int>> m_deadlines;
    // When the thread wakes next; the earliest time while it is awake.
    Poco::Timestamp m_wakeAt;
    // Accepting rests a moment when the process is out of descriptors.
    bool m_acceptPaused = false;
    Poco::Timestamp m_acceptAgain;
    Util::Worker<ConnectionPoller> m_worker;
};

} // namespace System
} // namespace Nerova
