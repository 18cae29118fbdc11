#pragma once

#include "morvath/Api.h"
#include "morvath/data/GuestUser.h"
#include "morvath/data/ProfileDatabase.h"

#include <Poco/Mutex.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>
#include <vector>

namespace Nerova {
namespace Misc {

// The guests of the profile, in "guests.db" under the profile root. Only salted password
// hashes are stored. Ids are never reused, so rows that still name a removed guest's id
// never pass to a new guest. Safe from several threads.
class MORVATH_API GuestRegistry {
public:
    GuestRegistry();

    // The new guest's id; -1 for an empty name or password, a name already taken, or a failure.
    int add(const std::string& name, const std::string& password);
    // -1 when there is no such guest.
    int idOf(const std::string& name);
    // The guest's id when the password is the guest's; -1 otherwise.
    int verify(const std::string& name, const std::string& password);
    boost::shared_ptr<Data::GuestUser> get(int id);
    std::vector<boost::shared_ptr<Data::GuestUser>> all();
    bool remove(int id);
    bool setPassword(int id, const std::string& password);
    // Grows with every change in this process, so that remembered logins can tell they are stale.
    unsigned long changeCount() const { return m_changes.load(); }

private:
    Poco::FastMutex m_mutex;
    ProfileDatabase m_file;
    std::atomic<unsigned long> m_changes{0};
};

// The core's one guest registry, behind both guest manager faces.
MORVATH_API GuestRegistry& guestRegistry();

} // namespace Misc
} // namespace Nerova
