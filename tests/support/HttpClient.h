/*
 * Sends one HTTP request to a server on the local machine and hands back the complete answer. A
 * Request is filled through chained setters that return the same object, then send() translates it
 * into a Poco request on a connection of its own and collects status, headers and body in a Reply.
 * Network errors and timeouts reach the test as Poco exceptions, not as a status.
 */
#pragma once

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// A small HTTP client for the tests that drive the server over 127.0.0.1.
inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    // A file that cannot be opened yields an empty list, the same as an empty file.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Reply {
    int status = 0;
    std::string body;
    Poco::Net::HTTPResponse response;

    std::string header(const std::string& name) const { return response.get(name, ""); }
    // "key=value" lines of the probe's answers.
    std::map<std::string, std::string> fields() const {
        std::map<std::string, std::string> out;
        std::istringstream in(body);
        for (std::string line; std::getline(in, line);) {
            const std::string::size_type eq = line.find('=');
            // Splits at the first "=", so "a=b=c" gives "a" the value "b=c". Lines without one are
            // skipped, and a repeated key keeps its last value.
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }
};

struct Request {
    std::string method = Poco::Net::HTTPRequest::HTTP_GET;
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Kept apart from the text, so a POST with an empty body still declares a length of 0.
    bool withBody = false;
    // Sent chunked, with no declared length.
    bool chunkedBody = false;
    std::string user;
    std::string password;
    // A flag of its own, so that an empty user and password can be sent too.
    bool credentials = false;

    Request& get(const std::string& t) {
        target = t;
        return *this;
    }
    Request& as(const std::string& u, const std::string& p) {
        user = u;
        password = p;
        credentials = true;
        return *this;
    }
    Request& header(const std::string& name, const std::string& value) {
        headers.emplace_back(name, value);
        return *this;
    }
    Request& post(const std::string& t, const std::string& b, const std::string& type = "application/x-www-form-urlencoded") {
        method = Poco::Net::HTTPRequest::HTTP_POST;
        target = t;
        body = b;
        withBody = true;
        headers.emplace_back("Content-Type", type);
        return *this;
    }
    // A GET without a form, a POST of the form otherwise.
    Request& form(const std::string& t, const std::string& f) { return f.empty() ? get(t) : post(t, f); }
    // Changes only how the body is framed; send() writes one only after post() has supplied it.
    Request& chunked() {
        chunkedBody = true;
        return *this;
    }
};

inline Reply send(int port, const Request& r) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    session.setTimeout(Poco::Timespan(60, 0));
    Poco::Net::HTTPRequest request(r.method, r.target, Poco::Net::HTTPMessage::HTTP_1_1);
    // set() replaces an earlier header of the same name, so of two entries the later one is sent.
    for (const auto& h : r.headers) request.set(h.first, h.second);
    if (r.credentials) Poco::Net::HTTPBasicCredentials(r.user, r.password).authenticate(request);
    // Chunked framing takes precedence, since a message must not carry a declared length as well.
    if (r.chunkedBody)
        request.setChunkedTransferEncoding(true);
    else if (r.withBody)
        request.setContentLength(static_cast<std::streamsize>(r.body.size()));
    std::ostream& out = session.sendRequest(request);
    if (r.withBody) out << r.body;
    Reply reply;
    std::istream& in = session.receiveResponse(reply.response);
    reply.status = reply.response.getStatus();
    // An answer to HEAD has no body, even if its headers declare a length.
    if (r.method != Poco::Net::HTTPRequest::HTTP_HEAD) Poco::StreamCopier::copyToString(in, reply.body);
    return reply;
}

inline Reply get(int port, const std::string& target) { return send(port, Request().get(target)); }

} // namespace TestSupport
