#pragma once

#include "morvath/Api.h"
#include "morvath/util/PeerID.h"

#include <string>

namespace Nerova {
namespace API {

// The owner's profile: its root folder, whether it is logged in, and its settings.
// Settings live in memory and, once a root folder is set, in "profile.properties" there.
class MORVATH_API ProfileManager {
public:
    static std::string getProfileRootDir();
    // Sets the root folder and loads its settings file when there is one.
    static void setProfileRootDir(const std::string& dir);

    static bool isProfileLoggedIn();
    static void setProfileLoggedIn(bool loggedIn);

    // A per-service token of the profile; filled in and true while logged in.
    static bool getSecurityToken(const std::string& name, std::string& token);

    // The core's web server: whether it speaks HTTPS ("SSLAccess" "1") and its port ("HttpPort", 8480).
    // Whether the owner lets the server be administered from addresses beyond the local
    // network: the setting "RemoteAdmin" is "1". Off by default.
    static bool allowRemoteAdmin();

    static bool isHTTPS();
    static int getHTTPPort();

    // The setting that names the sharer to guests; the owner's login name when unset.
    static const char* const PEER_NAME;
    // This server's identity: host name, listening address, port and the sharer's name.
    static Nerova::Data::PeerID getPeerID();

    static std::string getSetting(const std::string& key, const std::string& defaultValue = "");
    // Stores the value and writes the settings file; false when the file cannot be written.
    static bool setSetting(const std::string& key, const std::string& value);
    static void removeSetting(const std::string& key);
    // Reads the settings file again when another process changed it since it was read.
    static void refreshSettings();
    // Forgets every setting and the root folder (tests).
    static void reset();
};

} // namespace API
} // namespace Nerova
