#pragma once

#include "morvath/Api.h"

#include <string>

namespace Nerova {
namespace Misc {

// Salted, stretched password hashes (PBKDF2 with HMAC-SHA-256), stored as
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>". Passwords themselves are never kept.
class MORVATH_API PasswordHash {
public:
    // The one cost of every hash, the owner's, the guests' and the decoy's alike, so that the
    // time a wrong password takes tells nothing about whose name it was tried with.
    static const unsigned ITERATIONS = 100000;

    static std::string hash(const std::string& password);
    // Compares in constant time; false for a stored text that is not a hash of this kind.
    static bool verify(const std::string& password, const std::string& stored);
    // HMAC-SHA-256 of text under secret, in hex: a key that reveals nothing of the text.
    static std::string keyedDigest(const std::string& secret, const std::string& text);
    static std::string randomBytes(std::size_t count);
};

} // namespace Misc
} // namespace Nerova
