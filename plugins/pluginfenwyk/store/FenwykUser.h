#pragma once

#include <string>

namespace Nerova {
namespace Fenwyk {

// A guest of the old USER table that earlier versions of the plug-in kept, read once to move
// the guest into the core's registry.
class FenwykUser {
public:
    FenwykUser();
    FenwykUser(int userId, const std::string& userName, const std::string& userPassword);
    FenwykUser(const std::string& userName, const std::string& userPassword);
    virtual ~FenwykUser();

    // <user><userid>..</userid><username>..</username></user>; never the password.
    std::string toXML() const;

    int userId;
    std::string userName;
    std::string userPassword;
};

} // namespace Fenwyk
} // namespace Nerova
