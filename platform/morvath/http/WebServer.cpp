#include "morvath/http/WebServer.h"

#include "morvath/http/SyncProxyService.h"
#include "morvath/util/ServerSettings.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/NumberFormatter.h>
#include <Poco/ThreadPool.h>

#include <csignal>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("HTTP"); }

class ConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    explicit ConnectionFactory(HTTPConnection::Shared& shared) : m_shared(shared) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override {
        return new HTTPConnection(socket, m_shared);
    }

private:
    HTTPConnection::Shared& m_shared;
};

} // namespace

WebServer::WebServer(const WebRequestHandler::Context& context) : m_context(context) {
    m_connections.createHandler = [this] { return new WebRequestHandler(m_context); };
    m_connections.deadlines = &m_deadlines;
}

WebServer::~WebServer() { stop(); }

void WebServer::start(const std::string& address, int port, int maxThreads) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (m_server) return;
    // A peer that goes away during sendfile must cost an error code, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    const int queued = ServerSettings::maxQueuedConnections();
    Poco::Net::ServerSocket socket;
    // Reusing the address survives a restart over connections in TIME_WAIT; sharing the port
    // with another listener is never wanted.
    socket.bind(Poco::Net::SocketAddress(address, static_cast<Poco::UInt16>(port)), true, false);
    socket.listen(queued < 64 ? 64 : queued > 4096 ? 4096 : queued);

    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    params->setMaxThreads(maxThreads);
    params->setMaxQueued(queued);
    params->setKeepAlive(true);
    params->setTimeout(Poco::Timespan(60, 0));
    m_connections.params = params;
    m_connections.headTimeout = Poco::Timespan(ServerSettings::requestHeadTimeoutMs() * 1000);
    m_connections.idleTimeout = Poco::Timespan(ServerSettings::keepAliveTimeoutMs() * 1000);
    m_connections.reopen();

    std::unique_ptr<Poco::ThreadPool> pool(new Poco::ThreadPool("HTTP", 2, maxThreads + 1));
    std::unique_ptr<Poco::Net::TCPServer> server(new Poco::Net::TCPServer(new ConnectionFactory(m_connections), *pool, socket, params));
    Poco::Net::TCPServer* listener = server.get();
    m_connections.othersWaiting = [listener] { return listener->queuedConnections() > 0; };
    if (m_context.sync) m_context.sync->reopen();
    m_deadlines.start();
    server->start();
    m_address = address;
    m_port = socket.address().port();
    m_pool = std::move(pool);
    m_server = std::move(server);
    logger().information("Listening on " + address + ":" + Poco::NumberFormatter::format(m_port));
}

void WebServer::stop() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (!m_server) return;
    if (m_context.sync) m_context.sync->cancelAll();
    m_server->stop();
    m_connections.abortAll();
    m_pool->joinAll();
    m_deadlines.stop();
    m_server.reset();
    m_pool.reset();
    m_port = 0;
    logger().information("Stopped listening on " + m_address);
}

bool WebServer::isRunning() const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return static_cast<bool>(m_server);
}

int WebServer::port() const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_port;
}

std::string WebServer::address() const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_address;
}

} // namespace System
} // namespace Nerova
