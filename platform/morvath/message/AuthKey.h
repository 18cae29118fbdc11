#pragma once

#include <string>

namespace Nerova {
namespace Data {

// Who sent a message, as the core established it. Compared as signed ints.
struct AuthKey {
    // Two enum types so that overloads taking a source or a role level resolve apart.
    enum AuthSource { SOURCE_NONE = 0, SOURCE_ACCEPTED = 70, SOURCE_LISTENER = 100 };
    enum AuthRole { ROLE_ANONYMOUS = 0, ROLE_GUEST = 30, ROLE_OWNER = 100 };
    // A request made on the server machine itself.
    static constexpr int LOCATION_SERVER = 100;

    int m_authSource = SOURCE_NONE;
    int m_authRole = ROLE_ANONYMOUS;
    int m_authLocation = 0;
    std::string m_authUserName;
    // How many seconds logins from the sender's machine stay refused after repeated wrong
    // passwords; 0 when they are not.
    long m_loginPausedSeconds = 0;
};

} // namespace Data
} // namespace Nerova
