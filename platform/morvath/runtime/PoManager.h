#pragma once

#include "morvath/Api.h"

#include <Poco/Mutex.h>

#include <map>
#include <string>
#include <vector>

namespace Nerova {
namespace Misc {

// Translation catalogues mounted from the plug-ins' archives. An archive holds one catalogue
// per language, named "<language>.po"; the profile's "Language" setting picks one ("english"
// when unset, which needs no catalogue).
class MORVATH_API PoManager {
public:
    // False when the archive cannot be read.
    bool addPoVfs(const std::string& archivePath, const std::string& name);
    // False when the archive was not mounted.
    bool removePoVfs(const std::string& archivePath);
    // The text in the current language; an unknown text comes back unchanged.
    std::string getTranslation(const std::string& text);
    bool isMounted(const std::string& archivePath) const;

private:
    using Catalogue = std::map<std::string, std::string>;
    struct Mount {
        std::string archivePath;
        std::string name;
        std::map<std::string, Catalogue> languages;
    };

    mutable Poco::FastMutex m_mutex;
    std::vector<Mount> m_mounts;
};

} // namespace Misc

MORVATH_API Misc::PoManager* PoManager();

} // namespace Nerova
