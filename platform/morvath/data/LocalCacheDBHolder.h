#pragma once

#include "morvath/Api.h"

namespace Nerova {
namespace System {

// The holder of the image cache: one SQLite file "imagecache.db" in the profile root.
class MORVATH_API LocalCacheDBHolder {
public:
    // Empties the cache: removes "imagecache.db" with its "-wal" and "-shm" from the profile
    // root. True when none of them is left, also when there was nothing to remove; one that
    // cannot be removed is logged.
    bool clearCache();
};

} // namespace System

// The core's one holder of the image cache.
MORVATH_API System::LocalCacheDBHolder* LocalCacheDBHolder();

} // namespace Nerova
