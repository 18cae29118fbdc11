#pragma once

#include "morvath/Api.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace Nerova {
namespace System {

class ConnectionSocket;

// One client connection of the web server. Between requests it waits, holding no thread, until
// the head of its next request has arrived whole; a worker then serves that request with Poco's
// parser, reading its body and sending its answer at their paces. One session lives as long as
// the connection, and with it what a request may keep for the connection's next ones.
class MORVATH_API HTTPConnection {
public:
    // What the connections of one server share; the server owns it and outlives them.
    struct Shared {
        Poco::Net::HTTPServerParams::Ptr params;
        std::function<Poco::Net::HTTPRequestHandler*()> createHandler;
        // How long a head may take, from the connection's start or its first byte; also the
        // grace before a body or an answer must keep up its rate.
        long headTimeoutMs = 10000;
        long idleTimeoutMs = 2000;
        long bodyTimeoutMs = 0;
        long long minBodyBytesPerSecond = 0;
        long long minSendBytesPerSecond = 0;
        std::atomic<bool> stopping{false};
    };

    // The largest head waited for; a larger one is refused.
    static const std::size_t MAX_HEAD_BYTES = 64 * 1024;

    // How far the next request's head has come.
    enum Head { PARTIAL, WHOLE, TOO_LARGE, GONE };

    HTTPConnection(int fd, const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local, Shared& shared);
    ~HTTPConnection();

    HTTPConnection(const HTTPConnection&) = delete;
    HTTPConnection& operator=(const HTTPConnection&) = delete;

    int fd() const { return m_fd; }
    // The peer's address, as logins count it, and the key of everyone who counts as that peer.
    const std::string& peerHost() const { return m_peerHost; }
    const std::string& peerKey() const { return m_peerKey; }

    // Takes in what has arrived of the next request, without waiting.
    Head readHead();
    // What has come of the next request's head so far.
    Head head();
    // No byte of the next request has come.
    bool idle() const;
    // The "name:password" of the Basic credentials the whole head carries; false without them.
    bool headCredentials(std::string& info) const;
    // Called from the request being served once it is found to carry credentials or none, and
    // to have a login or none.
    void onLogin(std::function<void(bool carried, bool held)> notice);
    // When the connection ends if the head it waits for is still not whole: the head time-out
    // from its start or the head's first byte, the idle time-out between requests.
    Poco::Timestamp deadline() const;

    // Serves the request whose head is whole; false when the connection cannot serve another.
    bool serveOne();
    // After a request, the next one's head, waited for up to graceMs.
    Head nextHead(int graceMs);

    // Answers a status of the server's own, without waiting for the client, and closes.
    void refuse(int status);
    // Ends the connection, letting what was sent reach the client.
    void close();
    // Cuts the connection at once, transfers in progress included; from any thread.
    void abort();

private:
    int m_fd;
    Shared& m_shared;
    ConnectionSocket* m_socket;
    Poco::Net::StreamSocket m_stream;
    Poco::Net::HTTPServerSession m_session;
    std::string m_peerHost;
    std::string m_peerKey;
    bool m_served = false;
    // Since when the connection waits: its start, the end of the last answer, or the first byte
    // of the head that has begun.
    Poco::Timestamp m_since;
    // The waiting bytes looked through for a head's end already.
    std::size_t m_scanned = 0;
    std::size_t m_headBegin = 0;
    std::size_t m_headEnd = 0;
};

} // namespace System
} // namespace Nerova
