/*
 * Turns a login of the form name:password into a role: 100 for the owner, 30 for a guest, and an
 * untouched Identity when it is refused. A login passes the lock test for owner attempts, then a
 * short-lived cache, and only then the slow PBKDF2 comparison or the guest lookup. Successes are
 * cached and failures are not. The cache is guarded by m_mutex, while the guest lookup is shared
 * by the whole process behind a mutex of its own.
 */
#include "morvath/CredentialChecker.h"

#include "morvath/ProfileManager.h"
#include "morvath/ServerSettings.h"

#include <Poco/DigestEngine.h>
#include <Poco/HMACEngine.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>
#include <Poco/PBKDF2Engine.h>
#include <Poco/RandomStream.h>
#include <Poco/SHA2Engine.h>
#include <Poco/StringTokenizer.h>

#include <iterator>
#include <vector>

namespace Nerova {
namespace System {

namespace {

// Poco's SHA-2 engine lacks the block and digest sizes that its HMAC template asks for.
class SHA256Engine : public Poco::SHA2Engine {
public:
    // HMAC fits its key to the 64-byte block, so another size here would change every derived hash
    // and stored passwords would stop matching.
    enum { BLOCK_SIZE = 64, DIGEST_SIZE = 32 };
    SHA256Engine() : Poco::SHA2Engine(SHA_256) {}
};

using PasswordEngine = Poco::PBKDF2Engine<Poco::HMACEngine<SHA256Engine>>;

const char* const SCHEME = "pbkdf2-sha256";
// Used for new hashes only: verify reads the count from the stored text, so changing this leaves
// existing passwords valid.
const unsigned ITERATIONS = 100000;
const int FAILED_LOGINS = 5;
const int FAILED_LOGIN_WINDOW_S = 60;
const int FAILED_LOGIN_LOCK_S = 600;
// Poco timestamps count microseconds, so this is 60,000,000, one minute.
const Poco::Timestamp::TimeDiff CACHE_LIFE = 60 * Poco::Timestamp::resolution();
const std::size_t CACHE_ENTRIES = 256;

Poco::Logger& logger() { return Poco::Logger::get("Credentials"); }

std::string randomBytes(std::size_t count) {
    Poco::RandomInputStream random;
    std::string bytes(count, '\0');
    random.read(&bytes[0], static_cast<std::streamsize>(count));
    return bytes;
}

std::string toHex(const std::string& bytes) { return Poco::DigestEngine::digestToHex(Poco::DigestEngine::Digest(bytes.begin(), bytes.end())); }

Poco::DigestEngine::Digest derive(const std::string& password, const std::string& salt, unsigned iterations) {
    PasswordEngine engine(salt, iterations, SHA256Engine::DIGEST_SIZE);
    engine.update(password);
    return engine.digest();
}

// stored: scheme$iterations$salt$hash, the last two in hex.
bool verify(const std::string& password, const std::string& stored) {
    Poco::StringTokenizer parts(stored, "$");
    unsigned iterations = 0;
    // A stored value made here has 32 hex digits of salt and 64 of hash as its last two parts.
    if (parts.count() != 4 || parts[0] != SCHEME || !Poco::NumberParser::tryParseUnsigned(parts[1], iterations) || iterations == 0)
        return false;
    try {
        // Malformed hex throws, and the catch turns that into a mismatch, so a damaged setting
        // refuses the login.
        Poco::DigestEngine::Digest salt = Poco::DigestEngine::digestFromHex(parts[2]);
        Poco::DigestEngine::Digest expected = Poco::DigestEngine::digestFromHex(parts[3]);
        Poco::DigestEngine::Digest actual = derive(password, std::string(salt.begin(), salt.end()), iterations);
        return Poco::DigestEngine::constantTimeEquals(actual, expected);
    } catch (Poco::Exception&) {
        return false;
    }
}

Poco::FastMutex& lookupMutex() {
    static Poco::FastMutex mutex;
    return mutex;
}

CredentialChecker::GuestLookup& guestLookup() {
    static CredentialChecker::GuestLookup lookup;
    return lookup;
}

int findGuest(const std::string& name, const std::string& password) {
    CredentialChecker::GuestLookup lookup;
    {
        // Copied under the lock but called outside it, so a slow lookup holds up no other login.
        Poco::FastMutex::ScopedLock lock(lookupMutex());
        lookup = guestLookup();
    }
    return lookup ? lookup(name, password) : 0;
}

} // namespace

CredentialChecker::CredentialChecker()
    : m_attempts(FAILED_LOGINS, FAILED_LOGIN_WINDOW_S, FAILED_LOGIN_LOCK_S), m_cacheSecret(randomBytes(32)) {}

bool CredentialChecker::setOwnerPassword(const std::string& password) {
    if (password.empty()) return false;
    // A fresh salt makes the stored text differ even for the same password, which also outdates
    // cached owner logins.
    const std::string salt = randomBytes(16);
    const std::string stored = std::string(SCHEME) + "$" + Poco::NumberFormatter::format(ITERATIONS) + "$" + toHex(salt) + "$" +
                               Poco::DigestEngine::digestToHex(derive(password, salt, ITERATIONS));
    return API::ProfileManager::setSetting(ServerSettings::OWNER_PASSWORD, stored);
}

bool CredentialChecker::hasOwnerPassword() { return !API::ProfileManager::getSetting(ServerSettings::OWNER_PASSWORD, "").empty(); }

// A login already under way may still call the previous lookup after this returns, so what that
// one refers to must outlive such calls.
void CredentialChecker::setGuestLookup(GuestLookup lookup) {
    Poco::FastMutex::ScopedLock lock(lookupMutex());
    guestLookup() = std::move(lookup);
}

std::string CredentialChecker::cacheKey(const std::string& credInfo) const {
    // Keyed, so that the cache holds nothing a password could be recovered from offline.
    Poco::HMACEngine<SHA256Engine> hmac(m_cacheSecret);
    hmac.update(credInfo);
    return Poco::DigestEngine::digestToHex(hmac.digest());
}

bool CredentialChecker::cached(const std::string& key, Identity& identity) {
    const std::string stored = API::ProfileManager::getSetting(ServerSettings::OWNER_PASSWORD, "");
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = m_cache.find(key);
    if (it == m_cache.end()) return false;
    // Owner entries hold the stored hash they were verified against, so a password change ends
    // them at once. Guest entries hold an empty text, hence the role test.
    if (it->second.expires <= Poco::Timestamp() || (it->second.identity.role >= 100 && it->second.stored != stored)) {
        m_cache.erase(it);
        return false;
    }
    identity = it->second.identity;
    return true;
}

void CredentialChecker::remember(const std::string& key, const Identity& identity, const std::string& stored) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const Poco::Timestamp now;
    if (m_cache.size() >= CACHE_ENTRIES) {
        // Expired entries go first. If 256 are still live the whole cache is dropped, which only
        // costs those logins a new check.
        for (auto it = m_cache.begin(); it != m_cache.end();) it = it->second.expires <= now ? m_cache.erase(it) : std::next(it);
        if (m_cache.size() >= CACHE_ENTRIES) m_cache.clear();
    }
    m_cache[key] = Cached{identity, now + CACHE_LIFE, stored};
}

CredentialChecker::Identity CredentialChecker::check(const std::string& credInfo, const std::string& peer) {
    Identity identity;
    const std::string::size_type colon = credInfo.find(':');
    // The first colon splits, so "ann:a:b" is ann with password "a:b"; an empty name or password
    // is refused.
    if (colon == std::string::npos || colon == 0 || colon + 1 == credInfo.size()) return identity;
    const std::string name = credInfo.substr(0, colon);
    const std::string password = credInfo.substr(colon + 1);
    const bool ownerName = name == ServerSettings::ownerName();

    // Comes before the cache, so a locked peer is refused even with a login that is cached.
    if (ownerName && m_attempts.isLocked(peer)) {
        logger().warning("Owner login from " + peer + " refused: too many failed attempts");
        return identity;
    }
    const std::string key = cacheKey(credInfo);
    if (cached(key, identity)) return identity;

    if (ownerName) {
        // The same text is verified and remembered; if the setting changes in between, cached sees
        // the difference and discards the entry.
        const std::string stored = API::ProfileManager::getSetting(ServerSettings::OWNER_PASSWORD, "");
        if (stored.empty()) {
            logger().error("Owner login refused: no owner password is set (run \"morvathd set-password\")");
            return identity;
        }
        if (verify(password, stored)) {
            m_attempts.clear(peer);
            identity.role = 100;
            identity.userName = name;
            remember(key, identity, stored);
            return identity;
        }
        m_attempts.addAttempt(peer);
        logger().warning("Failed owner login from " + peer);
        if (m_attempts.isLocked(peer)) logger().error("Owner logins from " + peer + " locked after repeated failures");
        return identity;
    }

    // The owner's name never gets here, so a guest cannot use it.
    if (findGuest(name, password) > 0) {
        identity.role = 30;
        identity.userName = name;
        remember(key, identity, "");
    }
    return identity;
}

} // namespace System
} // namespace Nerova
