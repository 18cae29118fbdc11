#pragma once

#include "morvath/Api.h"
#include "morvath/data/GuestUser.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace Nerova {
namespace API {

// The core's guest registry, as the plug-ins and the HTTP front ask it.
class MORVATH_API GuestUserManager {
public:
    // -1 when there is no such guest.
    static int getGuestUserID(const std::string& name);
    // The guest's id when the password is right; less than 1 otherwise.
    static int getGuestUserID(const std::string& name, const std::string& password);
    static boost::shared_ptr<Data::GuestUser> guestUserGet(int id);
    // Every guest, in id order.
    static void guestUserCollectionGet(std::vector<boost::shared_ptr<Data::GuestUser>>& list);
    // The new guest's id, or -1.
    static int guestUserAdd(const std::string& name, const std::string& password);
    static bool guestUserDelete(int id);
    static bool guestUserSetPassword(int id, const std::string& password);
};

} // namespace API
} // namespace Nerova
