#include "morvath/http/HTTPConnection.h"

#include "morvath/http/ConnectionSocket.h"
#include "morvath/http/TransferPace.h"
#include "morvath/util/NetUtil.h"

#include <Poco/Ascii.h>
#include <Poco/Buffer.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/NetException.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <sstream>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("HTTP"); }

bool startsWithNoCase(const char* text, std::size_t size, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i)
        if (i >= size || Poco::Ascii::toLower(text[i]) != prefix[i]) return false;
    return true;
}

// Whether the head says plainly where the body ends: every "Content-Length" a number and all
// of them the same, and no transfer coding but "chunked" alone. Anything else could be read
// one way here and another way by a proxy in front.
bool framingIsSound(const Poco::Net::HTTPRequest& request) {
    bool hasLength = false;
    Poco::UInt64 length = 0;
    std::string codings;
    for (const auto& field : request) {
        if (Poco::icompare(field.first, Poco::Net::HTTPMessage::CONTENT_LENGTH) == 0) {
            const std::string value = Poco::trim(field.second);
            Poco::UInt64 number = 0;
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
                !Poco::NumberParser::tryParseUnsigned64(value, number) || number > static_cast<Poco::UInt64>(LLONG_MAX))
                return false;
            if (hasLength && number != length) return false;
            hasLength = true;
            length = number;
        } else if (Poco::icompare(field.first, Poco::Net::HTTPMessage::TRANSFER_ENCODING) == 0) {
            codings += codings.empty() ? field.second : "," + field.second;
        }
    }
    if (codings.empty()) return true;
    Poco::StringTokenizer tokens(codings, ",", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    return tokens.count() == 1 && Poco::icompare(tokens[0], Poco::Net::HTTPMessage::CHUNKED_TRANSFER_ENCODING) == 0;
}

} // namespace

HTTPConnection::HTTPConnection(int fd, const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local, Shared& shared)
    : m_fd(fd), m_shared(shared), m_socket(new ConnectionSocket(fd, peer, local)), m_stream(m_socket),
      m_session(m_stream, shared.params), m_peerHost(peer.host().toString()), m_peerKey(Util::loginPeerKey(m_peerHost)) {}

HTTPConnection::~HTTPConnection() = default;

bool HTTPConnection::idle() const { return m_socket->pendingSize() == 0; }

Poco::Timestamp HTTPConnection::deadline() const {
    const long ms = m_served && idle() ? m_shared.idleTimeoutMs : m_shared.headTimeoutMs;
    return m_since + static_cast<Poco::Timestamp::TimeDiff>(ms) * 1000;
}

HTTPConnection::Head HTTPConnection::readHead() {
    const bool wasIdle = idle();
    m_socket->takeArrived(MAX_HEAD_BYTES + 1);
    // The first head's time runs from the start, so that a silent connection counts too; a
    // later one's from its first byte.
    if (m_served && wasIdle && !idle()) m_since = Poco::Timestamp();
    return head();
}

HTTPConnection::Head HTTPConnection::head() {
    if (m_socket->broken()) return GONE;
    const char* data = m_socket->pendingData();
    const std::size_t size = m_socket->pendingSize();
    // Blank lines before a request are passed over, as the parser does.
    std::size_t begin = 0;
    while (begin < size && Poco::Ascii::isSpace(data[begin])) ++begin;
    for (std::size_t i = std::max(begin, m_scanned); i < size; ++i) {
        if (data[i] != '\n') continue;
        const std::size_t next = i + 1;
        if ((next < size && data[next] == '\n') || (next + 1 < size && data[next] == '\r' && data[next + 1] == '\n')) {
            m_headBegin = begin;
            m_headEnd = data[next] == '\n' ? next + 1 : next + 2;
            m_scanned = i;
            return WHOLE;
        }
    }
    // The last line break may still be followed by the end of the head.
    m_scanned = size >= 2 ? std::max(begin, size - 2) : begin;
    if (size - begin > MAX_HEAD_BYTES) return TOO_LARGE;
    return m_socket->inputEnded() ? GONE : PARTIAL;
}

