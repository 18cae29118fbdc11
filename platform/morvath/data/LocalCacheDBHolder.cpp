/*
 * Hands out cache objects that carry only a normalised folder name, while the images of every
 * folder sit behind the one ImageCacheStore instance. Making or dropping such an object therefore
 * opens and closes no database.
 */
#include "morvath/data/LocalCacheDBHolder.h"

#include "morvath/data/ImageCacheStore.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/PathUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

namespace Nerova {
namespace System {

boost::shared_ptr<Data::NerovaCacheDB> LocalCacheDBHolder::GetCacheDB(const std::string& folder) {
    boost::shared_ptr<Data::NerovaCacheDB> none;
    if (!Util::isAllowedPath(folder, false, true)) return none;
    // Poco::File reports a failed lookup by throwing, for example when the folder vanishes between
    // the two tests; that too gives an empty pointer.
    try {
        Poco::File dir(folder);
        if (!dir.exists() || !dir.isDirectory()) return none;
    } catch (Poco::Exception&) {
        return none;
    }
    return boost::shared_ptr<Data::NerovaCacheDB>(new Data::NerovaCacheDB(folder));
}

boost::shared_ptr<Data::NerovaCacheDB> LocalCacheDBHolder::GetCacheDB(const Util::OpenedFile& file) {
    std::string name;
    std::string folder;
    Util::splitFolder(file.path(), name, folder);
    return boost::shared_ptr<Data::NerovaCacheDB>(new Data::NerovaCacheDB(folder));
}

bool LocalCacheDBHolder::clearCache() { return Data::ImageCacheStore::instance().clear(); }

} // namespace System

System::LocalCacheDBHolder* LocalCacheDBHolder() {
    static System::LocalCacheDBHolder holder;
    return &holder;
}

} // namespace Nerova
