// Text and address helpers of the share pages.
#include "pluginfenwyk/FenwykPlugin.h"

#include "morvath/runtime/CustomizationManager.h"

#include <optional>

namespace Nerova {
namespace Fenwyk {

std::string getProductWebsite() {
    std::optional<std::string> website = Nerova::CustomizationManager()->getCustomizationValue("PRODUCT_WEBSITE_URL");
    // Without a web site of its own the product is shown by this server's home.
    return website ? *website : std::string("/");
}

void splitIntoParts(const std::string& path, std::string& first, std::string& rest) {
    const std::string::size_type slash = path.find('/');
    if (slash == std::string::npos) {
        first = path;
        return;
    }
    first = path.substr(0, slash);
    rest = path.substr(slash + 1);
}

std::string FenwykPlugin::getShareURL() { return getBaseURL() + "/share/"; }

void FenwykPlugin::searchAndReplace(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::string::size_type at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace Fenwyk
} // namespace Nerova
