/*
 * Turns a password into a text that describes itself, and later checks a password against such a
 * text. hash draws a fresh salt, so the same password gives a different text each time; verify can
 * repeat the work only because salt and iteration count travel in the text. Both go through
 * derive, which keeps the two sides alike.
 */
#include "morvath/data/PasswordHash.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/HMACEngine.h>
#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>
#include <Poco/PBKDF2Engine.h>
#include <Poco/RandomStream.h>
#include <Poco/SHA2Engine.h>
#include <Poco/StringTokenizer.h>

namespace Nerova {
namespace Misc {

namespace {

// HMACEngine needs the block and digest sizes as constants of the engine.
class SHA256Engine : public Poco::SHA2Engine {
public:
    enum { BLOCK_SIZE = 64, DIGEST_SIZE = 32 };
    SHA256Engine() : Poco::SHA2Engine(SHA_256) {}
};

const char* const SCHEME = "pbkdf2-sha256";

Poco::DigestEngine::Digest derive(const std::string& password, const std::string& salt, unsigned iterations) {
    Poco::PBKDF2Engine<Poco::HMACEngine<SHA256Engine>> engine(salt, iterations, SHA256Engine::DIGEST_SIZE);
    engine.update(password);
    return engine.digest();
}

} // namespace

std::string PasswordHash::randomBytes(std::size_t count) {
    Poco::RandomInputStream random;
    std::string bytes(count, '\0');
    random.read(&bytes[0], static_cast<std::streamsize>(count));
    return bytes;
}

std::string PasswordHash::hash(const std::string& password) {
    // In the stored text the 16 salt bytes take 32 hex digits and the 32 derived bytes take 64.
    const std::string salt = randomBytes(16);
    return std::string(SCHEME) + "$" + Poco::NumberFormatter::format(ITERATIONS) + "$" +
           Poco::DigestEngine::digestToHex(Poco::DigestEngine::Digest(salt.begin(), salt.end())) + "$" +
           Poco::DigestEngine::digestToHex(derive(password, salt, ITERATIONS));
}

bool PasswordHash::verify(const std::string& password, const std::string& stored) {
    // Empty fields count as parts here: one more "$" at the end of a good text makes five, and it
    // is refused.
    Poco::StringTokenizer parts(stored, "$");
    unsigned iterations = 0;
    if (parts.count() != 4 || parts[0] != SCHEME || !Poco::NumberParser::tryParseUnsigned(parts[1], iterations) ||
        iterations == 0)
        return false;
    // digestFromHex throws on an odd number of digits or a character that is not hex, which counts
    // as no match.
    try {
        Poco::DigestEngine::Digest salt = Poco::DigestEngine::digestFromHex(parts[2]);
        Poco::DigestEngine::Digest expected = Poco::DigestEngine::digestFromHex(parts[3]);
        // The count comes from the text, not from ITERATIONS, so hashes stored with another count
        // still verify.
        Poco::DigestEngine::Digest actual = derive(password, std::string(salt.begin(), salt.end()), iterations);
        return Poco::DigestEngine::constantTimeEquals(actual, expected);
    } catch (Poco::Exception&) {
        return false;
    }
}

std::string PasswordHash::keyedDigest(const std::string& secret, const std::string& text) {
    Poco::HMACEngine<SHA256Engine> hmac(secret);
    hmac.update(text);
    return Poco::DigestEngine::digestToHex(hmac.digest());
}

} // namespace Misc
} // namespace Nerova
