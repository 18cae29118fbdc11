#include "morvath/util/SystemUtil.h"

#include <Poco/Path.h>
#include <Poco/Process.h>

#include <atomic>

namespace Nerova {
namespace Util {

std::string getUserHomePath() { return Poco::Path::home(); }

void launchDefaultBrowser(const std::string& text) {
    Poco::Process::Args args{text};
    Poco::ProcessHandle handle = Poco::Process::launch("xdg-open", args);
    // Reaped here so that no launch leaves a zombie behind; xdg-open returns once it has
    // handed the text on.
    handle.wait();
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
