#pragma once

#include "support/HttpClient.h"

#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

// Runs a command of the real server program to its end with input on standard input; gives
// the exit code and, when asked, what it printed.
inline int runMorvathd(const std::vector<std::string>& args, const std::string& input, std::string* output = nullptr) {
    Poco::Pipe in;
    Poco::Pipe out;
    Poco::ProcessHandle process = Poco::Process::launch(MORVATHD_PATH, args, &in, &out, nullptr);
    Poco::PipeOutputStream toChild(in);
    toChild << input;
    toChild.close();
    Poco::PipeInputStream fromChild(out);
    std::string text;
    Poco::StreamCopier::copyToString(fromChild, text);
    if (output) *output = text;
    return process.wait();
}

// Sets one setting in a profile's file, or removes it when the value is empty. A running server
// reads the file anew at its next login.
inline void changeProfileSetting(const std::string& profile, const std::string& key, const std::string& value) {
    const std::string file = Poco::Path(Poco::Path::forDirectory(profile), "profile.properties").toString();
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration(file));
    if (value.empty())
        settings->remove(key);
    else
        settings->setString(key, value);
    settings->save(file);
}

// Requests wait the server's own, generous time for their answer; a test that waits for silence
// shortens it for that while only, for an answer must never race it. Both count from the next
// request that logs in.
inline void shortReplyTimeout(const std::string& profile) { changeProfileSetting(profile, "ReplyTimeoutMs", "300"); }
inline void usualReplyTimeout(const std::string& profile) { changeProfileSetting(profile, "ReplyTimeoutMs", ""); }

// The real server program, running until stop(); port() is where it listens.
class MorvathdServer {
public:
    // The line the server prints first, or "" when it printed none.
    std::string start(const std::vector<std::string>& args) {
        m_process.reset(new Poco::ProcessHandle(Poco::Process::launch(MORVATHD_PATH, args, nullptr, &m_out, nullptr)));
        m_fromServer.reset(new Poco::PipeInputStream(m_out));
        std::string line;
        if (!std::getline(*m_fromServer, line)) return "";
        const std::string prefix = "Nerova server listening on http://127.0.0.1:";
        if (line.compare(0, prefix.size(), prefix) == 0)
            m_port = Poco::NumberParser::parse(line.substr(prefix.size(), line.size() - prefix.size() - 1));
        return line;
    }
    int port() const { return m_port; }
    int pid() const { return m_process ? m_process->id() : -1; }
    // SIGTERM, then the exit code.
    int stop() {
        if (!m_process) return -1;
        ::kill(m_process->id(), SIGTERM);
        const int code = m_process->wait();
        m_process.reset();
        return code;
    }
    ~MorvathdServer() {
        if (m_process) stop();
    }

    Reply send(const Request& request) const { return TestSupport::send(m_port, request); }

private:
    Poco::Pipe m_out;
    std::unique_ptr<Poco::ProcessHandle> m_process;
    std::unique_ptr<Poco::PipeInputStream> m_fromServer;
    int m_port = 0;
};

} // namespace TestSupport
