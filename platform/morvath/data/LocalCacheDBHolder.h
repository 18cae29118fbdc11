#pragma once

#include "morvath/Api.h"

namespace Nerova {
namespace System {

// The holder of the image cache: one SQLite file "imagecache.db" in the profile root.
class MORVATH_API LocalCacheDBHolder {
public:
    // Empties the cache: its file and SQLite's journal files beside it go. Missing files are
    // no failure; one that cannot be removed is logged.
    void clearCache();
};

} // namespace System

// The core's one holder of the image cache.
MORVATH_API System::LocalCacheDBHolder* LocalCacheDBHolder();

} // namespace Nerova
