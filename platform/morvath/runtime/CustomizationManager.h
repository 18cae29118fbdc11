#pragma once

#include "morvath/Api.h"

#include <Poco/Mutex.h>

#include <map>
#include <optional>
#include <string>

namespace Nerova {
namespace Misc {

// Branding values of a deployment ("PRODUCT_NAME", ...). A value may be absent or empty.
class MORVATH_API CustomizationManager {
public:
    std::optional<std::string> getCustomizationValue(const std::string& name) const;
    void setCustomizationValue(const std::string& name, const std::string& value);
    void removeCustomizationValue(const std::string& name);

private:
    mutable Poco::FastMutex m_mutex;
    std::map<std::string, std::string> m_values;
};

} // namespace Misc

MORVATH_API Misc::CustomizationManager* CustomizationManager();

} // namespace Nerova
