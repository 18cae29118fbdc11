/*
 * Passes guest records and lookups on to the shared registry; the object has no state of its own.
 */
#include "morvath/data/GuestUserManager.h"

#include "morvath/data/GuestRegistry.h"

namespace Nerova {
namespace Data {

GuestUserManager::GuestUserManager() = default;
GuestUserManager::~GuestUserManager() = default;

int GuestUserManager::getGuestUserId(const std::string& name) { return Misc::guestRegistry().idOf(name); }

bool GuestUserManager::guestUserAdd(GuestUser& guest) {
    const int id = Misc::guestRegistry().add(guest.getName(), guest.getPassword());
    // Done before the result is checked, so a failed add clears the password too and a retry must
    // supply it again.
    guest.clearPassword();
    if (id < 1) return false;
    guest.setId(id);
    return true;
}

// A null pointer gives false without reaching the registry.
bool GuestUserManager::guestUserAdd(const boost::shared_ptr<GuestUser>& guest) { return guest && guestUserAdd(*guest); }

boost::shared_ptr<GuestUser> GuestUserManager::guestUserGet(int id) { return Misc::guestRegistry().get(id); }

} // namespace Data
} // namespace Nerova
