/*
 * Static entry points to the shared guest registry; no state is kept here, and each call goes
 * straight to the one registry object, which does its own locking and reports failure through its
 * return value.
 */
#include "morvath/data/ApiGuestUserManager.h"

#include "morvath/data/GuestRegistry.h"

namespace Nerova {
namespace API {

int GuestUserManager::getGuestUserID(const std::string& name) { return Misc::guestRegistry().idOf(name); }

// Checks the password as well, unlike the overload above, which only looks the name up.
int GuestUserManager::getGuestUserID(const std::string& name, const std::string& password) {
    return Misc::guestRegistry().verify(name, password);
}

boost::shared_ptr<Data::GuestUser> GuestUserManager::guestUserGet(int id) { return Misc::guestRegistry().get(id); }

void GuestUserManager::guestUserCollectionGet(std::vector<boost::shared_ptr<Data::GuestUser>>& list) {
    std::vector<boost::shared_ptr<Data::GuestUser>> guests = Misc::guestRegistry().all();
    // Guests are appended, so whatever the caller's list already holds stays in front.
    list.insert(list.end(), guests.begin(), guests.end());
}

int GuestUserManager::guestUserAdd(const std::string& name, const std::string& password) {
    return Misc::guestRegistry().add(name, password);
}

bool GuestUserManager::guestUserDelete(int id) { return Misc::guestRegistry().remove(id); }

bool GuestUserManager::guestUserSetPassword(int id, const std::string& password) {
    return Misc::guestRegistry().setPassword(id, password);
}

} // namespace API
} // namespace Nerova
