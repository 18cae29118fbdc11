#include "morvath/util/ProfileManager.h"

#include <gtest/gtest.h>

#include <utility>

using Nerova::API::ProfileManager;

TEST(ProfileManagerTest, RemoteAdminIsOffUnlessSetToOne) {
    ProfileManager::reset();
    EXPECT_FALSE(ProfileManager::allowRemoteAdmin());
    for (const std::pair<const char*, bool>& value : {std::make_pair("1", true), std::make_pair("0", false),
                                                     std::make_pair("yes", false), std::make_pair("", false)}) {
        ProfileManager::setSetting("RemoteAdmin", value.first);
        EXPECT_EQ(value.second, ProfileManager::allowRemoteAdmin()) << value.first;
    }
    ProfileManager::reset();
}
