/*
 * Routes one HTTP request by its path and answers it, for the plug-ins by turning it into a
 * message and waiting for the reply. An "/app/" request is first checked by name, then gets its
 * message from the head alone, so that the caller's role can set the body limit before the body is
 * read. The exchange is tied together by a token: it is registered before the message is sent,
 * waited on afterwards, and named again when the request is cancelled. Keep-alive is switched off
 * while a body is unread and restored once it has been read whole. Exceptions end in
 * handleRequest, which still answers 500 if no response has gone out.
 */
#include "morvath/http/WebRequestHandler.h"

#include "morvath/data/ShortURLManager.h"
#include "morvath/http/GuestHome.h"
#include "morvath/http/ConnectionSocket.h"
#include "morvath/http/ReplyWriter.h"
#include "morvath/http/RequestNotices.h"
#include "morvath/http/SyncProxyService.h"
#include "morvath/http/UploadHandler.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/util/ServerSettings.h"

#include "common/Constants.h"

#include <Poco/Ascii.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/MediaType.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <istream>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("HTTP"); }

// The slash at the end matters: "/app" alone does not match and ends as not found. The short link
// prefix has none, because the key follows directly: "/urlAb3" gives the key "Ab3".
const std::string APP_PREFIX = "/app/";
const std::string URL_PREFIX = "/url";

// A content type that makes the parser throw counts as not multipart, so the request takes the
// ordinary body path with its size limit.
bool isMultipart(Poco::Net::HTTPServerRequest& request) {
    if (!request.has("Content-Type")) return false;
    try {
        return Poco::icompare(Poco::Net::MediaType(request.getContentType()).getType(), "multipart") == 0;
    } catch (Poco::Exception&) {
        return false;
    }
}

// Names of the operations that the core and the plug-ins send one another: upper-case words
// ("TIMER", "START_WEBDAV_REQ", "SEND_FILE_COMPLETE") and the pre-cache job's progress report.
// A browser never speaks as the core.
bool isInternalOperation(const std::string& name) {
    // Tested by name because it is lower-case and would pass the test below.
    if (name == "imageprecache") return true;
    // An empty operation is not internal and goes on to the service. One character outside the set
    // is enough to let a name through: "TIMER" is refused, "Timer" is not.
    if (name.empty() || !Poco::Ascii::isUpper(name[0])) return false;
    for (char c : name)
        if (!Poco::Ascii::isUpper(c) && !Poco::Ascii::isDigit(c) && c != '_') return false;
    return true;
}

// A chunked body has no length in advance, so it counts as present even if it turns out empty; a
// declared length of 0 counts as none.
bool hasBody(Poco::Net::HTTPServerRequest& request) {
    return request.getChunkedTransferEncoding() || (request.hasContentLength() && request.getContentLength64() > 0);
}

// Reports the end of a transfer when it goes out of scope, however the transfer ended.
class TransferEnd {
public:
    TransferEnd(MessageDispatcher* dispatcher, const Data::Message& reply) : m_dispatcher(dispatcher), m_reply(reply) {}
    ~TransferEnd() { RequestNotices::transferEnded(m_dispatcher, m_reply); }
    TransferEnd(const TransferEnd&) = delete;
    TransferEnd& operator=(const TransferEnd&) = delete;

private:
    MessageDispatcher* m_dispatcher;
    // Held by reference: the reply must outlive this object. In serveApp it is declared first and
    // therefore destroyed last.
    const Data::Message& m_reply;
};

