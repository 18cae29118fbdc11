/*
 * Turns a "name:password" pair into a role, running the costly check as seldom as it can. check
 * first asks the attempts tracker, then the cache, and only then verifies against the owner's hash
 * or the guest registry, one at a time per peer. A success is remembered with the state it was
 * verified against, so a later change voids it; a failure goes to the tracker. m_mutex guards the
 * cache briefly and is not held during a verification.
 */
#include "morvath/http/CredentialChecker.h"

#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/data/GuestRegistry.h"
#include "morvath/data/PasswordHash.h"
#include "morvath/util/NetUtil.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/ServerSettings.h"

#include <Poco/Logger.h>

#include <functional>
#include <iterator>
#include <vector>

namespace Nerova {
namespace System {

namespace {

const int FAILED_LOGINS = 5;
const int FAILED_LOGIN_WINDOW_S = 60;
const int FAILED_LOGIN_LOCK_S = 600;
// Poco counts in microseconds, so this is 60 * 1000000, one minute.
const Poco::Timestamp::TimeDiff CACHE_LIFE = 60 * Poco::Timestamp::resolution();
const std::size_t CACHE_ENTRIES = 256;

Poco::Logger& logger() { return Poco::Logger::get("Credentials"); }

} // namespace

// The secret is random for each checker, so cache keys mean nothing to another one.
CredentialChecker::CredentialChecker()
    : m_attempts(FAILED_LOGINS, FAILED_LOGIN_WINDOW_S, FAILED_LOGIN_LOCK_S), m_cacheSecret(Misc::PasswordHash::randomBytes(32)) {}

bool CredentialChecker::setOwnerPassword(const std::string& password) {
    if (password.empty()) return false;
    const std::string stored = Misc::PasswordHash::hash(password);
    return API::ProfileManager::setSetting(ServerSettings::OWNER_PASSWORD, stored);
}

bool CredentialChecker::hasOwnerPassword() { return !API::ProfileManager::getSetting(ServerSettings::OWNER_PASSWORD, "").empty(); }

std::string CredentialChecker::cacheKey(const std::string& credInfo) const {
    // Keyed, so that the cache holds nothing a password could be recovered from offline.
    return Misc::PasswordHash::keyedDigest(m_cacheSecret, credInfo);
}

// What a remembered login was verified against: the owner's stored hash, or the state of the
// guest registry. When it changed, the login is verified again.
std::string CredentialChecker::verifiedAgainst(int role) {
    // The role picks the source: 100 for the owner, anything lower for guests. Any change of the
    // registry therefore voids every remembered guest.
    if (role >= 100) return API::ProfileManager::getSetting(ServerSettings::OWNER_PASSWORD, "");
    return std::to_string(Misc::guestRegistry().changeCount());
}

bool CredentialChecker::cached(const std::string& key, Identity& identity) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = m_cache.find(key);
    if (it == m_cache.end()) return false;
    // An entry that is too old or whose source has changed is dropped on sight, and the caller
    // goes on to verify. identity is left untouched then.
    if (it->second.expires <= Poco::Timestamp() || it->second.stored != verifiedAgainst(it->second.identity.role)) {
        m_cache.erase(it);
        return false;
    }
    identity = it->second.identity;
    return true;
}

void CredentialChecker::remember(const std::string& key, const Identity& identity, const std::string& stored) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const Poco::Timestamp now;
    // At 256 entries the expired ones go first; if none had expired, the whole cache is emptied.
    // That costs only new verifications and keeps the map bounded.
    if (m_cache.size() >= CACHE_ENTRIES) {
        for (auto it = m_cache.begin(); it != m_cache.end();) it = it->second.expires <= now ? m_cache.erase(it) : std::next(it);
        if (m_cache.size() >= CACHE_ENTRIES) m_cache.clear();
    }
    m_cache[key] = Cached{identity, now + CACHE_LIFE, stored};
}

