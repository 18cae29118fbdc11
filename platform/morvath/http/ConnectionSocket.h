#pragma once

#include "morvath/Api.h"
#include "morvath/http/TransferPace.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocketImpl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace Nerova {
namespace System {

// The socket of one client connection, as the HTTP session reads and writes it. Bytes that
// arrived before a request was parsed wait in it and are read first. Within an exchange, a read
// that needs the network keeps to the pace of the body and a write that has to wait for the
// client to the pace of the answer; past them the transfer ends with a time-out. What is sent
// while it holds is collected and goes out with the next send in one call.
class MORVATH_API ConnectionSocket : public Poco::Net::StreamSocketImpl {
public:
    ConnectionSocket(poco_socket_t fd, const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local);

    // The connection's socket behind a request of this server; null for any other request.
    static ConnectionSocket* of(Poco::Net::HTTPServerRequest& request);

    // The bytes that have arrived and wait to be read, from the first not yet read.
    const char* pendingData() const { return m_pending.data() + m_pendingBegin; }
    std::size_t pendingSize() const { return m_pending.size() - m_pendingBegin; }
    // Puts bytes read too far back in front of those that wait.
    void unread(const char* data, std::size_t size);
    // Takes in what has arrived, without waiting, while the waiting bytes stay under limit;
    // false once the client has closed its side or the connection broke.
    bool takeArrived(std::size_t limit);
    // Waits up to timeoutMs for bytes to read; true when some came (or the connection ended).
    bool awaitInput(int timeoutMs);

    // Starts the limits of one request and its answer; each clock starts with its transfer.
    void beginExchange(const TransferPace& receiving, const TransferPace& sending);
    // The pace of this exchange's answer, its clock not started.
    const TransferPace& sendingPace() const { return m_sendingPace; }
    // What the client has not yet taken of all that was sent on the socket fd.
    static long long unsentBytes(int fd);

    // A read of this exchange gave up at its deadline.
    bool receiveExpired() const { return m_receiveExpired; }
    // The client ended its side of the connection, or it broke.
    bool inputEnded() const { return m_inputEnded; }
    // A send failed or gave up: the connection can carry nothing more.
    bool broken() const { return m_broken; }

    // Called when a request of the connection is found to carry credentials or none, and to
    // have a login or none.
    void onLogin(std::function<void(bool carried, bool held)> notice) { m_loginNotice = std::move(notice); }
    void noteLogin(bool carried, bool held) {
        if (m_loginNotice) m_loginNotice(carried, held);
    }

    // Collects what is sent until sendHeld.
    void hold();
    // Sends what was collected and then size bytes of data, as one call where the socket takes
    // them all; false when the client went away or took them too slowly.
    bool sendHeld(const char* data, std::size_t size);

    int receiveBytes(void* buffer, int length, int flags = 0) override;
    int sendBytes(const void* buffer, int length, int flags = 0) override;
    Poco::Net::SocketAddress address() override { return m_local; }
    Poco::Net::SocketAddress peerAddress() override { return m_peer; }

protected:
    ~ConnectionSocket() override;

private:
    // Sends every byte of the pieces, waiting for the client at the pace of the answer.
    bool sendAll(struct iovec* pieces, int count);
    // What the client has taken of all that was sent.
    long long delivered() const;
    // Waits for the socket to be ready for events until the pace's deadline; false at it.
    bool wait(short events, const TransferPace& pace, bool sending);

    std::string m_pending;
    std::size_t m_pendingBegin = 0;
    std::string m_held;
    bool m_holding = false;
    TransferPace m_receiving;
    TransferPace m_sending;
    TransferPace m_sendingPace;
    long long m_received = 0;
    long long m_sent = 0;
    long long m_deliveredAtStart = 0;
    bool m_receiveExpired = false;
    bool m_inputEnded = false;
    bool m_broken = false;
    std::function<void(bool, bool)> m_loginNotice;
    Poco::Net::SocketAddress m_peer;
    Poco::Net::SocketAddress m_local;
};

} // namespace System
} // namespace Nerova
