// Times the explorer's background copy, through the real server program, against `cp -r` of the
// same warm tree into a fresh folder on the same file system.
//
//   folder_copy_benchmark [folder]
//
// Builds two trees in a new folder below `folder` (the temp folder by default): 20,000 files of
// 4 KiB in 400 folders, and 4 files of 64 MiB. Ours is the time from sending "copyfile" until
// "copyfilestatus", polled every 10 ms on the same kept-alive connection, answers false. Each
// side takes the best of three alternated runs. No goal is set for it: the figures are for the
// record.
#include "platform/morvathd/MorvathdProcess.h"
#include "support/BenchReport.h"
#include "support/FormText.h"
#include "support/KeepAliveClient.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Thread.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

const std::string PASSWORD = "bench";
const std::string BUSY = "<result><title>copyfilestatus</title><ok>1</ok><message></message></result>";
const std::string IDLE = "<result><title>copyfilestatus</title><ok>0</ok><message></message></result>";

void writeFile(const std::string& path, std::size_t size) {
    std::vector<char> bytes(std::min<std::size_t>(size, 1u << 20));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + size);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < size; written += bytes.size())
        out.write(bytes.data(), static_cast<std::streamsize>(std::min(bytes.size(), size - written)));
}

// Reads every file once, so that both copies start from the page cache.
void warm(const std::string& root) {
    Poco::ProcessHandle reader = Poco::Process::launch("sh", {"-c", "find '" + root + "' -type f -exec cat {} + > /dev/null"});
    reader.wait();
}

void removeTree(const std::string& path) {
    Poco::File file(path);
    if (file.exists()) file.remove(true);
}

class Server {
public:
    explicit Server(const std::string& base) : m_profile(base + "/profile") {
        if (TestSupport::runMorvathd({"--profile", m_profile, "set-password"}, PASSWORD + "\n") != 0)
            throw std::runtime_error("cannot set the owner's password");
        const std::string file = m_profile + "/profile.properties";
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration(file));
        settings->setString("HttpPort", "0");
        settings->setString("AllowedRoots", base + "/data");
        settings->save(file);
        const std::string line = m_server.start({"--profile", m_profile, "--plugins", EXPLORER_PLUGIN_DIR});
        if (m_server.port() == 0) throw std::runtime_error("the server did not start: " + line);
    }

    // Seconds from the request until the status says the copy has ended.
    double copy(const std::string& from, const std::string& name, const std::string& to) {
        Bench::KeepAliveClient owner(m_server.port());
        const std::string authorization = Bench::basicCredentials("owner", PASSWORD);
        const std::string status = Bench::getRequest("/app/explorer/copyfilestatus", authorization);
        const Clock::time_point start = Clock::now();
        std::string answer;
        owner.exchange(Bench::postRequest("/app/explorer/copyfile",
                                          TestSupport::formText({{"path", from}, {"name", name}, {"copyto", to}}), authorization),
                       &answer);
        if (answer.find("<ok>1</ok>") == std::string::npos) throw std::runtime_error("copyfile: " + answer);
        for (;;) {
            Poco::Thread::sleep(10);
            answer.clear();
            owner.exchange(status, &answer);
            if (answer == IDLE) break;
            if (answer != BUSY) throw std::runtime_error("copyfilestatus: " + answer);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    std::string m_profile;
    TestSupport::MorvathdServer m_server;
};

double timeCp(const std::string& source, const std::string& destination) {
    const Clock::time_point start = Clock::now();
    Poco::ProcessHandle cp = Poco::Process::launch("cp", {"-r", source, destination});
    if (cp.wait() != 0) throw std::runtime_error("cp -r failed");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void measure(Server& server, const std::string& base, const std::string& label, const std::string& name) {
    const std::string data = base + "/data";
    warm(data + "/" + name);
    double ours = 1e9, theirs = 1e9;
    for (int run = 0; run < 3; ++run) {
        const std::string mine = data + "/ours-" + name, cps = data + "/cp-" + name;
        Poco::File(mine).createDirectories();
        Poco::File(cps).createDirectories();
        ours = std::min(ours, server.copy(data, name, mine));
        theirs = std::min(theirs, timeCp(data + "/" + name, cps));
        removeTree(mine);
        removeTree(cps);
    }
    std::printf("%-38s ours %8.3f s   cp -r %8.3f s   cp/ours %.2f\n", label.c_str(), ours, theirs, theirs / ours);
    std::fflush(stdout);
    Bench::Report::get().info("folder_copy", label, ours, "s", "cp -r " + Bench::number(theirs) + " s", theirs / ours);
}

} // namespace

int main(int argc, char** argv) {
    const std::string parent = argc > 1 ? argv[1] : Poco::Path::temp();
    const std::string base = Poco::Path(Poco::Path::forDirectory(parent), "folder-copy-" + std::to_string(::getpid())).toString();
    try {
        for (int folder = 0; folder < 400; ++folder) {
            const std::string dir = base + "/data/small/d" + std::to_string(folder);
            Poco::File(dir).createDirectories();
            for (int file = 0; file < 50; ++file) writeFile(dir + "/f" + std::to_string(file), 4096);
        }
        Poco::File(base + "/data/big").createDirectories();
        for (int file = 0; file < 4; ++file) writeFile(base + "/data/big/f" + std::to_string(file), 64u << 20);
        {
            Server server(base);
            measure(server, base, "20,000 files of 4 KiB in 400 folders", "small");
            measure(server, base, "4 files of 64 MiB", "big");
        }
        removeTree(base);
    } catch (std::exception& e) {
        std::cerr << "folder_copy_benchmark: " << e.what() << std::endl;
        removeTree(base);
        return 1;
    }
    return Bench::Report::get().exitStatus();
}
