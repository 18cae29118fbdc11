#pragma once

// The reference of the server's speed benchmarks: a bare Poco HTTPServer that answers fixed
// bytes per path, with as many threads as the server under test and keep-alive connections. An
// answer for the owner only is given once a check of the request's login, the benchmark's own,
// admits it, as the server under test checks it. A route, when given, makes each answer where it
// says (on another thread, say) before the request's own thread sends it.
// BareServerProcess runs it in a process of its own, as the server runs in morvathd: a
// benchmark's main calls serveBarePocoIfAsked first, and BareServerProcess starts the same
// program again in that role.
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/ThreadPool.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <istream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Bench {

struct BareAnswer {
    std::string contentType;
    std::string body;
    std::string cacheControl;
    bool ownerOnly = false;
};

using BareAnswers = std::map<std::string, BareAnswer>;
// Whether a request's login admits it to an answer for the owner.
using BareAdmit = std::function<bool(Poco::Net::HTTPServerRequest&)>;
// Runs the making of an answer, and returns once it has run (on whatever thread); ownerOnly
// tells which answers it is.
using BareRoute = std::function<void(bool ownerOnly, const std::function<void()>& make)>;

class BarePocoServer {
public:
    // Listens on a free loopback port at once.
    BarePocoServer(BareAnswers answers, int maxThreads, BareAdmit admit = nullptr, BareRoute route = nullptr)
        : m_answers(std::move(answers)), m_admit(std::move(admit)), m_route(std::move(route)) {
        Poco::Net::ServerSocket socket;
        socket.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true, false);
        socket.listen(64);
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setMaxThreads(maxThreads);
        params->setMaxQueued(1024);
        params->setKeepAlive(true);
        params->setTimeout(Poco::Timespan(60, 0));
        m_pool.reset(new Poco::ThreadPool("Bare", 2, maxThreads + 1));
        m_server.reset(new Poco::Net::HTTPServer(new Factory(m_answers, m_admit, m_route), *m_pool, socket, params));
        m_server->start();
    }
    ~BarePocoServer() {
        m_server->stopAll(true);
        m_pool->joinAll();
    }
    BarePocoServer(const BarePocoServer&) = delete;
    BarePocoServer& operator=(const BarePocoServer&) = delete;

    int port() const { return m_server->port(); }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        Handler(const BareAnswers& answers, const BareAdmit& admit, const BareRoute& route)
            : m_answers(answers), m_admit(admit), m_route(route) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
            const std::string& uri = request.getURI();
            auto it = m_answers.find(uri.substr(0, uri.find('?')));
            if (it == m_answers.end()) {
                response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
                response.sendBuffer("", 0);
                return;
            }
            if (it->second.ownerOnly && m_admit && !m_admit(request)) {
                response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED);
                response.sendBuffer("", 0);
                return;
            }
            const BareAnswer* answer = &it->second;
            if (m_route) {
                const BareAnswer* made = nullptr;
                m_route(answer->ownerOnly, [&made, answer] { made = answer; });
                answer = made;
            }
            response.setContentType(answer->contentType);
            if (!answer->cacheControl.empty()) response.set("Cache-Control", answer->cacheControl);
            response.sendBuffer(answer->body.data(), answer->body.size());
        }

    private:
        const BareAnswers& m_answers;
        const BareAdmit& m_admit;
        const BareRoute& m_route;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        Factory(const BareAnswers& answers, const BareAdmit& admit, const BareRoute& route)
            : m_answers(answers), m_admit(admit), m_route(route) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
            return new Handler(m_answers, m_admit, m_route);
        }

    private:
        const BareAnswers& m_answers;
        const BareAdmit& m_admit;
        const BareRoute& m_route;
    };

    BareAnswers m_answers;
    BareAdmit m_admit;
    BareRoute m_route;
    std::unique_ptr<Poco::ThreadPool> m_pool;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

namespace BareDetail {

const char* const ROLE_FLAG = "--bare-poco-server";

inline std::string readLine(std::istream& in) {
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace BareDetail

// Whether this process was started as a bare server; its own arguments follow the role's.
inline bool askedToServeBarePoco(int argc, char** argv) { return argc >= 2 && std::strcmp(argv[1], BareDetail::ROLE_FLAG) == 0; }

// When this process was started as a bare server: reads its answers from standard input, prints
// its port, serves until standard input closes and returns true. Otherwise returns false at once.
inline bool serveBarePocoIfAsked(int argc, char** argv, const BareAdmit& admit = nullptr, const BareRoute& route = nullptr) {
    if (!askedToServeBarePoco(argc, argv)) return false;
    const int maxThreads = std::stoi(BareDetail::readLine(std::cin));
    const int count = std::stoi(BareDetail::readLine(std::cin));
    BareAnswers answers;
    for (int i = 0; i < count; ++i) {
        const std::string path = BareDetail::readLine(std::cin);
        BareAnswer& answer = answers[path];
        answer.contentType = BareDetail::readLine(std::cin);
        answer.cacheControl = BareDetail::readLine(std::cin);
        answer.ownerOnly = BareDetail::readLine(std::cin) == "1";
        answer.body.resize(std::stoul(BareDetail::readLine(std::cin)));
        std::cin.read(&answer.body[0], static_cast<std::streamsize>(answer.body.size()));
    }
    BarePocoServer server(answers, maxThreads, admit, route);
    std::cout << server.port() << std::endl;
    char rest;
    while (std::cin.get(rest)) {
    }
    return true;
}

// This program again, as a bare server of the answers, until destroyed; arguments follow the role's.
class BareServerProcess {
public:
    BareServerProcess(const BareAnswers& answers, int maxThreads, const std::vector<std::string>& arguments = {}) {
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) throw std::runtime_error("the benchmark's own path is unknown");
        std::vector<std::string> all = {BareDetail::ROLE_FLAG};
        all.insert(all.end(), arguments.begin(), arguments.end());
        m_process.reset(
            new Poco::ProcessHandle(Poco::Process::launch(std::string(self, static_cast<std::size_t>(length)), all, &m_in, &m_out, nullptr)));
        m_toServer.reset(new Poco::PipeOutputStream(m_in));
        *m_toServer << maxThreads << "\n" << answers.size() << "\n";
        for (const auto& answer : answers) {
            *m_toServer << answer.first << "\n"
                        << answer.second.contentType << "\n"
                        << answer.second.cacheControl << "\n"
                        << (answer.second.ownerOnly ? "1" : "0") << "\n"
                        << answer.second.body.size() << "\n"
                        << answer.second.body;
        }
        m_toServer->flush();
        Poco::PipeInputStream fromServer(m_out);
        m_port = std::stoi(BareDetail::readLine(fromServer));
    }
    ~BareServerProcess() {
        m_toServer->close();
        m_process->wait();
    }
    BareServerProcess(const BareServerProcess&) = delete;
    BareServerProcess& operator=(const BareServerProcess&) = delete;

    int port() const { return m_port; }
    int pid() const { return m_process->id(); }

private:
    Poco::Pipe m_in;
    Poco::Pipe m_out;
    std::unique_ptr<Poco::ProcessHandle> m_process;
    std::unique_ptr<Poco::PipeOutputStream> m_toServer;
    int m_port = 0;
};

} // namespace Bench
