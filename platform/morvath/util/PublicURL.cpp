#include "morvath/util/PublicURL.h"

#include "morvath/util/ProfileManager.h"

namespace Nerova {
namespace Util {

const char* const PUBLIC_BASE_URL_SETTING = "PublicBaseURL";

std::string getPublicBaseURL() {
    std::string url = API::ProfileManager::getSetting(PUBLIC_BASE_URL_SETTING, "");
    // Callers append paths that start with "/".
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

} // namespace Util
} // namespace Nerova
