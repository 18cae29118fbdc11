#pragma once

#include "morvath/Api.h"
#include "morvath/data/NerovaCacheDB.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace Util {
class OpenedFile;
} // namespace Util

namespace System {

// The way to the image cache: cheap to make, so callers make one per call. Every holder
// reaches the one cache file of the profile.
class MORVATH_API LocalCacheDBHolder {
public:
    // The cache of the folder; empty for a folder that is missing, not a folder, or not an
    // allowed path.
    boost::shared_ptr<Data::NerovaCacheDB> GetCacheDB(const std::string& folder);
    // The cache of the folder that holds a file opened and checked already, by the name it was
    // opened by: that open has tested the folder, so nothing is looked up again.
    boost::shared_ptr<Data::NerovaCacheDB> GetCacheDB(const Util::OpenedFile& file);
    // Empties the whole cache: removes "imagecache.db" with its "-wal" and "-shm" from the
    // profile root once no call is using them. True when none of them is left, also when there
    // was nothing to remove.
    bool clearCache();
};

} // namespace System

// The core's image cache holder.
MORVATH_API System::LocalCacheDBHolder* LocalCacheDBHolder();

} // namespace Nerova