// The client closed its connection, or it broke, while its request waits. Bytes it sent ahead,
// a next request, do not count.
bool clientGone(Poco::Net::HTTPServerRequest& request) {
    // Without the server's own request class there is no socket to look at, and the client is
    // taken to be still there.
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl) return false;
    // A time-out of 0 makes this a glance that never blocks. Readable can mean either waiting
    // bytes or a closed connection, which the peek below tells apart.
    pollfd socket{impl->socket().impl()->sockfd(), POLLIN, 0};
    if (::poll(&socket, 1, 0) <= 0) return false;
    if (socket.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
    char next;
    // Peeking leaves the byte in place for whoever reads the next request. A result of 0 is the
    // peer's end of stream; "would block" and an interrupted call say nothing about the client and
    // count as present.
    const ssize_t peeked = ::recv(socket.fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

} // namespace

// Only a reference is kept, so the context must live as long as the handler.
WebRequestHandler::WebRequestHandler(const Context& context) : m_context(context) {}

void WebRequestHandler::splitTarget(const std::string& uri, std::string& path, std::string& query) {
    std::string target = uri;
    const std::string::size_type scheme = target.find("://");
    if (scheme != std::string::npos && scheme < target.find('/')) {
        const std::string::size_type slash = target.find('/', scheme + 3);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    // Cut before the question mark is sought, so that one inside the fragment does not start a
    // query.
    const std::string::size_type fragment = target.find('#');
    if (fragment != std::string::npos) target.erase(fragment);
    const std::string::size_type mark = target.find('?');
    path = target.substr(0, mark);
    query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

void WebRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    // A body left unread would be taken for the next request: only a request whose body was
    // read whole keeps its connection.
    m_keepAlive = response.getKeepAlive();
    if (hasBody(request)) response.setKeepAlive(false);
    try {
        const std::string& method = request.getMethod();
        if (method != Poco::Net::HTTPRequest::HTTP_GET && method != Poco::Net::HTTPRequest::HTTP_HEAD &&
            method != Poco::Net::HTTPRequest::HTTP_POST) {
            response.set("Allow", "GET, HEAD, POST");
            ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED, "Method Not Allowed",
                                  "This server answers GET, HEAD and POST.");
            return;
        }
        std::string path;
        std::string query;
        splitTarget(request.getURI(), path, query);
        if (Poco::startsWith(path, APP_PREFIX)) {
            serveApp(request, response, path, query);
        } else if (Poco::startsWith(path, URL_PREFIX) && path.size() > URL_PREFIX.size()) {
            serveShortLink(response, path.substr(URL_PREFIX.size()));
        } else if (GuestHome::serves(path)) {
            GuestHome(m_context).serve(request, response, path);
        } else if (path == "/ui" || Poco::startsWith(path, std::string("/ui/"))) {
            ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "Nerova",
                                  "The owner's web interface is not part of this server. The plug-ins answer under /app/.");
        } else {
            ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "Not Found", "There is nothing here.");
        }
    } catch (std::exception& e) {
        logger().error(std::string("Request failed: ") + e.what());
        // Once the head is out, a second response would corrupt the first; the failure is then
        // only logged.
        if (!response.sent()) {
            ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error",
                                  "The request could not be served.");
        }
    }
}

void WebRequestHandler::serveApp(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                 const std::string& path, const std::string& query) {
    const std::string rest = path.substr(APP_PREFIX.size());
    const std::string::size_type slash = rest.find('/');
    RequestBuilder::Target target;
    target.rawPath = path;
    target.rawQuery = query;
    try {
        // The raw path is split before decoding, so "%2F" in a service name does not end it. The
        // checks below see the decoded names: "%54IMER" is refused as "TIMER".
        Poco::URI::decode(rest.substr(0, slash), target.service);
        if (slash != std::string::npos) Poco::URI::decode(rest.substr(slash + 1), target.operation);
    } catch (Poco::Exception&) {
        ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "Bad Request", "The address cannot be read.");
        return;
    }
    // With no isRoutable function set, no service can be reached.
    if (!m_context.isRoutable || !m_context.isRoutable(target.service)) {
        ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "Not Found", "There is no such service.");
        return;
    }
    if (isInternalOperation(target.operation)) {
        ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "Not Found", "There is no such operation.");
        return;
    }
    // The upload handler gets the saved keep-alive value because the response's own was switched
    // off for the unread body.
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST && isMultipart(request)) {
        UploadHandler(m_context).serve(request, response, target, m_keepAlive);
        return;
    }

    // Who is asking comes from the head, so that a body is read only as far as the caller may send one.
    RequestBuilder builder(*m_context.credentials);
    boost::shared_ptr<Data::Message> msg = builder.build(request, target);
    const long long limit = msg->m_authKey.m_authRole > Data::AuthKey::ROLE_ANONYMOUS ? ServerSettings::maxRequestBodyBytes()
                                                                                       : ServerSettings::maxAnonymousBodyBytes();
    std::string body;
    if (!readBody(request, response, limit, body)) return;
    if (!body.empty()) msg->setRawData(body.data(), body.size());
    SyncProxyService::Outcome outcome = SyncProxyService::TIMED_OUT;
    boost::shared_ptr<Data::Message> reply = exchange(m_context, request, msg, outcome);
    // Nobody is left to read an answer, so none is written.
    if (outcome == SyncProxyService::CLIENT_GONE) {
        response.setKeepAlive(false);
        return;
    }
    if (!reply) {
        ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "Not Found",
                              "The service did not answer.");
        return;
    }
    TransferEnd transferEnd(m_context.dispatcher, *reply);
    ReplyWriter::write(*reply, request, response);
}

