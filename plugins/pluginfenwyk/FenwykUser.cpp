/*
 * Holds a user's id, name and password and writes the id and name as XML, leaving the password out
 * of that text.
 */
#include "pluginfenwyk/FenwykUser.h"

#include <Poco/NumberFormatter.h>

#include <tinyxml.h>

namespace Nerova {
namespace Fenwyk {

FenwykUser::FenwykUser() : userId(0) {}

FenwykUser::FenwykUser(int userId, const std::string& userName, const std::string& userPassword)
    : userId(userId), userName(userName), userPassword(userPassword) {}

FenwykUser::FenwykUser(const std::string& userName, const std::string& userPassword)
    : userId(0), userName(userName), userPassword(userPassword) {}

FenwykUser::~FenwykUser() = default;

std::string FenwykUser::toXML() const {
    std::string name;
    // Escapes markup characters, so a name such as a&b becomes a&amp;b and the element stays well
    // formed.
    TiXmlBase::EncodeString(userName, &name);
    return "<user><userid>" + Poco::NumberFormatter::format(userId) + "</userid><username>" + name + "</username></user>";
}

} // namespace Fenwyk
} // namespace Nerova
