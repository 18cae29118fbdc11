#pragma once

#include "morvath/Api.h"

#include <string>

namespace Nerova {
namespace Misc {

// Salted, stretched password hashes (PBKDF2 with HMAC-SHA-256), stored as
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>". Passwords themselves are never kept.
class MORVATH_API PasswordHash {
public:
    static std::string hash(const std::string& password);
    // Compares in constant time; false for a stored text that is not a hash of this kind.
    static bool verify(const std::string& password, const std::string& stored);
};

} // namespace Misc
} // namespace Nerova
