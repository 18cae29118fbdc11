#include "morvath/http/HTTPConnection.h"

#include "morvath/http/SocketDeadlines.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>

#include <memory>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("HTTP"); }

// A connection between requests keeps its thread this long before it makes way for others.
const Poco::Timespan IDLE_GRACE(0, 100000);
// How often a connection between requests looks whether others wait for its thread.
const Poco::Timespan IDLE_SLICE(0, 100000);

} // namespace

// The session, with what it has read ahead of the next request in view.
class HTTPConnection::Session : public Poco::Net::HTTPServerSession {
public:
    using HTTPServerSession::HTTPServerSession;
    using Poco::Net::HTTPSession::buffered;
};

void HTTPConnection::Shared::abortAll() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_stopped = true;
    for (HTTPConnection* connection : m_open) {
        try {
            connection->socket().shutdown();
        } catch (Poco::Exception&) {
            // Its peer is gone already.
        }
    }
}

void HTTPConnection::Shared::reopen() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_stopped = false;
}

HTTPConnection::HTTPConnection(const Poco::Net::StreamSocket& socket, Shared& shared)
    : Poco::Net::TCPServerConnection(socket), m_shared(shared) {}

bool HTTPConnection::enter() {
    Poco::FastMutex::ScopedLock lock(m_shared.m_mutex);
    if (m_shared.m_stopped) return false;
    m_shared.m_open.insert(this);
    return true;
}

void HTTPConnection::leave() {
    Poco::FastMutex::ScopedLock lock(m_shared.m_mutex);
    m_shared.m_open.erase(this);
}

bool HTTPConnection::stopped() {
    Poco::FastMutex::ScopedLock lock(m_shared.m_mutex);
    return m_shared.m_stopped;
}

void HTTPConnection::run() {
    if (!enter()) return;
    try {
        // An answer's head and body are written apart; neither waits for the other's ack.
        socket().setNoDelay(true);
        Session session(socket(), m_shared.params);
        // The first head's time runs from the start, so that a silent connection counts too.
        const Poco::Timestamp started;
        if (awaitRequest(session, m_shared.headTimeout) && serveOne(session, started + m_shared.headTimeout.totalMicroseconds())) {
            while (awaitRequest(session, m_shared.idleTimeout) &&
                   serveOne(session, Poco::Timestamp() + m_shared.headTimeout.totalMicroseconds())) {
            }
        }
    } catch (Poco::Exception& e) {
        logger().debug("Connection ended: " + e.displayText());
    } catch (std::exception& e) {
        logger().error(std::string("Connection failed: ") + e.what());
    }
    close();
    leave();
}

void HTTPConnection::close() {
    // Closing over bytes the client sent beyond what was read resets the connection, and the
    // answer still on its way is lost: end the sending side first, then drop what is there.
    try {
        socket().shutdownSend();
        char buffer[4096];
        for (int i = 0; i < 16 && socket().poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ); ++i)
            if (socket().receiveBytes(buffer, sizeof buffer) <= 0) break;
    } catch (Poco::Exception&) {
        // Gone already.
    }
}

bool HTTPConnection::awaitRequest(Session& session, const Poco::Timespan& limit) {
    if (session.buffered() > 0) return true;
    const Poco::Timestamp since;
    for (;;) {
        if (stopped()) return false;
        const Poco::Timespan idle(since.elapsed());
        if (idle >= limit) return false;
        if (idle >= IDLE_GRACE && m_shared.othersWaiting && m_shared.othersWaiting()) return false;
        const Poco::Timespan left = limit - idle;
        if (socket().poll(left < IDLE_SLICE ? left : IDLE_SLICE, Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR))
            return true;
    }
}

bool HTTPConnection::serveOne(Session& session, const Poco::Timestamp& deadline) {
    // Without a request to answer, the response has a status and no body.
    auto refuse = [&session](Poco::Net::HTTPResponse::HTTPStatus status) {
        Poco::Net::HTTPServerResponseImpl response(session);
        response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
        response.setStatusAndReason(status);
        response.setKeepAlive(false);
        response.setContentLength(0);
        response.send();
        return false;
    };
    Poco::Net::HTTPServerResponseImpl response(session);
    std::unique_ptr<Poco::Net::HTTPServerRequestImpl> request;
    const SocketDeadlines::Ticket ticket = m_shared.deadlines->arm(socket(), deadline);
    try {
        request.reset(new Poco::Net::HTTPServerRequestImpl(response, session, m_shared.params.get()));
    } catch (Poco::Net::NoMessageException&) {
        // Closed before a request began, or a silent connection cut at its deadline.
        if (m_shared.deadlines->disarm(ticket)) return refuse(Poco::Net::HTTPResponse::HTTP_REQUEST_TIMEOUT);
        return false;
    } catch (Poco::Net::MessageException&) {
        if (m_shared.deadlines->disarm(ticket)) return refuse(Poco::Net::HTTPResponse::HTTP_REQUEST_TIMEOUT);
        return refuse(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
    } catch (Poco::Exception&) {
        m_shared.deadlines->disarm(ticket);
        return false;
    }
    // Cut just as the head was complete: its body can no longer come.
    if (m_shared.deadlines->disarm(ticket)) return refuse(Poco::Net::HTTPResponse::HTTP_REQUEST_TIMEOUT);

    response.setDate(Poco::Timestamp());
    response.setVersion(request->getVersion());
    response.setKeepAlive(m_shared.params->getKeepAlive() && request->getKeepAlive());
    const std::string software = m_shared.params->getSoftwareVersion();
    if (!software.empty()) response.set("Server", software);
    std::unique_ptr<Poco::Net::HTTPRequestHandler> handler(m_shared.createHandler());
    handler->handleRequest(*request, response);
    const bool keepAlive = response.getKeepAlive() && !stopped();
    session.setKeepAlive(keepAlive);
    return keepAlive;
}

} // namespace System
} // namespace Nerova
