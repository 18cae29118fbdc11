#pragma once

#include "morvath/runtime/CustomizationManager.h"

#include <optional>
#include <string>

namespace Nerova {
namespace Common {

// The product's name: the customisation's "PRODUCT_NAME", else "Nerova".
inline std::string productName() {
    const std::optional<std::string> name = Nerova::CustomizationManager()->getCustomizationValue("PRODUCT_NAME");
    return name ? *name : std::string("Nerova");
}

// The realm in which guests are asked for their login. A browser offers a login it gave in a
// realm to every page of the server that asks in the same one: each plug-in that asks a guest
// names this realm, so that one login serves them all.
inline std::string guestLoginRealm() { return productName() + " Fenwyk"; }

// What a login demand says instead when logins from the caller's machine are paused.
inline std::string loginPausedText(long seconds) {
    const long minutes = (seconds + 59) / 60;
    return "Too many wrong passwords: logins from this machine are paused for " + std::to_string(minutes) +
           (minutes == 1 ? " minute." : " minutes.");
}

} // namespace Common
} // namespace Nerova
