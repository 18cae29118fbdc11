#pragma once

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

// A program the test started, ended with SIGTERM and waited for at the latest when dropped.
// Status codes are Poco's: the exit code, or 256 plus the signal that ended it.
class ChildProcess {
public:
    struct Options {
        std::string directory;
        Poco::Process::Env env;
        bool captureOutput = false;
        bool captureErrors = false;
    };

    ChildProcess(const std::string& command, const std::vector<std::string>& args) : ChildProcess(command, args, Options()) {}
    ChildProcess(const std::string& command, const std::vector<std::string>& args, const Options& options)
        : m_handle(Poco::Process::launch(command, args, options.directory, nullptr, options.captureOutput ? &m_out : nullptr,
                                         options.captureErrors ? &m_err : nullptr, options.env)) {
        if (options.captureOutput) m_fromOut.reset(new Poco::PipeInputStream(m_out));
        if (options.captureErrors) m_fromErr.reset(new Poco::PipeInputStream(m_err));
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_handle.id(); }

    // The next line on standard output; throws when the program ended without one.
    std::string readLine() {
        std::string line;
        if (!m_fromOut || !std::getline(*m_fromOut, line)) throw std::runtime_error("the program printed no line");
        return line;
    }
    // Standard error up to its end.
    std::string errors() {
        std::string text;
        if (m_fromErr)
            for (std::string line; std::getline(*m_fromErr, line);) text += line + "\n";
        return text;
    }

    bool running() { return status() < 0; }
    // The status once ended, -1 before.
    int status() {
        if (m_status < 0) m_status = Poco::Process::tryWait(m_handle);
        return m_status;
    }
    // Waits at most the given time for the end: the status, or -1 while it still runs.
    int waitFor(long milliseconds) {
        Poco::Timestamp start;
        while (status() < 0 && start.elapsed() < milliseconds * 1000) Poco::Thread::sleep(10);
        return status();
    }
    void signal(int number) {
        if (running()) ::kill(pid(), number);
    }
    int stop() {
        signal(SIGTERM);
        if (waitFor(20000) < 0) {
            signal(SIGKILL);
            m_status = m_handle.wait();
        }
        return m_status;
    }

private:
    Poco::Pipe m_out;
    Poco::Pipe m_err;
    Poco::ProcessHandle m_handle;
    std::unique_ptr<Poco::PipeInputStream> m_fromOut;
    std::unique_ptr<Poco::PipeInputStream> m_fromErr;
    int m_status = -1;
};

} // namespace TestSupport
