#include "morvath/util/SystemUtil.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/StringTokenizer.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <atomic>

namespace Nerova {
namespace Util {

namespace {

// The program as execvp would find it. Looked up before forking: between fork and exec only
// async-signal-safe calls may run in a threaded process.
std::string findOnPath(const std::string& name) {
    Poco::StringTokenizer dirs(Poco::Environment::get("PATH", "/usr/bin:/bin"), ":", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& dir : dirs) {
        const std::string candidate = Poco::Path(Poco::Path::forDirectory(dir), name).toString();
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// In the browser's process, before exec: keeps only standard input, output and error (and
// the pipe that reports a failed exec, moved to descriptor 3), so no socket of the server
// outlives it in the browser.
void closeInherited(int& report) {
    if (report != 3) {
        if (::dup3(report, 3, O_CLOEXEC) < 0) return;
        report = 3;
    }
    if (::syscall(SYS_close_range, 4u, ~0u, 0u) == 0) return;
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 4; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void failChild(int report) {
    const int error = errno;
    ssize_t written = ::write(report, &error, sizeof error);
    (void)written;
    ::_exit(127);
}

} // namespace

std::string getUserHomePath() { return Poco::Path::home(); }

void launchDefaultBrowser(const std::string& text) {
    const std::string program = findOnPath("xdg-open");
    if (program.empty()) throw Poco::SystemException("Cannot start xdg-open", "not found on PATH");
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(text.c_str()), nullptr};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw Poco::SystemException("Cannot start xdg-open", std::strerror(errno));

    // The middle process forks the browser and ends at once, so the browser is never our child:
    // nobody here waits for it, and it leaves no zombie behind when it ends.
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw Poco::SystemException("Cannot start xdg-open", std::strerror(error));
    }
    if (middle == 0) {
        ::close(report[0]);
        const pid_t browser = ::fork();
        if (browser < 0) failChild(report[1]);
        if (browser > 0) ::_exit(0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        int out = report[1];
        closeInherited(out);
        ::execv(argv[0], argv.data());
        failChild(out);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec; a failed one sends its errno first.
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) throw Poco::SystemException("Cannot start xdg-open", std::strerror(error));
}

namespace {

std::atomic<FixedDriveRule> fixedDriveRule{nullptr};

} // namespace

bool isFixedDrive(const std::string& drive) {
    const FixedDriveRule rule = fixedDriveRule.load();
    return rule ? rule(drive) : true;
}

void setFixedDriveRule(FixedDriveRule rule) { fixedDriveRule = rule; }

} // namespace Util
} // namespace Nerova
