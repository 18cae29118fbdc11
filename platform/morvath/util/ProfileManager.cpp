#include "morvath/util/ProfileManager.h"

#include "morvath/util/ServerSettings.h"
#include "common/Constants.h"

#include "morvath/util/FileUtil.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/SHA1Engine.h>
#include <Poco/DigestEngine.h>
#include <Poco/Environment.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <sstream>

namespace Nerova {
namespace API {

namespace {

// The settings file, with its entries open to be copied.
class Settings : public Poco::Util::PropertyFileConfiguration {
public:
    Settings() = default;
    explicit Settings(const std::string& path) : PropertyFileConfiguration(path) {}
    using MapConfiguration::begin;
    using MapConfiguration::end;
};

// What the settings read: a copy of them, of the root folder and of the file's stamp, replaced
// whole under the lock whenever they change, so that the many readers of every request take no
// lock.
struct SettingsView {
    std::map<std::string, std::string> values;
    std::string rootDir;
    std::string file;
    std::string fileStamp;
};

struct ProfileState {
    Poco::FastMutex mutex;
    std::string rootDir;
    Poco::AutoPtr<Settings> settings{new Settings};
    std::atomic<bool> loggedIn{true};
    // The settings file's time and size when it was last read or written.
    std::string fileStamp;
    std::shared_ptr<const SettingsView> view = std::make_shared<const SettingsView>();
    // Counts the views published; a reader that has seen the current count keeps its own copy
    // of the view, since loading the shared one takes a lock that every thread would meet on.
    std::atomic<unsigned long> published{0};
};

ProfileState& state() {
    static ProfileState s;
    return s;
}

// The current view, as this thread holds it; valid until the thread asks again.
const SettingsView& currentView() {
    thread_local std::shared_ptr<const SettingsView> held;
    thread_local unsigned long heldCount = 0;
    ProfileState& s = state();
    const unsigned long count = s.published.load(std::memory_order_acquire);
    if (!held || count != heldCount) {
        held = std::atomic_load(&s.view);
        heldCount = count;
    }
    return *held;
}

std::string settingsFile(const std::string& root) {
    return Poco::Path(Poco::Path::forDirectory(root), "profile.properties").toString();
}

std::string stampOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::string();
    return std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "/" + std::to_string(info.st_size);
}

// The caller holds the state's lock, after changing the settings or the file.
void publish(ProfileState& s) {
    std::shared_ptr<SettingsView> view = std::make_shared<SettingsView>();
    view->values.insert(s.settings->begin(), s.settings->end());
    view->rootDir = s.rootDir;
    if (!s.rootDir.empty()) view->file = settingsFile(s.rootDir);
    view->fileStamp = s.fileStamp;
    std::atomic_store(&s.view, std::shared_ptr<const SettingsView>(view));
    s.published.fetch_add(1, std::memory_order_release);
}

// The caller holds the state's lock and has a root folder.
void saveSettings(ProfileState& s) {
    const std::string path = settingsFile(s.rootDir);
    // The file holds the owner's password hash; a save cut short must not leave half of it.
    std::ostringstream text;
    s.settings->save(text);
    Util::replaceFilePrivately(path, text.str());
    s.fileStamp = stampOf(path);
}

} // namespace

std::string ProfileManager::getProfileRootDir() { return currentView().rootDir; }

void ProfileManager::setProfileRootDir(const std::string& dir) {
    ProfileState& s = state();
    Poco::FastMutex::ScopedLock lock(s.mutex);
    s.rootDir = dir;
    s.settings = new Settings;
    s.fileStamp.clear();
    if (!dir.empty()) {
        try {
            Util::createPrivateDirectories(dir);
            const std::string file = settingsFile(dir);
            if (Poco::File(file).exists()) {
                // The file holds the owner's password hash: one an older build left readable
                // to others is made the owner's alone, as a new one is.
                if (::chmod(file.c_str(), 0600) != 0)
                    Poco::Logger::get("Profile").error("Cannot make the profile settings private: " + file);
                s.settings->load(file);
            }
            s.fileStamp = stampOf(file);
        } catch (Poco::Exception& e) {
            Poco::Logger::get("Profile").error("Cannot read the profile settings: " + e.displayText());
        }
    }
    publish(s);
}

bool ProfileManager::isProfileLoggedIn() { return state().loggedIn.load(); }

void ProfileManager::setProfileLoggedIn(bool loggedIn) { state().loggedIn = loggedIn; }

bool ProfileManager::getSecurityToken(const std::string& name, std::string& token) {
    if (!isProfileLoggedIn()) return false;
    Poco::SHA1Engine sha;
    sha.update(getProfileRootDir());
    sha.update(name);
    token = Poco::DigestEngine::digestToHex(sha.digest());
    return true;
}

bool ProfileManager::allowRemoteAdmin() { return getSetting(CORE_CFG_REMOTE_ADMIN, "0") == "1"; }

bool ProfileManager::isHTTPS() { return getSetting("SSLAccess", "0") == "1"; }

int ProfileManager::getHTTPPort() {
    int port = 0;
    if (!Poco::NumberParser::tryParse(getSetting("HttpPort", "8480"), port) || port < 1 || port > 65535) return 8480;
    return port;
}

const char* const ProfileManager::PEER_NAME = "PeerName";

Nerova::Data::PeerID ProfileManager::getPeerID() {
    Nerova::Data::PeerID peer;
    peer.m_hostName = Poco::Environment::nodeName();
    peer.m_address = System::ServerSettings::listenAddress();
    peer.m_port = std::to_string(getHTTPPort());
    peer.m_name = getSetting(PEER_NAME, "");
    if (peer.m_name.empty()) peer.m_name = System::ServerSettings::ownerName();
    return peer;
}

std::string ProfileManager::getSetting(const std::string& key, const std::string& defaultValue) {
    const SettingsView& view = currentView();
    auto it = view.values.find(key);
    return it == view.values.end() ? defaultValue : it->second;
}

bool ProfileManager::setSetting(const std::string& key, const std::string& value) {
    ProfileState& s = state();
    Poco::FastMutex::ScopedLock lock(s.mutex);
    s.settings->setString(key, value);
    struct Publish {
        ProfileState& s;
        ~Publish() { publish(s); }
    } published{s};
    if (s.rootDir.empty()) return true;
    try {
        saveSettings(s);
        return true;
    } catch (Poco::Exception& e) {
        Poco::Logger::get("Profile").error("Cannot write the profile settings: " + e.displayText());
        return false;
    }
}

void ProfileManager::removeSetting(const std::string& key) {
    ProfileState& s = state();
    Poco::FastMutex::ScopedLock lock(s.mutex);
    s.settings->remove(key);
    if (!s.rootDir.empty()) {
        try {
            saveSettings(s);
        } catch (Poco::Exception&) {
        }
    }
    publish(s);
}

void ProfileManager::refreshSettings() {
    ProfileState& s = state();
    // An unchanged file costs one look at it and no lock.
    const SettingsView& view = currentView();
    if (view.file.empty()) return;
    const std::string file = view.file;
    const std::string stamp = stampOf(file);
    if (stamp.empty() || stamp == view.fileStamp) return;
    Poco::FastMutex::ScopedLock lock(s.mutex);
    if (s.rootDir.empty() || settingsFile(s.rootDir) != file || stamp == s.fileStamp) return;
    try {
        Poco::AutoPtr<Settings> fresh(new Settings(file));
        s.settings = fresh;
        s.fileStamp = stamp;
        publish(s);
    } catch (Poco::Exception& e) {
        Poco::Logger::get("Profile").error("Cannot read the profile settings: " + e.displayText());
    }
}

void ProfileManager::reset() {
    ProfileState& s = state();
    Poco::FastMutex::ScopedLock lock(s.mutex);
    s.rootDir.clear();
    s.settings = new Settings;
    s.fileStamp.clear();
    s.loggedIn = true;
    publish(s);
}

} // namespace API
} // namespace Nerova
