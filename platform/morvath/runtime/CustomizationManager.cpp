/*
 * Keeps branding values in one process-wide map behind a mutex, so that threads can read and
 * change them through the shared instance.
 */
#include "morvath/runtime/CustomizationManager.h"

namespace Nerova {
namespace Misc {

// Hands out a copy made under the lock; nullopt means not set or removed, which differs from a
// value set to "".
std::optional<std::string> CustomizationManager::getCustomizationValue(const std::string& name) const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = m_values.find(name);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

void CustomizationManager::setCustomizationValue(const std::string& name, const std::string& value) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_values[name] = value;
}

void CustomizationManager::removeCustomizationValue(const std::string& name) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_values.erase(name);
}

} // namespace Misc

Misc::CustomizationManager* CustomizationManager() {
    static Misc::CustomizationManager manager;
    return &manager;
}

} // namespace Nerova
