#include "morvath/data/LocalCacheDBHolder.h"

#include "morvath/util/ProfileManager.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <string>

namespace Nerova {
namespace System {

bool LocalCacheDBHolder::clearCache() {
    const std::string root = API::ProfileManager::getProfileRootDir();
    if (root.empty()) return true;
    bool cleared = true;
    const std::string db = Poco::Path(Poco::Path::forDirectory(root), "imagecache.db").toString();
    for (const std::string& path : {db, db + "-wal", db + "-shm"}) {
        try {
            Poco::File file(path);
            if (file.exists()) file.remove();
        } catch (Poco::Exception& e) {
            Poco::Logger::get("ImageCache").error("Cannot clear the image cache: " + e.displayText());
            cleared = false;
        }
    }
    return cleared;
}

} // namespace System

System::LocalCacheDBHolder* LocalCacheDBHolder() {
    static System::LocalCacheDBHolder holder;
    return &holder;
}

} // namespace Nerova
