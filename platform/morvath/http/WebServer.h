#pragma once

#include "morvath/Api.h"
#include "morvath/http/HTTPConnection.h"
#include "morvath/http/WebRequestHandler.h"

#include <Poco/Mutex.h>
#include <Poco/Net/ServerSocket.h>

#include <memory>
#include <string>

namespace Nerova {
namespace System {

class ConnectionPoller;
class RequestWorkers;

// The HTTP listener. One thread accepts connections and watches those that wait for a request
// head; a pool of threads (their number given to start) serves the requests whose head has come
// whole. Its limits come from the server settings: how long a head may take, how long a
// connection may idle between requests, the paces of bodies and answers, the threads kept for
// requests with a login, the requests without one that a peer may have served at once and the
// connections that may wait for a thread.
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
    std::unique_ptr<HTTPConnection::Shared> m_shared;
    std::unique_ptr<Poco::Net::ServerSocket> m_listener;
    std::unique_ptr<RequestWorkers> m_workers;
    std::unique_ptr<ConnectionPoller> m_poller;
    std::string m_address;
    int m_port = 0;
};

} // namespace System
} // namespace Nerova
