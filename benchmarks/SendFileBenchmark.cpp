// How close the server's "SEND_FILE" path comes to a bare sendfile of the same file: each side
// sends the 64 MiB file again and again over one kept-alive loopback connection, in alternated
// rounds. No goal is set for it: the figure is for the record.
#include "common/Constants.h"

#include "morvath/http/CredentialChecker.h"
#include "morvath/http/SyncProxyService.h"
#include "morvath/http/WebServer.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/Delegate.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/TemporaryFile.h>

#include "support/BenchReport.h"

#include <poll.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace {

// 64 << 20 is 67,108,864 bytes. The fixture writes this much, readHead looks for it in
// Content-Length, and both sides' transfers are counted by it.
const std::size_t FILE_SIZE = 64u << 20;

// Answers every request with the benchmark's file.
class FileService : public Nerova::System::Service {
public:
    explicit FileService(std::string path) : m_path(std::move(path)) {}
    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return m_name; }
    // The delegate holds a plain pointer to this object, so the service must stay alive until
    // shutdown has unregistered it.
    bool startup(Nerova::System::MessageDispatcher* dispatcher) override {
        boost::shared_ptr<Nerova::System::MessageEventInfo> event(new Nerova::System::MessageEventInfo);
        event->m_event += Poco::Delegate<FileService, boost::shared_ptr<Nerova::Data::Message>, true>(this, &FileService::onMessage);
        return dispatcher->registerService(this, event);
    }
    bool shutdown() override { return Nerova::Dispatcher()->unregisterService(this); }
    void onMessage(const void*, boost::shared_ptr<Nerova::Data::Message>& msg) override {
        // The reply hands back the request's own SYNC_TOKEN and carries only the file's path, not
        // its bytes, so the 64 MiB never pass through a message.
        boost::shared_ptr<Nerova::Data::Message> reply = Nerova::Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
        (*reply)[SYNC_PROXY_SERVICE][SYNC_TOKEN] = (*msg)[SYNC_PROXY_SERVICE].get(SYNC_TOKEN);
        (*reply)[HTTP_RESPONSE][HTTP_SEND_FILE] = Nerova::Data::VariantField(m_path);
        (*reply)[HTTP_RESPONSE][HTTP_CONTENT_TYPE] = Nerova::Data::VariantField("application/octet-stream");
        Nerova::Dispatcher()->postMessage(reply);
    }

private:
    std::string m_name = "bench";
    std::string m_path;
};

// The web server's context points at sync and credentials, so the server is built last and torn
// down first, before sync stops and the service unregisters.
struct Fixture {
    Poco::TemporaryFile profile;
    Poco::TemporaryFile file;
    std::unique_ptr<FileService> service;
    Nerova::System::CredentialChecker credentials;
    Nerova::System::SyncProxyService sync;
    std::unique_ptr<Nerova::System::WebServer> web;

    Fixture() {
        Poco::File(profile.path()).createDirectories();
        Nerova::API::ProfileManager::setProfileRootDir(profile.path());
        std::vector<char> bytes(1 << 20, 'x');
        Poco::FileOutputStream out(file.path());
        // Whole 1 MiB blocks are written, 64 of them here. A FILE_SIZE that is no multiple of the
        // block would leave the file longer than the length readHead expects.
        for (std::size_t written = 0; written < FILE_SIZE; written += bytes.size()) out.write(bytes.data(), bytes.size());
        // Closing flushes the stream's buffer, so the file is complete before the server can be
        // asked for it.
        out.close();
        service.reset(new FileService(file.path()));
        service->startup(Nerova::Dispatcher());
        sync.start(Nerova::Dispatcher());
        Nerova::System::WebRequestHandler::Context context;
        context.dispatcher = Nerova::Dispatcher();
        context.sync = &sync;
        context.credentials = &credentials;
        // This name must agree with FileService's m_name and with the "/app/bench/" path that
        // serverRate requests.
        context.isRoutable = [](const std::string& name) { return name == "bench"; };
        web.reset(new Nerova::System::WebServer(context));
        // Port 0 lets the system pick a free port, which main reads back through port().
        web->start("127.0.0.1", 0, 8);
    }
    ~Fixture() {
        web.reset();
        sync.stop();
        service->shutdown();
    }
};

Fixture& fixture() {
    // Built on the first call, which main makes inside its try block, so a failed setup is
    // reported there. It is destroyed at exit, after main's sockets are gone.
    static Fixture f;
    return f;
}

const int ROUNDS = 3;
// One timed call moves 8 x 64 = 512 MiB, so three rounds move 1.5 GiB for each side.
const int SENDS = 8;

