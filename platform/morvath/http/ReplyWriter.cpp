/*
 * Turns a reply's row into an HTTP response, first copying the permitted headers, then taking one
 * of several exits. A named file ends the work early; otherwise a status is settled, which a
 * redirect or a login challenge may replace, and the head goes out with the raw data as its body.
 * Where the request has a connection socket, head and body are held and sent together, else they
 * pass through the response's stream. Text from the row is stripped of control characters before
 * it becomes a header.
 */
#include "morvath/http/ReplyWriter.h"

#include "morvath/http/ConnectionSocket.h"
#include "morvath/http/FileSender.h"

#include "common/Constants.h"

#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

#include <malloc.h>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("HTTP"); }

// Measured against the body's declared size, so a HEAD request for a large answer reaches it too.
const long long LARGE_ANSWER_BYTES = 1 << 20;

const char* const HEADERS[] = {"Content-Type", "Cache-Control", "Content-Disposition", "Content-Encoding"};

} // namespace

// For example, a"b becomes a\"b. Control characters pass through, so write() runs headerValue()
// first.
std::string ReplyWriter::quoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string ReplyWriter::headerValue(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Compared as unsigned: bytes of UTF-8 text from 0x80 up would be negative in a signed
        // char and be dropped. Tabs go too.
        if (u >= 0x20 && u != 0x7F) out += c;
    }
    return out;
}

std::string ReplyWriter::page(const std::string& title, const std::string& text) {
    return "<html><head><title>" + title + "</title></head><body><h2>" + title + "</h2><p>" + text + "</p></body></html>";
}

void ReplyWriter::sendPage(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                           const std::string& title, const std::string& text) {
    const std::string page = ReplyWriter::page(title, text);
    response.setStatusAndReason(status);
    response.setContentType("text/html; charset=utf-8");
    response.sendBuffer(page.data(), page.size());
}

void ReplyWriter::write(Data::Message& reply, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    const Data::VariantRow& row = reply[HTTP_RESPONSE];
    for (const char* name : HEADERS) {
        const std::string value = headerValue(row.get(name).getString());
        if (!value.empty()) response.set(name, value);
    }

    // A file takes precedence: status, location and realm are not looked at.
    const std::string file = row.get(HTTP_SEND_FILE).getString();
    if (!file.empty()) {
        if (!response.has("Content-Type")) response.setContentType("application/octet-stream");
        if (reply.m_openedFile)
            FileSender::send(*reply.m_openedFile, request, response);
        else
            FileSender::send(file, request, response);
        return;
    }

    int status = row.hasField(HTTP_STATUS) ? row.get(HTTP_STATUS).getInt() : (reply.m_rawData ? 200 : 204);
    // Checked before the redirect and the challenge, so a status such as 199 or 600 gives the 500
    // page even when the row has a location.
    if (status < 200 || status > 599) {
        logger().error("Reply from \"" + reply.m_fromService + "\" has status " + Poco::NumberFormatter::format(status));
        sendPage(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error",
                 "The service gave an answer this server cannot send.");
        return;
    }
    const std::string location = headerValue(row.get(HTTP_LOCATION).getString());
    if (!location.empty()) {
        status = Poco::Net::HTTPResponse::HTTP_FOUND;
        response.set("Location", location);
    }
    // Comes after the redirect, so with both set the status is 401.
    const std::string realm = headerValue(row.get(HTTP_AUTHENTICATION_REALM).getString());
    if (!realm.empty()) {
        status = Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED;
        response.set("WWW-Authenticate", "Basic realm=\"" + quoted(realm) + "\"");
    }
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    // Written through at once: whatever the connection does next finds the answer on its way.
    if (status == Poco::Net::HTTPResponse::HTTP_NO_CONTENT || status == Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED) {
        response.send().flush();
        return;
    }
    const long long size = reply.m_rawData ? reply.m_rawData->getTotalBytes() : 0;
    response.setContentLength64(size);
    // A HEAD request for 5000 bytes of data still announces a length of 5000 but gets no body.
    const bool withBody = size > 0 && request.getMethod() != Poco::Net::HTTPRequest::HTTP_HEAD;
    ConnectionSocket* socket = ConnectionSocket::of(request);
    if (socket) {
        // The head and the body leave in one call, the body straight from the reply.
        socket->hold();
        response.send().flush();
        if (!socket->sendHeld(withBody ? reply.m_rawData->getRawData() : nullptr, withBody ? static_cast<std::size_t>(size) : 0)) {
            logger().information("An answer from \"" + reply.m_fromService + "\" was cut off: its client went away or took it too slowly");
            // The client was promised size bytes and would take a next answer on this connection
            // for the rest of them.
            response.setKeepAlive(false);
        }
    } else {
        std::ostream& out = response.send();
        if (withBody) out.write(reply.m_rawData->getRawData(), static_cast<std::streamsize>(size));
        out.flush();
    }
    // What building a large answer took stays with the thread's heap unless given back.
    if (size >= LARGE_ANSWER_BYTES) ::malloc_trim(0);
}

} // namespace System
} // namespace Nerova
