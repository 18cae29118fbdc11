#pragma once

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace TestSupport {

// HTTP spoken by hand over a socket, for the tests that must send what no client library
// would: heads that trickle in, bodies cut short, connections left idle.

// How long to wait for an answer that must come: far beyond what a busy machine under a
// sanitizer takes, so that it only ends a test whose answer never comes.
const long ANSWER_MS = 60000;
struct RawReply {
    // 0 when no whole response came in time or the connection closed first.
    int status = 0;
    // Interim "100 Continue" responses before it.
    int continues = 0;
    std::string head;
    std::string body;
};

// An IPv4 socket made by a thread that runs as another user for a moment (only root may): only
// that thread's credentials change, and the socket keeps the user that made it. Unconnected.
inline Poco::Net::StreamSocket socketOfUser(unsigned uid) {
    Poco::Net::StreamSocket socket;
    std::thread maker([&] {
        if (syscall(SYS_setresuid, -1, uid, -1) != 0) return;
        socket = Poco::Net::StreamSocket(Poco::Net::IPAddress::IPv4);
        syscall(SYS_setresuid, -1, 0, -1);
    });
    maker.join();
    return socket;
}

inline Poco::Net::StreamSocket connectLoopback(int port, Poco::Net::StreamSocket socket = Poco::Net::StreamSocket(Poco::Net::IPAddress::IPv4)) {
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    return socket;
}

// False when the server no longer takes what is sent.
inline bool sendText(Poco::Net::StreamSocket& socket, const std::string& text) {
    try {
        return socket.sendBytes(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
    } catch (Poco::Exception&) {
        return false;
    }
}

// Reads one final response (interim "100 Continue" ones are passed over), its body as long as
// its Content-Length, waiting at most timeoutMs in all.
// ahead holds what came beyond the reply: the start of the next one, when answers to requests
// sent together arrive together.
inline RawReply readReply(Poco::Net::StreamSocket& socket, long timeoutMs, std::string& ahead) {
    const Poco::Timestamp start;
    std::string data;
    data.swap(ahead);
    char buffer[4096];
    int continues = 0;
    for (;;) {
        const std::string::size_type headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            RawReply reply;
            reply.head = data.substr(0, headEnd);
            const std::string::size_type space = reply.head.find(' ');
            const int status = space == std::string::npos ? 0 : Poco::NumberParser::parse(reply.head.substr(space + 1, 3));
            if (status == 100) {
                ++continues;
                data.erase(0, headEnd + 4);
                continue;
            }
            std::size_t length = 0;
            const std::string lower = Poco::toLower(reply.head);
            const std::string::size_type field = lower.find("\r\ncontent-length:");
            if (field != std::string::npos)
                length = Poco::NumberParser::parseUnsigned(Poco::trim(lower.substr(field + 17, lower.find("\r\n", field + 2) - field - 17)));
            if (data.size() >= headEnd + 4 + length) {
                reply.body = data.substr(headEnd + 4, length);
                reply.status = status;
                reply.continues = continues;
                ahead = data.substr(headEnd + 4 + length);
                return reply;
            }
        }
        const long left = timeoutMs - static_cast<long>(start.elapsed() / 1000);
        if (left <= 0 || !socket.poll(Poco::Timespan(left * 1000), Poco::Net::Socket::SELECT_READ)) return RawReply();
        int n = 0;
        try {
            n = socket.receiveBytes(buffer, sizeof buffer);
        } catch (Poco::Exception&) {
            return RawReply();
        }
        if (n <= 0) return RawReply();
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

inline RawReply readReply(Poco::Net::StreamSocket& socket, long timeoutMs) {
    std::string ahead;
    return readReply(socket, timeoutMs, ahead);
}

// Whether the server closes the connection within timeoutMs.
inline bool closedWithin(Poco::Net::StreamSocket& socket, long timeoutMs) {
    char buffer[256];
    const Poco::Timestamp start;
    for (;;) {
        const long left = timeoutMs - static_cast<long>(start.elapsed() / 1000);
        if (left <= 0 || !socket.poll(Poco::Timespan(left * 1000), Poco::Net::Socket::SELECT_READ)) return false;
        try {
            if (socket.receiveBytes(buffer, sizeof buffer) <= 0) return true;
        } catch (Poco::Exception&) {
            return true;
        }
    }
}

} // namespace TestSupport
