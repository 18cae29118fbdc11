#pragma once

#include "morvath/Api.h"
#include "morvath/http/HTTPConnection.h"
#include "morvath/http/SocketDeadlines.h"
#include "morvath/http/WebRequestHandler.h"

#include <Poco/Mutex.h>

#include <functional>
#include <memory>
#include <string>

namespace Poco {
class ThreadPool;
namespace Net {
class TCPServer;
}
} // namespace Poco

namespace Nerova {
namespace System {

// The HTTP listener, on Poco's TCP server with a thread pool of its own. Its limits come from
// the server settings: the threads (given to start), the connections that may wait for one,
// the time a request head may take and how long a connection may idle between requests.
class MORVATH_API WebServer {
public:
    explicit WebServer(const WebRequestHandler::Context& context);
    ~WebServer();

    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds and starts listening; port 0 takes a free one. Throws Poco::Exception when the
    // address cannot be bound.
    void start(const std::string& address, int port, int maxThreads);
    // Wakes the requests still waiting for a service, aborts the transfers in progress and
    // waits for the server's threads.
    void stop();

    bool isRunning() const;
    // The port actually bound, 0 while stopped.
    int port() const;
    std::string address() const;

private:
    WebRequestHandler::Context m_context;
    mutable Poco::FastMutex m_mutex;
    HTTPConnection::Shared m_connections;
    SocketDeadlines m_deadlines;
    std::unique_ptr<Poco::ThreadPool> m_pool;
    std::unique_ptr<Poco::Net::TCPServer> m_server;
    std::string m_address;
    int m_port = 0;
};

} // namespace System
} // namespace Nerova
