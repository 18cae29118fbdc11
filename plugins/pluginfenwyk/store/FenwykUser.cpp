// The old plug-in user record.
#include "pluginfenwyk/store/FenwykUser.h"

#include "morvath/util/StringUtil.h"

#include <Poco/NumberFormatter.h>

namespace Nerova {
namespace Fenwyk {

FenwykUser::FenwykUser() : userId(0) {}

FenwykUser::FenwykUser(int userId, const std::string& userName, const std::string& userPassword)
    : userId(userId), userName(userName), userPassword(userPassword) {}

// For a record whose id is not known yet; userId stays 0, which is no valid id to look up or to
// map.
FenwykUser::FenwykUser(const std::string& userName, const std::string& userPassword)
    : userId(0), userName(userName), userPassword(userPassword) {}

FenwykUser::~FenwykUser() = default;

std::string FenwykUser::toXML() const {
    // The name is free text and is escaped, as one like "a<b" would otherwise break the element;
    // the id is a formatted number and needs no escaping.
    return "<user><userid>" + Poco::NumberFormatter::format(userId) + "</userid><username>" + Util::encodeXML(userName) +
           "</username></user>";
}

} // namespace Fenwyk
} // namespace Nerova
