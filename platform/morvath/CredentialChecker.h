#pragma once

#include "morvath/Api.h"
#include "morvath/AttemptsTracker.h"

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include <map>
#include <string>

namespace Nerova {
namespace System {

// Decides who sent a pair of Basic credentials: the owner (role 100), whose password is kept
// as a salted hash in the profile, a guest (role 30), or nobody (role 0). Verified pairs are
// remembered for a short while so that the hash does not run on every request. Failed owner
// logins count per peer address; guests come from the core's guest registry; a locked peer gets role 0 even with the right password.
class MORVATH_API CredentialChecker {
public:
    struct Identity {
        int role = 0;
        std::string userName;
    };

    CredentialChecker();

    CredentialChecker(const CredentialChecker&) = delete;
    CredentialChecker& operator=(const CredentialChecker&) = delete;

    // credInfo is "name:password".
    Identity check(const std::string& credInfo, const std::string& peer);

    // Stores a new salted hash; false for an empty password or a profile that cannot be written.
    static bool setOwnerPassword(const std::string& password);
    static bool hasOwnerPassword();

    Util::AttemptsTracker& attempts() { return m_attempts; }

private:
    struct Cached {
        Identity identity;
        Poco::Timestamp expires;
        // The stored hash the owner was verified against: a new password voids the entry.
        std::string stored;
    };

    std::string cacheKey(const std::string& credInfo) const;
    bool cached(const std::string& key, Identity& identity);
    void remember(const std::string& key, const Identity& identity, const std::string& stored);

    Util::AttemptsTracker m_attempts;
    Poco::FastMutex m_mutex;
    std::string m_cacheSecret;
    std::map<std::string, Cached> m_cache;
};

} // namespace System
} // namespace Nerova
