#include "morvath/util/SystemUtil.h"

#include <Poco/Path.h>
#include <Poco/Process.h>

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

} // namespace Util
} // namespace Nerova
