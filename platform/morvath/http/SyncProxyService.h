#pragma once

#include "morvath/Api.h"
#include "morvath/message/InternalService.h"
#include "morvath/message/Message.h"
#include "morvath/message/WakeupDeferral.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Nerova {
namespace System {

class MessageDispatcher;

// The core's "SyncProxyService": matches each "SYNC" reply to the HTTP request waiting for it
// by the request's token. The first reply for a token wins; later ones, and replies for tokens
// nobody waits for, are dropped, and a dropped reply that names a file is reported to its
// service as a finished transfer. Replies are taken on the thread that posts them, and each
// wakes only the request it answers: at once, or, when the poster holds a lock others wait for,
// once it has let go of it (WakeupDeferral).
class MORVATH_API SyncProxyService : public InternalService {
public:
    enum Outcome { REPLIED, TIMED_OUT, CANCELLED, CLIENT_GONE };

    SyncProxyService();
    ~SyncProxyService() override;

    // stop() also wakes every waiter empty-handed, as cancelAll does.
    // Wakes every waiting request empty-handed, and those announced later at once, until reopen.
    void cancelAll();
    void reopen();

    // Announces a request before its message is posted, so that no reply can come too early.
    void expect(const std::string& token);
    // The reply for an expected token, or an empty pointer after timeoutMs, a stop, or once
    // clientGone, asked every CLIENT_CHECK_MS meanwhile, says the client has left. The token is
    // forgotten either way; outcome tells which it was.
    boost::shared_ptr<Data::Message> wait(const std::string& token, long timeoutMs, Outcome* outcome = nullptr,
                                          const std::function<bool()>& clientGone = nullptr);
    std::size_t pendingCount() const;

    void onMessage(const void* sender, boost::shared_ptr<Data::Message>& msg) override;

    static constexpr long CLIENT_CHECK_MS = 200;

private:
    // One request's wait. Its own lock and wake-up: a reply wakes only its request, after the
    // lock is let go.
    struct Pending : Wakeup {
        void wake() noexcept override { answered.notify_one(); }

        std::mutex mutex;
        std::condition_variable answered;
        boost::shared_ptr<Data::Message> reply;
        bool cancelled = false;
        // The request stopped waiting; a reply now is dropped.
        bool closed = false;
        // Set with reply or cancelled, for a waiter that looks before it sleeps.
        std::atomic<bool> settled{false};
    };

    // The waiting requests, spread by token over parts of their own, so that requests and
    // replies seldom meet on one lock.
    struct alignas(64) Part {
        mutable std::mutex mutex;
        std::unordered_map<std::string, std::shared_ptr<Pending>> pending;
    };
    static constexpr std::size_t PARTS = 32;

    Part& partOf(const std::string& token);
    void onStart() override;
    std::shared_ptr<void> onStop() override;
    void cancelLocked();
    std::shared_ptr<Pending> find(const std::string& token);

    // Set under m_mutex; read by expect() without it, which cancelLocked() makes up for by
    // cancelling in every part after setting it.
    std::atomic<bool> m_closed{false};
    Part m_parts[PARTS];
    // Waiters looking for their reply before they sleep, and how long replies took of late
    // (microseconds, a running mean): looking pays only while replies come quickly.
    std::atomic<int> m_spinning{0};
    std::atomic<long> m_replyMicros{0};
};

} // namespace System
} // namespace Nerova