bool CredentialChecker::isLocked(const std::string& peer) const { return m_attempts.isLocked(Util::loginPeerKey(peer)); }

long CredentialChecker::secondsLocked(const std::string& peer) const { return m_attempts.secondsLocked(Util::loginPeerKey(peer)); }

bool CredentialChecker::remembers(const std::string& credInfo) {
    Identity identity;
    return cached(cacheKey(credInfo), identity) && identity.role > 0;
}

// A fixed set of 64 mutexes shared by hash, so it does not grow with the number of peers. Two
// peers on the same one merely wait for each other.
Poco::FastMutex& CredentialChecker::peerMutex(const std::string& peer) {
    return m_peerMutexes[std::hash<std::string>()(peer) % PEER_STRIPES];
}

CredentialChecker::Identity CredentialChecker::check(const std::string& credInfo, const std::string& peer) {
    Identity identity;
    const std::string::size_type colon = credInfo.find(':');
    // Split at the first colon: "ann:a:b" is the name "ann" with the password "a:b". A pair
    // without a colon, or with an empty name or password, gets role 0 and is not counted as a
    // failure.
    if (colon == std::string::npos || colon == 0 || colon + 1 == credInfo.size()) return identity;
    const std::string name = credInfo.substr(0, colon);
    const std::string password = credInfo.substr(colon + 1);
    const std::string key = cacheKey(credInfo);
    // A password changed by another process (the set-password command) counts from now on.
    API::ProfileManager::refreshSettings();
    // Failures count per machine, not per address it can pick.
    const std::string peerKey = Util::loginPeerKey(peer);

    auto locked = [&] {
        if (!m_attempts.isLocked(peerKey)) return false;
        logger().warning("Login from " + peer + " refused: too many failed attempts");
        return true;
    };
    // The lock is asked before the cache, so a locked peer is refused even with a remembered pair.
    if (locked()) return identity;
    if (cached(key, identity)) return identity;
    // One password check at a time per peer: every failure is counted before the next guess
    // from there is tried, and requests sent together with the same credentials find the
    // first one's result remembered.
    Poco::FastMutex::ScopedLock serial(peerMutex(peerKey));
    // Both are asked again, because another request of this peer may have failed or succeeded
    // while this one waited for the mutex.
    if (locked()) return identity;
    if (cached(key, identity)) return identity;

    // The owner's name goes to this branch alone; a guest of the same name is not looked up.
    if (name == ServerSettings::ownerName()) {
        // Read before the verification: if the password changes meanwhile, the entry carries the
        // old hash and the next look drops it.
        const std::string stored = verifiedAgainst(100);
        if (stored.empty()) {
            logger().error("Owner login refused: no owner password is set (run \"morvathd set-password\")");
            return identity;
        }
        if (Misc::PasswordHash::verify(password, stored)) {
            // Only an owner login clears the count. Failures still add up when a guest login from
            // the same peer succeeds between them.
            m_attempts.clear(peerKey);
            identity.role = 100;
            identity.userName = name;
            remember(key, identity, stored);
            return identity;
        }
        logger().warning("Failed owner login from " + peer);
    } else {
        // Taken before the lookup for the same reason as the owner's hash: a registry change
        // during it voids the entry.
        const std::string registryState = verifiedAgainst(30);
        if (API::GuestUserManager::getGuestUserID(name, password) > 0) {
            identity.role = 30;
            identity.userName = name;
            remember(key, identity, registryState);
            return identity;
        }
        logger().warning("Failed guest login from " + peer);
    }
    // Reached only by a wrong password or an unknown guest, as each success has returned above.
    // Still under the peer's mutex, so the next attempt sees this one counted.
    m_attempts.addAttempt(peerKey);
    if (m_attempts.isLocked(peerKey)) logger().error("Logins from " + peer + " locked after repeated failures");
    return identity;
}

} // namespace System
} // namespace Nerova
