// The move of the old plug-in users into the core's guests.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"

#include "morvath/util/Exception.h"
#include "morvath/data/GuestUser.h"

#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/String.h>

#include <algorithm>
#include <map>
#include <vector>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

namespace {

// The core's exception texts may quote what it was given; a legacy password must reach no log.
std::string withoutPasswords(std::string text, const std::vector<boost::shared_ptr<FenwykUser>>& users) {
    std::vector<std::string> passwords;
    for (const auto& user : users)
        if (!user->userPassword.empty()) passwords.push_back(user->userPassword);
    std::sort(passwords.begin(), passwords.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& password : passwords) Poco::replaceInPlace(text, password, std::string("********"));
    return text;
}

} // namespace

void FenwykPlugin::migrateUsers() {
    if (!m_db->hasLegacyUserTable || !m_guestUsers) return;
    Poco::LogStream log(logger());
    std::vector<boost::shared_ptr<FenwykUser>> users;
    try {
        m_db->userCollectionGet(users);
        // Every user gets a guest before any row is rewritten: the rewrite takes all pairs at
        // once, and only when no user is left without a guest, so a start that stops half-way
        // leaves the rows as they were and the next start begins again.
        std::map<int, int> newIds;
        std::string unmapped;
        for (const auto& user : users) {
            int id = m_guestUsers->getGuestUserId(user->userName);
            if (id < 1) {
                Nerova::Data::GuestUser guest(user->userName, user->userPassword);
                if (m_guestUsers->guestUserAdd(guest)) id = guest.getId();
            }
            if (id >= 1)
                newIds[user->userId] = id;
            else
                unmapped += (unmapped.empty() ? "" : ", ") + user->userName;
        }
        if (!unmapped.empty()) {
            log.error() << "migrateUsers: no guest could be made for " << unmapped
                        << "; the old user table is kept for the next start" << std::endl;
            return;
        }
        if (!m_db->updateUserIdsFromCore(newIds)) {
            log.error() << "migrateUsers: the user ids could not be rewritten; the old user table is kept for the next start"
                        << std::endl;
            return;
        }
        m_db->dropUserTable();
    } catch (Poco::Exception& e) {
        log.error() << "migrateUsersPoco Exception caught : " << withoutPasswords(e.message(), users) << std::endl;
    } catch (Nerova::Exception& e) {
        log.error() << "migrateUsersNerova Exception caught : " << withoutPasswords(e.message(), users) << std::endl;
    } catch (...) {
        log.error() << "migrateUsersUnknown Exception caught : " << std::endl;
    }
}

} // namespace Fenwyk
} // namespace Nerova
