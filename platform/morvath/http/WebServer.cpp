#include "morvath/http/WebServer.h"

#include "morvath/http/ConnectionPoller.h"
#include "morvath/http/CredentialChecker.h"
#include "morvath/http/RequestWorkers.h"
#include "morvath/http/SyncProxyService.h"
#include "morvath/util/ServerSettings.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/NumberFormatter.h>

#include <csignal>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("HTTP"); }

} // namespace

WebServer::WebServer(const WebRequestHandler::Context& context) : m_context(context) {}

WebServer::~WebServer() { stop(); }

void WebServer::start(const std::string& address, int port, int maxThreads) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (m_listener) return;
    // A peer that goes away during sendfile must cost an error code, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    const int queued = ServerSettings::maxQueuedConnections();
    std::unique_ptr<Poco::Net::ServerSocket> listener(new Poco::Net::ServerSocket);
    // Reusing the address survives a restart over connections in TIME_WAIT; sharing the port
    // with another listener is never wanted.
    listener->bind(Poco::Net::SocketAddress(address, static_cast<Poco::UInt16>(port)), true, false);
    listener->listen(queued < 64 ? 64 : queued > 4096 ? 4096 : queued);

    std::unique_ptr<HTTPConnection::Shared> shared(new HTTPConnection::Shared);
    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    params->setMaxThreads(maxThreads);
    params->setMaxQueued(queued);
    params->setKeepAlive(true);
    params->setTimeout(Poco::Timespan(60, 0));
    shared->params = params;
    shared->createHandler = [this] { return new WebRequestHandler(m_context); };
    shared->headTimeoutMs = ServerSettings::requestHeadTimeoutMs();
    shared->idleTimeoutMs = ServerSettings::keepAliveTimeoutMs();
    shared->bodyTimeoutMs = ServerSettings::requestBodyTimeoutMs();
    shared->minBodyBytesPerSecond = ServerSettings::minBodyBytesPerSecond();
    shared->minSendBytesPerSecond = ServerSettings::minSendBytesPerSecond();

    RequestWorkers::Limits limits;
    limits.threads = maxThreads < 2 ? 2 : maxThreads;
    limits.reserved = ServerSettings::loginReservedConnections(limits.threads);
    limits.perPeer = ServerSettings::maxAnonymousRequestsPerPeer();
    limits.queued = queued;
    CredentialChecker* credentials = m_context.credentials;
    // Only the head is read here, nothing verified: credentials give a login when they are known
    // to be good, and go first otherwise, unless their peer is locked or distrusted. A wrong
    // password costs the peer a failed login when the request is served.
    auto hasLogin = [credentials](HTTPConnection& connection, bool distrusted) {
        using Standing = RequestWorkers::Standing;
        std::string info;
        if (!connection.headCredentials(info)) return Standing::STRANGER;
        if (credentials && credentials->isLocked(connection.peerHost())) return Standing::STRANGER;
        if (credentials && credentials->remembers(info)) return Standing::LOGIN;
        return distrusted ? Standing::STRANGER : Standing::UNCHECKED;
    };
    std::unique_ptr<RequestWorkers> workers(
        new RequestWorkers(limits, hasLogin, [this](const std::shared_ptr<HTTPConnection>& connection) { m_poller->watch(connection); }));
    RequestWorkers* serving = workers.get();
    std::unique_ptr<ConnectionPoller> poller(new ConnectionPoller(
        listener->impl()->sockfd(), *shared, [serving](const std::shared_ptr<HTTPConnection>& connection) { serving->submit(connection); }));

    if (m_context.sync) m_context.sync->reopen();
    m_shared = std::move(shared);
    m_workers = std::move(workers);
    m_poller = std::move(poller);
    m_poller->start();
    m_address = address;
    m_port = listener->address().port();
    m_listener = std::move(listener);
    logger().information("Listening on " + address + ":" + Poco::NumberFormatter::format(m_port));
}

void WebServer::stop() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (!m_listener) return;
    if (m_context.sync) m_context.sync->cancelAll();
    m_shared->stopping = true;
    // No connection is taken or watched any more; then the ones being served end.
    m_poller->stop();
    m_workers->stop();
    m_poller.reset();
    m_workers.reset();
    m_listener->close();
    m_listener.reset();
    m_shared.reset();
    m_port = 0;
    logger().information("Stopped listening on " + m_address);
}

bool WebServer::isRunning() const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return static_cast<bool>(m_listener);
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
