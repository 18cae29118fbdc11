#include "updater/UpdateRun.h"

#include "updater/Console.h"
#include "updater/ExecutableDir.h"
#include "updater/FileReplace.h"
#include "updater/Manifest.h"

#include <Poco/Thread.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace Nerova {
namespace Updater {

namespace {

const char* const kMarker = "doupdate";
const char* const kStagedManifest = "manifest.xml.rep";
const char* const kInstalledManifest = "manifest.xml";
const long kStartDelayMilliseconds = 5000;

bool canOpenForReading(const std::string& name) {
    std::ifstream file(name.c_str(), std::ios::in | std::ios::binary);
    return file.is_open();
}

int stopWith(const std::string& line) {
    printLine(line);
    printReinstallMessage();
    return 1;
}

} // namespace

int runUpdater() {
    const std::string dir = getExecutableDir();
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
        // Ignored: the fixed names are then looked up where the program was started.
    }
    printLine("(Re)Starting Nerova..");
    Poco::Thread::sleep(kStartDelayMilliseconds);
    return applyPendingUpdate();
}

int applyPendingUpdate() {
    if (!canOpenForReading(kMarker)) {
        return 0;
    }

    std::vector<std::string> paths;
    const bool stagedUsable = readManifest(kStagedManifest, paths);
    if (!stagedUsable) {
        printLine("Failed loading manifest.xml.rep, trying manifest.xml");
        if (!readManifest(kInstalledManifest, paths)) {
            printLine("Failed loading manifest.xml");
            printReinstallMessage();
            return 1;
        }
    }

    for (const std::string& path : paths) {
        const std::string staged = path + ".rep";
        // A staged copy that is gone was applied by an earlier, interrupted run.
        if (!canOpenForReading(staged)) {
            continue;
        }
        printLine("Updating " + staged);
        if (!copyFile(staged, path)) {
            return stopWith("Failed Copying " + staged);
        }
        printLine("Deleting " + staged);
        if (!deleteFile(staged)) {
            return stopWith("Failed Deleting " + staged);
        }
    }

    deleteFile(kMarker);
    // An unusable staged manifest is not promoted, so that the installed one stays usable; a
    // usable one is removed only once its copy is in place, so a failed copy loses neither.
    if (!stagedUsable || copyFile(kStagedManifest, kInstalledManifest)) {
        deleteFile(kStagedManifest);
    }
    return 0;
}

} // namespace Updater
} // namespace Nerova
