#pragma once

#include "morvath/Api.h"
#include "morvath/util/Worker.h"

#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timestamp.h>

#include <map>
#include <set>
#include <utility>

namespace Nerova {
namespace System {

// Cuts the receiving side of a socket once its deadline has passed, so that a read blocked on
// it ends however slowly its bytes trickle in; whatever is still to be written can be. One
// thread watches every armed socket.
class MORVATH_API SocketDeadlines {
public:
    using Ticket = unsigned long long;

    SocketDeadlines();
    ~SocketDeadlines();

    SocketDeadlines(const SocketDeadlines&) = delete;
    SocketDeadlines& operator=(const SocketDeadlines&) = delete;

    void start();
    // Ends the watch; deadlines still armed no longer fire.
    void stop();

    Ticket arm(const Poco::Net::StreamSocket& socket, const Poco::Timestamp& deadline);
    // Forgets the ticket; true when its deadline had passed and the socket was cut.
    bool disarm(Ticket ticket);

private:
    struct Entry {
        Poco::Net::StreamSocket socket;
        Poco::Timestamp deadline;
        bool fired = false;
    };

    void run();

    Poco::FastMutex m_mutex;
    Poco::Condition m_changed;
    Ticket m_next = 1;
    std::map<Ticket, Entry> m_entries;
    // The entries still to fire, earliest first.
    std::set<std::pair<Poco::Timestamp, Ticket>> m_waiting;
    // When the watch wakes next; the lowest time while it is awake.
    Poco::Timestamp m_wakeAt = Poco::Timestamp::TIMEVAL_MIN;
    Util::Worker<SocketDeadlines> m_worker;
};

} // namespace System
} // namespace Nerova