bool HTTPConnection::headCredentials(std::string& info) const {
    const char* data = m_socket->pendingData();
    for (std::size_t at = m_headBegin; at < m_headEnd;) {
        std::size_t end = at;
        while (end < m_headEnd && data[end] != '\n') ++end;
        const char* line = data + at;
        std::size_t length = end - at;
        if (length > 0 && line[length - 1] == '\r') --length;
        if (startsWithNoCase(line, length, "authorization:")) {
            std::size_t value = 14;
            while (value < length && (line[value] == ' ' || line[value] == '\t')) ++value;
            if (!startsWithNoCase(line + value, length - value, "basic ")) return false;
            try {
                const Poco::Net::HTTPBasicCredentials credentials(Poco::trim(std::string(line + value + 6, length - value - 6)));
                if (credentials.getUsername().empty() || credentials.getPassword().empty()) return false;
                info = credentials.getUsername() + ":" + credentials.getPassword();
                return true;
            } catch (Poco::Exception&) {
                return false;
            }
        }
        at = end + 1;
    }
    return false;
}

void HTTPConnection::onLogin(std::function<void(bool carried, bool held)> notice) { m_socket->onLogin(std::move(notice)); }

bool HTTPConnection::serveOne() {
    m_scanned = 0;
    m_socket->beginExchange(TransferPace(m_shared.headTimeoutMs, m_shared.minBodyBytesPerSecond, m_shared.bodyTimeoutMs),
                            TransferPace(m_shared.headTimeoutMs, m_shared.minSendBytesPerSecond));
    bool keepAlive = false;
    {
        // Without a request to answer, the response has a status and no body.
        auto refuse = [this](Poco::Net::HTTPResponse::HTTPStatus status) {
            Poco::Net::HTTPServerResponseImpl response(m_session);
            response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
            response.setStatusAndReason(status);
            response.setKeepAlive(false);
            response.setContentLength(0);
            response.send();
            return false;
        };
        Poco::Net::HTTPServerResponseImpl response(m_session);
        std::unique_ptr<Poco::Net::HTTPServerRequestImpl> request;
        try {
            request.reset(new Poco::Net::HTTPServerRequestImpl(response, m_session, m_shared.params.get()));
        } catch (Poco::Net::NoMessageException&) {
            return false;
        } catch (Poco::Net::MessageException&) {
            return refuse(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        } catch (Poco::Net::NetException&) {
            return false;
        } catch (Poco::IOException&) {
            return false;
        } catch (Poco::TimeoutException&) {
            return false;
        } catch (Poco::Exception&) {
            // A field the parser cannot read, such as a length that is no number.
            return refuse(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        }
        if (!framingIsSound(*request)) return refuse(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);

        response.setDate(Poco::Timestamp());
        response.setVersion(request->getVersion());
        response.setKeepAlive(m_shared.params->getKeepAlive() && request->getKeepAlive());
        // Clients that keep a connection longer than the server lets it idle send their next
        // request into a closing socket; told the time-out, they drop it first.
        if (response.getKeepAlive()) response.set("Keep-Alive", "timeout=" + std::to_string(std::max(1L, m_shared.idleTimeoutMs / 1000)));
        const std::string software = m_shared.params->getSoftwareVersion();
        if (!software.empty()) response.set("Server", software);
        try {
            std::unique_ptr<Poco::Net::HTTPRequestHandler> handler(m_shared.createHandler());
            handler->handleRequest(*request, response);
        } catch (Poco::Exception& e) {
            logger().debug("Connection ended: " + e.displayText());
            return false;
        }
        keepAlive = response.sent() && response.getKeepAlive() && !m_socket->broken() && !m_shared.stopping;
        m_session.setKeepAlive(keepAlive);
    }
    if (!keepAlive) return false;
    // What the session read beyond this request belongs to the next one.
    Poco::Buffer<char> ahead(0);
    m_session.drainBuffer(ahead);
    m_socket->unread(ahead.begin(), ahead.size());
    m_served = true;
    m_since = Poco::Timestamp();
    return true;
}

HTTPConnection::Head HTTPConnection::nextHead(int graceMs) {
    Head next = head();
    if (next == PARTIAL && graceMs > 0 && m_socket->awaitInput(graceMs)) next = readHead();
    return next;
}

void HTTPConnection::refuse(int status) {
    Poco::Net::HTTPResponse response(Poco::Net::HTTPMessage::HTTP_1_1, static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.setKeepAlive(false);
    response.setContentLength(0);
    std::ostringstream text;
    response.write(text);
    const std::string bytes = text.str();
    // A client that does not take a few bytes at once gets nothing.
    const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)sent;
    close();
}

void HTTPConnection::close() {
    // Closing over bytes the client sent beyond what was read resets the connection, and the
    // answer still on its way is lost: end the sending side first, then drop what is there.
    ::shutdown(m_fd, SHUT_WR);
    char buffer[4096];
    for (int i = 0; i < 16; ++i)
        if (::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) break;
}

void HTTPConnection::abort() { ::shutdown(m_fd, SHUT_RDWR); }

} // namespace System
} // namespace Nerova
