#pragma once

#include "morvath/Api.h"
#include "morvath/util/AttemptsTracker.h"

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include <map>
#include <string>

namespace Nerova {
namespace System {

// Decides who sent a pair of Basic credentials: the owner (role 100), whose password is kept
// as a salted hash in the profile, a guest (role 30), or nobody (role 0). Verified pairs are
// remembered for a short while so that the hash does not run on every request. Guests come
// from the core's guest registry. Failed logins, the owner's and guests', count per peer
// (all loopback addresses as one, an IPv6 peer by its /64); a locked peer gets role 0 even
// with the right password.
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

    // Whether logins from the peer are locked after repeated failures.
    bool isLocked(const std::string& peer) const;
    // How many seconds the peer's lock still lasts; 0 when it is not locked.
    long secondsLocked(const std::string& peer) const;
    // Whether the pair was verified a short while ago and still gives a login; nothing is
    // verified or counted.
    bool remembers(const std::string& credInfo);

    Util::AttemptsTracker& attempts() { return m_attempts; }

private:
    struct Cached {
        Identity identity;
        Poco::Timestamp expires;
        // The stored hash the owner was verified against: a new password voids the entry.
        std::string stored;
    };

    static const std::size_t PEER_STRIPES = 64;

    std::string cacheKey(const std::string& credInfo) const;
    static std::string verifiedAgainst(int role);
    Poco::FastMutex& peerMutex(const std::string& peer);
    bool cached(const std::string& key, Identity& identity);
    void remember(const std::string& key, const Identity& identity, const std::string& stored);

    Util::AttemptsTracker m_attempts;
    Poco::FastMutex m_mutex;
    std::string m_cacheSecret;
    std::map<std::string, Cached> m_cache;
    Poco::FastMutex m_peerMutexes[PEER_STRIPES];
};

} // namespace System
} // namespace Nerova
