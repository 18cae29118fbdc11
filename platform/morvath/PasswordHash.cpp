/*
 * Turns a password into a self-describing text and checks a password against such a text. Hashing
 * and checking share one derivation, and the check takes the iteration count and salt from the
 * stored text, so it needs nothing else.
 */
#include "morvath/PasswordHash.h"

#include <Poco/DigestEngine.h>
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

// Used for new hashes only; verify reads the count from the stored text, so changing this leaves
// older hashes valid.
const unsigned kIterations = 20000;

// The 32 derived bytes come back as 64 hex digits.
std::string derive(const std::string& password, const std::string& salt, unsigned iterations) {
    Poco::PBKDF2Engine<Poco::HMACEngine<SHA256Engine>> engine(salt, iterations, 32);
    engine.update(password);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

} // namespace

std::string PasswordHash::hash(const std::string& password) {
    Poco::RandomInputStream random;
    Poco::DigestEngine::Digest salt(16);
    for (auto& byte : salt) byte = static_cast<unsigned char>(random.get());
    const std::string saltHex = Poco::DigestEngine::digestToHex(salt);
    // The salt enters the derivation as its 32 hex characters, not as the 16 raw bytes; verify
    // passes the same text, and the two must stay alike.
    return "pbkdf2-sha256$" + Poco::NumberFormatter::format(kIterations) + "$" + saltHex + "$" +
           derive(password, saltHex, kIterations);
}

bool PasswordHash::verify(const std::string& password, const std::string& stored) {
    Poco::StringTokenizer parts(stored, "$");
    unsigned iterations = 0;
    if (parts.count() != 4 || parts[0] != "pbkdf2-sha256" || !Poco::NumberParser::tryParseUnsigned(parts[1], iterations) ||
        iterations == 0)
        return false;
    const std::string actual = derive(password, parts[2], iterations);
    const std::string& expected = parts[3];
    if (actual.size() != expected.size()) return false;
    // Differences are gathered over the whole length instead of returning at the first one, so the
    // time does not show how many characters matched.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) diff |= static_cast<unsigned char>(actual[i] ^ expected[i]);
    return diff == 0;
}

} // namespace Misc
} // namespace Nerova
