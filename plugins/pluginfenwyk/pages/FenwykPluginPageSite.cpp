// What every share page shows of the plug-in and its product.
#include "pluginfenwyk/FenwykPlugin.h"

#include "morvath/runtime/CustomizationManager.h"
#include "morvath/util/ProfileManager.h"

namespace Nerova {
namespace Fenwyk {

PageFrame::Site FenwykPlugin::pageSite() {
    PageFrame::Site site;
    site.baseURL = getBaseURL();
    site.shareURL = getShareURL();
    site.productName = getProductName();
    site.productWebsite = getProductWebsite();
    // Written once by startup, before any page is asked for.
    site.css = m_css;
    site.sharer = Nerova::API::ProfileManager::getPeerID().m_name;
    site.customLogo = Nerova::CustomizationManager()->getCustomizationValue("FenwykLogo").has_value();
    return site;
}

} // namespace Fenwyk
} // namespace Nerova
