#pragma once

#include "morvath/Api.h"
#include "morvath/data/GuestUser.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace Data {

// The plug-ins' handle on the core's guest registry.
class MORVATH_API GuestUserManager {
public:
    GuestUserManager();
    ~GuestUserManager();

    // Less than 1 when there is no such guest.
    int getGuestUserId(const std::string& name);
    // Adds the guest and leaves its new id in the record (the record's password is cleared);
    // false when the guest cannot be added.
    bool guestUserAdd(GuestUser& guest);
    bool guestUserAdd(const boost::shared_ptr<GuestUser>& guest);
    // Empty when the id names no guest.
    boost::shared_ptr<GuestUser> guestUserGet(int id);
};

} // namespace Data
} // namespace Nerova
