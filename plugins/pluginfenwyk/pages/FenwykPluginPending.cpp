// What the share pages call of the guest side's text services until those are written.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"

#include "morvath/runtime/CustomizationManager.h"

#include <optional>

namespace Nerova {
namespace Fenwyk {

std::string getProductWebsite() {
    std::optional<std::string> site = Nerova::CustomizationManager()->getCustomizationValue("PRODUCT_WEBSITE_URL");
    return site ? *site : DEFAULT_WEBSITE_URL;
}

std::string FenwykPlugin::getShareURL() { return getBaseURL() + "/share/"; }

} // namespace Fenwyk
} // namespace Nerova