// Reads exactly size bytes and drops them; false when the connection ends first.
bool drain(int fd, std::size_t size) {
    // Kept between calls, so the buffer is allocated once per thread and not for every file.
    static thread_local std::vector<char> buffer(1 << 20);
    while (size > 0) {
        // The cap keeps the last read inside this body: with 300 bytes left it asks for 300, not
        // for the whole 1 MiB.
        const ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), size), 0);
        if (n <= 0) return false;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads an answer's head, byte by byte so that nothing of the body is taken with it.
bool readHead(int fd) {
    std::string head;
    char c;
    while (head.size() < 8192 && ::recv(fd, &c, 1, 0) == 1) {
        head += c;
        // The head ends at its first blank line. Only a 200 answer announcing the full file size
        // passes, so an error page makes serverRate throw instead of being timed.
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0)
            return head.compare(0, 12, "HTTP/1.1 200") == 0 && head.find("Content-Length: " + std::to_string(FILE_SIZE)) != std::string::npos;
    }
    return false;
}

// The steady clock is not moved by changes to the system time. Only differences between two calls
// mean anything.
double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Bytes per second of SENDS files through the server's hand-off.
double serverRate(Poco::Net::StreamSocket& socket) {
    const std::string request = "GET /app/bench/file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const double start = seconds();
    // The next request goes out only after the whole body has been read, so requests never
    // overlap, just as in PlainSender's rate.
    for (int i = 0; i < SENDS; ++i) {
        socket.sendBytes(request.data(), static_cast<int>(request.size()));
        if (!readHead(socket.impl()->sockfd()) || !drain(socket.impl()->sockfd(), FILE_SIZE)) throw std::runtime_error("short transfer");
    }
    return SENDS * static_cast<double>(FILE_SIZE) / (seconds() - start);
}

// The bare reference: a thread that sends the file with sendfile for each byte it receives.
class PlainSender {
public:
    // The listener is already bound and listening when the thread starts, so the connect below
    // succeeds even if the thread has not reached its accept yet.
    explicit PlainSender(const std::string& path) : m_listener(Poco::Net::SocketAddress("127.0.0.1", 0)), m_path(path) {
        m_thread = std::thread([this] {
            Poco::Net::StreamSocket peer = m_listener.acceptConnection();
            const int fd = ::open(m_path.c_str(), O_RDONLY);
            char ask;
            // Zero bytes received means that the client has closed, which ends the loop and the
            // thread.
            while (peer.receiveBytes(&ask, 1) == 1) {
                off_t offset = 0;
                // One sendfile call may send less than asked, so it is repeated from the advanced
                // offset. Passing the offset leaves the descriptor's own position alone, so the
                // next request starts at 0 again.
                while (offset < static_cast<off_t>(FILE_SIZE) &&
                       ::sendfile(peer.impl()->sockfd(), fd, &offset, FILE_SIZE - static_cast<std::size_t>(offset)) > 0) {
                }
            }
            ::close(fd);
        });
        m_client.connect(m_listener.address());
    }
    ~PlainSender() {
        // The close must come before the join: it ends the thread's wait for another byte, and
        // without it the join would never return.
        m_client.close();
        m_thread.join();
    }

    double rate() {
        const double start = seconds();
        for (int i = 0; i < SENDS; ++i) {
            m_client.sendBytes("x", 1);
            if (!drain(m_client.impl()->sockfd(), FILE_SIZE)) throw std::runtime_error("short transfer");
        }
        return SENDS * static_cast<double>(FILE_SIZE) / (seconds() - start);
    }

private:
    Poco::Net::ServerSocket m_listener;
    std::string m_path;
    std::thread m_thread;
    Poco::Net::StreamSocket m_client;
};

} // namespace

int main() {
    try {
        Fixture& f = fixture();
        // Both connections are opened before the rounds, so the cost of connecting is in neither
        // rate.
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(f.web->port())));
        PlainSender plain(f.file.path());
        double ours = 0;
        double bare = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            // Each side keeps its best round, so a single disturbed round does not lower its
            // figure.
            ours = std::max(ours, serverRate(socket));
            bare = std::max(bare, plain.rate());
        }
        const double mib = 1024.0 * 1024.0;
        std::printf("server's hand-off %8.0f MiB/s, bare sendfile %8.0f MiB/s\n", ours / mib, bare / mib);
        // The last value is the server's share of the bare rate: 900 against 1000 MiB/s gives 0.9.
        Bench::Report::get().info("send_file", "64 MiB file over one kept-alive connection", ours / mib, "MiB/s",
                                  "bare sendfile " + Bench::number(bare / mib) + " MiB/s", ours / bare);
    } catch (std::exception& e) {
        std::cerr << "send_file_benchmark: " << e.what() << std::endl;
        return 1;
    }
    return Bench::Report::get().exitStatus();
}
