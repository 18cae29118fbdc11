#include "morvath/http/WebServer.h"

#include "morvath/http/SyncProxyService.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/NumberFormatter.h>
#include <Poco/ThreadPool.h>

#include <csignal>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("HTTP"); }

class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit HandlerFactory(const WebRequestHandler::Context& context) : m_context(context) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override {
        // Poco answers "100 Continue" by itself while the status is 200; an upload may be sent
        // its body only once it is approved.
        if (request.getExpectContinue()) request.response().setStatus(Poco::Net::HTTPResponse::HTTP_EXPECTATION_FAILED);
        return new WebRequestHandler(m_context);
    }

private:
    const WebRequestHandler::Context& m_context;
};

} // namespace

WebServer::WebServer(const WebRequestHandler::Context& context) : m_context(context) {}

WebServer::~WebServer() { stop(); }

void WebServer::start(const std::string& address, int port, int maxThreads) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (m_server) return;
    // A peer that goes away during sendfile must cost an error code, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    Poco::Net::ServerSocket socket;
    // Reusing the address survives a restart over connections in TIME_WAIT; sharing the port
    // with another listener is never wanted.
    socket.bind(Poco::Net::SocketAddress(address, static_cast<Poco::UInt16>(port)), true, false);
    socket.listen(64);

    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    params->setMaxThreads(maxThreads);
    params->setMaxQueued(maxThreads * 4);
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(Poco::Timespan(10, 0));
    params->setTimeout(Poco::Timespan(60, 0));
    params->setServerName("Nerova");

    std::unique_ptr<Poco::ThreadPool> pool(new Poco::ThreadPool("HTTP", 2, maxThreads + 1));
    std::unique_ptr<Poco::Net::HTTPServer> server(new Poco::Net::HTTPServer(new HandlerFactory(m_context), *pool, socket, params));
    if (m_context.sync) m_context.sync->reopen();
    server->start();
    m_address = address;
    m_port = server->port();
    m_pool = std::move(pool);
    m_server = std::move(server);
    logger().information("Listening on " + address + ":" + Poco::NumberFormatter::format(m_port));
}

void WebServer::stop() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (!m_server) return;
    if (m_context.sync) m_context.sync->cancelAll();
    m_server->stopAll(true);
    m_pool->joinAll();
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
