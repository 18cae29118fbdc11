#pragma once

#include "morvath/Api.h"

#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <string>

namespace Nerova {
namespace System {

class HTTPConnection;

// The threads that serve requests whose head has arrived whole, and the order in which
// connections get them. A request with a login known to be good may take any thread; one with
// credentials not yet checked goes first among the rest but takes none of the reserved threads,
// so that a flood of made-up credentials cannot hold them before its first failures are counted.
// One without credentials (or from a peer whose logins are locked, or whose credentials keep
// giving no login) takes none of the reserved ones either, and one peer has only a few such
// requests served at a time. The others wait their turn holding no thread, peers taking turns.
// A connection whose next head is there at once, or within a short grace when nobody waits,
// keeps its thread, and while nobody waits its turn as well; otherwise it goes back to be watched.
class MORVATH_API RequestWorkers : private Poco::Runnable {
public:
    struct Limits {
        int threads = 16;
        // Threads that requests without a login never take.
        int reserved = 4;
        // Requests without a login served at once for one peer.
        int perPeer = 8;
        // Connections that may wait for a thread; more are refused.
        int queued = 1024;
        // How long a thread waits for the next head of its connection when nobody else waits.
        int graceMs = 5;
    };
    enum class Standing { STRANGER, UNCHECKED, LOGIN };
    // What the whole head's credentials give before they are verified: a login when they are
    // known to be good; for a distrusted peer, nothing unless they are.
    using HasLogin = std::function<Standing(HTTPConnection&, bool distrusted)>;
    using HandBack = std::function<void(const std::shared_ptr<HTTPConnection>&)>;

    RequestWorkers(const Limits& limits, HasLogin hasLogin, HandBack handBack);
    ~RequestWorkers() override;

    RequestWorkers(const RequestWorkers&) = delete;
    RequestWorkers& operator=(const RequestWorkers&) = delete;

    // Serves the connection's next request, whose head is whole, when its turn comes.
    void submit(const std::shared_ptr<HTTPConnection>& connection);
    // Cuts the requests being served, ends the connections that wait and waits for the threads.
    void stop();

private:
    struct Job {
        std::shared_ptr<HTTPConnection> connection;
        Standing standing = Standing::STRANGER;
    };

    void run() override;
    // Serves the job's requests while it keeps its thread; the job is handed on at the end.
    void serve(Job job);
    bool take(std::unique_lock<std::mutex>& lock, Job& job);
    bool pick(Job& job);
    bool mayRun(const Job& job) const;
    bool othersWaiting() const;
    void acquire(const Job& job);
    void release(const Job& job);
    // False when the queue is full.
    bool enqueue(Job job);
    // Brings an idle or a new thread to the waiting requests; false when none is left.
    bool wakeOrGrow();
    // As wakeOrGrow, unless threads are on their way to every waiting request already.
    bool coverWaiting();
    Standing classify(HTTPConnection& connection);
    // Whether credentials from the peer have given no login too often of late.
    bool distrusted(const std::string& peer);
    void noteFailedLogin(const std::string& peer);

    const Limits m_limits;
    HasLogin m_hasLogin;
    HandBack m_handBack;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stopped{false};
    std::deque<Job> m_logins;
    std::deque<Job> m_unchecked;
    // The waiting requests without a login, by peer, and the peers in the order of their turns.
    std::map<std::string, std::deque<Job>> m_strangers;
    std::deque<std::string> m_turns;
    // Changed under the mutex; read without it to see whether anyone waits at all.
    std::atomic<std::size_t> m_waiting{0};
    std::map<std::string, int> m_peerBusy;
    // Threads held by requests without a login known to be good.
    int m_strangersBusy = 0;
    std::unordered_set<std::shared_ptr<HTTPConnection>> m_busy;
    struct FailedLogins {
        int count = 0;
        Poco::Timestamp since;
    };
    std::mutex m_failedMutex;
    std::map<std::string, FailedLogins> m_failedLogins;
    std::atomic<bool> m_anyFailedLogins{false};
    int m_threads = 0;
    int m_idle = 0;
    int m_signalled = 0;
    // Threads started that have not looked for a request yet.
    int m_starting = 0;
    Poco::ThreadPool m_pool;
};

} // namespace System
} // namespace Nerova
