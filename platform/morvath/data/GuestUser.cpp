/*
 * Holds one guest's id, name and short-lived password; the id stays -1 until setId.
 */
#include "morvath/data/GuestUser.h"

#include "morvath/util/StringUtil.h"

#include <Poco/NumberFormatter.h>

namespace Nerova {
namespace Data {

GuestUser::GuestUser() : m_id(-1) {}

GuestUser::GuestUser(const std::string& name, const std::string& password) : m_id(-1), m_name(name), m_password(password) {}

void GuestUser::clearPassword() {
    // Overwrites the characters before the length drops to zero; clear alone would leave them in
    // the buffer.
    m_password.assign(m_password.size(), '\0');
    m_password.clear();
}

std::string GuestUser::toXML() const {
    return "<user><userid>" + Poco::NumberFormatter::format(m_id) + "</userid><username>" + Util::encodeXML(m_name) +
           "</username></user>";
}

} // namespace Data
} // namespace Nerova
