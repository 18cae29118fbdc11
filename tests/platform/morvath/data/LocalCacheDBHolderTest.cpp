/*
 * Clears the cache of a temporary profile and checks that the database file and its two SQLite
 * side files go while a neighbouring database stays.
 */
#include "morvath/data/LocalCacheDBHolder.h"
#include "morvath/util/ProfileManager.h"

#include "support/TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>

TEST(LocalCacheDBHolderTest, ClearingRemovesTheCacheFileAndItsJournalsOnly) {
    TestSupport::TempDir profile;
    Nerova::API::ProfileManager::reset();
    Nerova::API::ProfileManager::setProfileRootDir(profile.path());
    for (const char* name : {"imagecache.db", "imagecache.db-wal", "imagecache.db-shm", "guests.db"})
        std::ofstream(profile.file(name)) << "x";
    // Each file holds a single byte, so clearing has to work even when the cache is not a readable
    // database.
    EXPECT_TRUE(Nerova::LocalCacheDBHolder()->clearCache());
    for (const char* name : {"imagecache.db", "imagecache.db-wal", "imagecache.db-shm"})
        EXPECT_FALSE(Poco::File(profile.file(name)).exists()) << name;
    EXPECT_TRUE(Poco::File(profile.file("guests.db")).exists());
    EXPECT_TRUE(Nerova::LocalCacheDBHolder()->clearCache()) << "an empty cache clears too";
    Nerova::API::ProfileManager::reset();
}