boost::shared_ptr<Data::Message> WebRequestHandler::exchange(const Context& context, Poco::Net::HTTPServerRequest& request,
                                                             const boost::shared_ptr<Data::Message>& msg,
                                                             SyncProxyService::Outcome& outcome) {
    const std::string token = (*msg)[SYNC_PROXY_SERVICE].get(SYNC_TOKEN).getString();
    const std::string service = msg->m_toService;
    // Must precede sendMessage: delivery runs on this thread, and the reply may arrive before it
    // returns.
    context.sync->expect(token);
    const long timeoutMs = ServerSettings::replyTimeoutMs();
    const Poco::Timestamp sent;
    // The plug-in's first delivery only hands the message on to the deferred dispatcher: this
    // thread need not wait for a pool thread to make that hand-off.
    try {
        context.dispatcher->sendMessage(msg);
    } catch (...) {
        // No reply is awaited after a failed send; the zero wait takes the token back before the
        // exception goes on to the caller.
        context.sync->wait(token, 0);
        throw;
    }
    // The time spent in sendMessage counts against the time-out. With 30000 ms allowed and 2500000
    // microseconds elapsed, 27500 ms remain; if delivery used up more than the whole, the wait is
    // 0, not negative.
    boost::shared_ptr<Data::Message> reply =
        context.sync->wait(token, std::max(0L, timeoutMs - static_cast<long>(sent.elapsed() / 1000)), &outcome,
                           [&request] { return clientGone(request); });
    if (outcome == SyncProxyService::TIMED_OUT || outcome == SyncProxyService::CLIENT_GONE)
        RequestNotices::requestCancelled(context.dispatcher, service, token);
    return reply;
}

// On true, body holds the whole body and keep-alive is restored. On false, the caller must not
// write another response.
bool WebRequestHandler::readBody(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                 long long limit, std::string& body) {
    const bool declared = request.hasContentLength();
    const long long length = declared ? request.getContentLength64() : 0;
    if (!hasBody(request)) {
        response.setKeepAlive(m_keepAlive);
        return true;
    }
    // The client may still be sending the body: the answer goes out at once, then what comes
    // is read and dropped, so that the answer is not lost in a reset of the connection.
    auto refuse = [&request, &response] {
        const std::string page =
            ReplyWriter::page("Payload Too Large", "The request body is larger than this server accepts.");
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE);
        response.setContentType("text/html; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(page.size()));
        response.setKeepAlive(false);
        response.send() << page << std::flush;
        UploadHandler::drainAndClose(request);
        return false;
    };
    // Refused before "100 Continue" is sent, so that a client waiting for it need not send the
    // body at all. A length equal to the limit is accepted.
    if (declared && length > limit) return refuse();
    if (request.getExpectContinue()) response.sendContinue();
    std::istream& in = request.stream();
    char buffer[8192];
    // The last read usually comes up short and ends the loop, but its bytes are appended first.
    // This check also bounds chunked bodies, which declare no length; body exceeds the limit by at
    // most one buffer before it is refused.
    while (in) {
        in.read(buffer, sizeof buffer);
        body.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (static_cast<long long>(body.size()) > limit) return refuse();
    }
    const ConnectionSocket* socket = ConnectionSocket::of(request);
    // Tested before the cut, since a body that ran out of time is usually short as well and would
    // otherwise be answered 400.
    if (socket && socket->receiveExpired()) {
        ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_REQUEST_TIMEOUT, "Request Timeout",
                              "The request body came too slowly.");
        return false;
    }
    // The client stopped before the length it announced, or before the last chunk: what came
    // is not the request it meant.
    const bool cut = in.bad() || (declared && static_cast<long long>(body.size()) < length) ||
                     (request.getChunkedTransferEncoding() && socket && socket->inputEnded());
    // With 5000 bytes declared and 3000 received, the request is refused and never reaches the
    // service. Keep-alive stays off.
    if (cut) {
        ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "Bad Request", "The request body was cut short.");
        return false;
    }
    response.setKeepAlive(m_keepAlive);
    return true;
}

// The key is used as it stands in the path, undecoded. A link with an empty target is treated as
// unknown.
void WebRequestHandler::serveShortLink(Poco::Net::HTTPServerResponse& response, const std::string& key) {
    std::string target;
    if (!Nerova::ShortURLManager()->getShortURLTarget(key, target) || target.empty()) {
        ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "Not Found", "There is no such link.");
        return;
    }
    response.set("Location", ReplyWriter::headerValue(target));
    ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_FOUND, "Found", "The link moved.");
}

} // namespace System
} // namespace Nerova
