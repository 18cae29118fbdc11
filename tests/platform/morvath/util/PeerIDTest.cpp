/*
 * Checks which name getPeerID gives the sharer: PEER_NAME if set, else OWNER_NAME, else "owner".
 */
#include "morvath/util/ProfileManager.h"
#include "morvath/util/ServerSettings.h"

#include <gtest/gtest.h>

using Nerova::API::ProfileManager;

TEST(PeerIDTest, TheSharerIsThePeerNameElseTheOwnersLoginName) {
    ProfileManager::reset();
    EXPECT_EQ("owner", ProfileManager::getPeerID().m_name);
    ProfileManager::setSetting(Nerova::System::ServerSettings::OWNER_NAME, "ann");
    EXPECT_EQ("ann", ProfileManager::getPeerID().m_name);
    // OWNER_NAME is still "ann", so this also shows which setting wins. The quote and angle
    // brackets come back unescaped.
    ProfileManager::setSetting(ProfileManager::PEER_NAME, "Ann's <box>");
    const Nerova::Data::PeerID peer = ProfileManager::getPeerID();
    EXPECT_EQ("Ann's <box>", peer.m_name);
    EXPECT_EQ("8480", peer.m_port);
    EXPECT_EQ("127.0.0.1", peer.m_address);
    EXPECT_FALSE(peer.m_hostName.empty());
    ProfileManager::reset();
}
