#pragma once

// A lean HTTP/1.1 client for load: one keep-alive connection to a loopback port, one request
// at a time, so that the client costs little beside the server it measures.
#include <Poco/Base64Encoder.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Bench {

// The bytes of a GET, with Basic credentials when authorization is given (already encoded).
inline std::string getRequest(const std::string& target, const std::string& authorization = "") {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!authorization.empty()) request += "Authorization: Basic " + authorization + "\r\n";
    return request + "\r\n";
}

// The bytes of a POST of a form, with Basic credentials as getRequest takes them.
inline std::string postRequest(const std::string& target, const std::string& form, const std::string& authorization = "") {
    std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!authorization.empty()) request += "Authorization: Basic " + authorization + "\r\n";
    return request + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
           "\r\n\r\n" + form;
}

// Basic credentials encoded for getRequest and postRequest.
inline std::string basicCredentials(const std::string& user, const std::string& password) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder << user << ':' << password;
    encoder.close();
    return out.str();
}

class KeepAliveClient {
public:
    explicit KeepAliveClient(int port) : m_port(port) {}
    ~KeepAliveClient() { disconnect(); }
    KeepAliveClient(const KeepAliveClient&) = delete;
    KeepAliveClient& operator=(const KeepAliveClient&) = delete;

    // Sends the request and reads its whole answer; false when the connection failed or the
    // status was not 200. A connection that the server closes, after an answer or while it
    // idles, is opened again for the next call.
    bool exchange(const std::string& request, std::string* body = nullptr, std::string* head = nullptr) {
        if (body) body->clear();
        return exchangeInto(
            request, [body](const char* data, std::size_t size) { if (body) body->append(data, size); }, head);
    }

    // As exchange, with the body handed to sink in the pieces it comes in, never held whole.
    bool exchangeInto(const std::string& request, const std::function<void(const char*, std::size_t)>& sink,
                      std::string* head = nullptr) {
        if (!connectedNow()) return false;
        if (!sendAll(request)) {
            disconnect();
            return false;
        }
        std::string::size_type headEnd;
        while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!receive()) return false;
        }
        const std::string headerBlock = m_buffer.substr(0, headEnd + 2);
        const bool ok = headerBlock.compare(0, 12, "HTTP/1.1 200") == 0;
        std::size_t left = contentLength(headerBlock);
        m_buffer.erase(0, headEnd + 4);
        while (left > 0) {
            if (m_buffer.empty() && !receive()) return false;
            const std::size_t n = std::min(left, m_buffer.size());
            sink(m_buffer.data(), n);
            m_buffer.erase(0, n);
            left -= n;
        }
        if (head) *head = headerBlock;
        if (lowerHas(headerBlock, "\r\nconnection: close")) disconnect();
        return ok;
    }

private:
    // Connected, with a connection the server has not closed while it idled.
    bool connectedNow() {
        if (m_fd >= 0) {
            pollfd idle{m_fd, POLLIN, 0};
            char byte;
            if (::poll(&idle, 1, 0) > 0 && ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) disconnect();
        }
        return m_fd >= 0 || connect();
    }

    static bool lowerHas(const std::string& head, const char* text) { return lower(head).find(text) != std::string::npos; }

    static std::size_t contentLength(const std::string& head) {
        const std::string value = headerValue(head, "Content-Length");
        return value.empty() ? 0 : std::stoul(value);
    }

public:
    static std::string lower(std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    // The value of a header in a header block, "" when absent.
    static std::string headerValue(const std::string& head, const std::string& name) {
        const std::string::size_type at = lower(head).find("\r\n" + lower(name) + ":");
        if (at == std::string::npos) return "";
        std::string::size_type from = at + name.size() + 3;
        while (from < head.size() && head[from] == ' ') ++from;
        return head.substr(from, head.find("\r\n", from) - from);
    }

private:

    bool connect() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return false;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            disconnect();
            return false;
        }
        return true;
    }

    void disconnect() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_buffer.clear();
    }

    bool sendAll(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool receive() {
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            disconnect();
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_port;
    int m_fd = -1;
    std::string m_buffer;
};

// Requests per second that `clients` keep-alive connections reach together over `seconds`,
// after a short warm-up; each client repeats the same request. Failed answers do not count.
// measured, when given, is called as the measured time begins and as it ends.
inline double requestsPerSecond(int port, const std::string& request, int clients, double seconds,
                                const std::function<void(bool ending)>& measured = nullptr) {
    std::atomic<bool> measuring{false};
    std::atomic<bool> stop{false};
    std::vector<long long> counts(static_cast<std::size_t>(clients), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            KeepAliveClient client(port);
            long long done = 0;
            bool counting = false;
            while (!stop) {
                if (!counting && measuring) {
                    counting = true;
                    done = 0;
                }
                if (client.exchange(request)) ++done;
            }
            counts[static_cast<std::size_t>(i)] = counting ? done : 0;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (measured) measured(false);
    const auto start = std::chrono::steady_clock::now();
    measuring = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    if (measured) measured(true);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (std::thread& thread : threads) thread.join();
    long long total = 0;
    for (long long count : counts) total += count;
    return static_cast<double>(total) / elapsed;
}

} // namespace Bench
