// What the share pages call of the guest side's identification and image serving, and of its
// text services, until those are written: private shares admit nobody yet and pictures are
// answered with the not-found page.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"

#include "morvath/runtime/CustomizationManager.h"
#include "morvath/util/Exception.h"

#include <optional>

namespace Nerova {
namespace Fenwyk {

std::string getProductWebsite() {
    std::optional<std::string> site = Nerova::CustomizationManager()->getCustomizationValue("PRODUCT_WEBSITE_URL");
    return site ? *site : DEFAULT_WEBSITE_URL;
}

void splitIntoParts(const std::string& text, std::string& head, std::string& tail) {
    const std::string::size_type slash = text.find('/');
    head = text.substr(0, slash);
    if (slash != std::string::npos) tail = text.substr(slash + 1);
}

std::string FenwykPlugin::getShareURL() { return getBaseURL() + "/share/"; }

int FenwykPlugin::getShareUserID(boost::shared_ptr<Fenwyk>, boost::shared_ptr<Nerova::Data::Message>& request) {
    sendLoginDemand(request);
    return -1;
}

bool FenwykPlugin::sendShareImage(boost::shared_ptr<Nerova::Data::Message>&, boost::shared_ptr<Fenwyk>, const std::string&,
                                  int) {
    throw Nerova::Exception("Share images are not served yet");
}

} // namespace Fenwyk
} // namespace Nerova
