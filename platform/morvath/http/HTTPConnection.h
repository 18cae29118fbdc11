#pragma once

#include "morvath/Api.h"

#include <Poco/Mutex.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <functional>
#include <set>

namespace Nerova {
namespace System {

class SocketDeadlines;

// One client connection of the web server, whose requests are served one after the other on
// one thread of the server's pool. A request head must arrive whole within the head time-out,
// however slowly its bytes trickle in; a head that does not gets 408. While no request is
// under way the connection gives its thread back after the idle time-out, and at once when
// other connections wait for a thread.
class MORVATH_API HTTPConnection : public Poco::Net::TCPServerConnection {
public:
    // What the connections of one server share; the server owns it and outlives them.
    class Shared {
    public:
        Poco::Net::HTTPServerParams::Ptr params;
        Poco::Timespan headTimeout;
        Poco::Timespan idleTimeout;
        std::function<Poco::Net::HTTPRequestHandler*()> createHandler;
        // Whether accepted connections are waiting for a thread.
        std::function<bool()> othersWaiting;
        SocketDeadlines* deadlines = nullptr;

        // Aborts every open connection, transfers in progress included; later ones end at once.
        void abortAll();
        // Lets connections run again after abortAll.
        void reopen();

    private:
        friend class HTTPConnection;
        Poco::FastMutex m_mutex;
        bool m_stopped = false;
        std::set<HTTPConnection*> m_open;
    };

    HTTPConnection(const Poco::Net::StreamSocket& socket, Shared& shared);

    void run() override;

private:
    class Session;

    bool enter();
    void leave();
    bool stopped();
    void close();
    // Waits for the first byte of the next request; false when the connection should end.
    bool awaitRequest(Session& session, const Poco::Timespan& limit);
    // Serves one request whose head has begun to arrive and must be complete by the deadline;
    // false when the connection cannot serve another.
    bool serveOne(Session& session, const Poco::Timestamp& deadline);

    Shared& m_shared;
};

} // namespace System
} // namespace Nerova
