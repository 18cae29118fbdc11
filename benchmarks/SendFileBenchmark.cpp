// How close the server's "SEND_FILE" path comes to a bare sendfile of the same file. Both read
// the file over a fresh loopback connection until the sender closes it.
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

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

const std::size_t FILE_SIZE = 64u << 20;

// Answers every request with the benchmark's file.
class FileService : public Nerova::System::Service {
public:
    explicit FileService(std::string path) : m_path(std::move(path)) {}
    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return m_name; }
    bool startup(Nerova::System::MessageDispatcher* dispatcher) override {
        boost::shared_ptr<Nerova::System::MessageEventInfo> event(new Nerova::System::MessageEventInfo);
        event->m_event += Poco::Delegate<FileService, boost::shared_ptr<Nerova::Data::Message>, true>(this, &FileService::onMessage);
        return dispatcher->registerService(this, event);
    }
    bool shutdown() override { return Nerova::Dispatcher()->unregisterService(this); }
    void onMessage(const void*, boost::shared_ptr<Nerova::Data::Message>& msg) override {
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
        for (std::size_t written = 0; written < FILE_SIZE; written += bytes.size()) out.write(bytes.data(), bytes.size());
        out.close();
        service.reset(new FileService(file.path()));
        service->startup(Nerova::Dispatcher());
        sync.start(Nerova::Dispatcher());
        Nerova::System::WebRequestHandler::Context context;
        context.dispatcher = Nerova::Dispatcher();
        context.sync = &sync;
        context.credentials = &credentials;
        context.isRoutable = [](const std::string& name) { return name == "bench"; };
        web.reset(new Nerova::System::WebServer(context));
        web->start("127.0.0.1", 0, 8);
    }
    ~Fixture() {
        web.reset();
        sync.stop();
        service->shutdown();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::size_t drain(Poco::Net::StreamSocket& socket) {
    static thread_local std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    for (int n; (n = socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()))) > 0;) total += static_cast<std::size_t>(n);
    return total;
}

void ServerSendFile(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string request = "GET /app/bench/file HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (auto _ : state) {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(f.web->port())));
        socket.sendBytes(request.data(), static_cast<int>(request.size()));
        if (drain(socket) < FILE_SIZE) state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FILE_SIZE));
}

void PlainSendfile(benchmark::State& state) {
    Fixture& f = fixture();
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop) {
            Poco::Net::StreamSocket peer = listener.acceptConnection();
            if (stop) break;
            const int fd = ::open(f.file.path().c_str(), O_RDONLY);
            off_t offset = 0;
            while (offset < static_cast<off_t>(FILE_SIZE) &&
                   ::sendfile(peer.impl()->sockfd(), fd, &offset, FILE_SIZE - static_cast<std::size_t>(offset)) > 0) {
            }
            ::close(fd);
            peer.close();
        }
    });
    for (auto _ : state) {
        Poco::Net::StreamSocket socket(listener.address());
        if (drain(socket) < FILE_SIZE) state.SkipWithError("short transfer");
    }
    stop = true;
    Poco::Net::StreamSocket wake(listener.address());
    sender.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FILE_SIZE));
}

} // namespace

BENCHMARK(ServerSendFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainSendfile)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
