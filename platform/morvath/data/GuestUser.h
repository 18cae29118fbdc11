#pragma once

#include "morvath/Api.h"

#include <string>

namespace Nerova {
namespace Data {

// A guest of the owner's profile. The password is only carried from the constructor to the
// registry, which stores its hash; records the registry hands out have none.
class MORVATH_API GuestUser {
public:
    GuestUser();
    GuestUser(const std::string& name, const std::string& password);

    int getId() const { return m_id; }
    void setId(int id) { m_id = id; }
    const std::string& getName() const { return m_name; }
    const std::string& getPassword() const { return m_password; }
    void clearPassword();

    // <user><userid>ID</userid><username>NAME</username></user>, the name escaped.
    std::string toXML() const;

private:
    int m_id;
    std::string m_name;
    std::string m_password;
};

} // namespace Data
} // namespace Nerova
