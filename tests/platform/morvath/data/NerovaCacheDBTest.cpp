/*
 * Exercises the cache of thumbnails and slides that keeps the entries of many picture folders in
 * one SQLite file, imagecache.db, in the profile. The fixture sets up two temporary folders: the
 * profile root, and the one root under which pictures are allowed. cache() creates a picture
 * folder and asks a holder for its handle, and entries then pass through that handle by key and
 * stamp. Where a test needs to see the tables or hold a write open, it opens the same file a
 * second time with RawDB. Clearing goes through the holder and also affects handles given out
 * before.
 */
#include "support/RawDB.h"
#include "support/TempDir.h"

#include "morvath/data/LocalCacheDBHolder.h"
#include "morvath/data/NerovaCacheDB.h"
#include "morvath/util/Exception.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using Nerova::Data::NerovaCacheDB;
using Nerova::Data::RawData;
using DataPtr = boost::shared_ptr<RawData>;

DataPtr bytes(const std::string& text) { return DataPtr(new RawData(text)); }
// The placeholder lets a comparison with a missing entry fail with a readable message, and keeps
// it apart from an entry that is stored but empty.
std::string text(const DataPtr& data) { return data ? data->bytes() : "<none>"; }

class NerovaCacheDBTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first, as it would otherwise undo the root and the allowed folder set
        // next.
        Nerova::API::ProfileManager::reset();
        Nerova::API::ProfileManager::setProfileRootDir(m_profile.path());
        Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_pictures.path());
    }
    void TearDown() override {
        // Clearing has to come before the reset, while the profile root still points at this
        // test's file.
        Nerova::LocalCacheDBHolder()->clearCache();
        Nerova::API::ProfileManager::reset();
    }

    std::string folder(const std::string& name) {
        // An existing folder is no error here, so a test may call cache() twice with one name.
        Poco::File(m_pictures.file(name)).createDirectories();
        return m_pictures.file(name) + "/";
    }
    boost::shared_ptr<NerovaCacheDB> cache(const std::string& name) {
        // The holder ends with this call; the shared pointer keeps the handle usable afterwards.
        Nerova::System::LocalCacheDBHolder holder;
        return holder.GetCacheDB(folder(name));
    }
    std::string file() const { return m_profile.path() + "/imagecache.db"; }

    TestSupport::TempDir m_profile;
    TestSupport::TempDir m_pictures;
};

// The getters take no stamp and return whatever is stored, so a caller that cares about age has to
// ask isThumbPresent() or isSlidePresent() first.
TEST_F(NerovaCacheDBTest, EntriesArePresentWithTheirExactStampOnly) {
    boost::shared_ptr<NerovaCacheDB> db = cache("a");
    ASSERT_TRUE(db);
    EXPECT_FALSE(db->isThumbPresent("x.jpg", "2010-03-05 14:07:09"));
    EXPECT_FALSE(db->getThumbImage("x.jpg")) << "a missing key gives an empty pointer";

    db->addThumbImage("x.jpg", bytes("thumb"), "2010-03-05 14:07:09");
    EXPECT_TRUE(db->isThumbPresent("x.jpg", "2010-03-05 14:07:09"));
    // The stamp is compared as text, not as a time: one second more, a trailing space or the date
    // alone are all misses.
    for (const char* other : {"2010-03-05 14:07:10", "2010-03-05 14:07:09 ", "", "2010-03-05"})
        EXPECT_FALSE(db->isThumbPresent("x.jpg", other)) << other;
    EXPECT_FALSE(db->isThumbPresent("X.jpg", "2010-03-05 14:07:09")) << "keys compare exactly";

    EXPECT_FALSE(db->isSlidePresent("x.jpg", "2010-03-05 14:07:09")) << "thumbnails and slides apart";
    EXPECT_FALSE(db->getSlideImage("x.jpg"));
    db->addSlideImage("x.jpg", bytes("slide"), "2011-01-01 00:00:00");
    EXPECT_EQ("thumb", text(db->getThumbImage("x.jpg")));
    EXPECT_EQ("slide", text(db->getSlideImage("x.jpg")));

    db->addThumbImage("x.jpg", bytes("newer"), "2012-01-01 00:00:00");
    EXPECT_EQ("newer", text(db->getThumbImage("x.jpg"))) << "add replaces";
    // Replacing an entry replaces its stamp too, so the old one no longer matches.
    EXPECT_FALSE(db->isThumbPresent("x.jpg", "2010-03-05 14:07:09"));

    db->deleteThumbImage("x.jpg");
    EXPECT_FALSE(db->getThumbImage("x.jpg"));
    EXPECT_EQ("slide", text(db->getSlideImage("x.jpg")));
    db->deleteSlideImage("x.jpg");
    // Deleting a key that was never stored must pass without an exception.
    db->deleteSlideImage("never.jpg");
    EXPECT_FALSE(db->getSlideImage("x.jpg"));

    // Nine bytes, with a zero at the front and at the end: storage that treated the data as a C
    // string would give back nothing.
    const std::string binary("\0\xff\x01 jpeg\0", 9);
    db->addThumbImage("b.jpg", bytes(binary), "s");
    EXPECT_EQ(binary, text(db->getThumbImage("b.jpg")));
}

// An entry is found by folder and key together, and the folder is compared in its resolved form,
// so double slashes and "." steps lead to the same entries.
TEST_F(NerovaCacheDBTest, OneKeyInTwoFoldersAndOneFolderSpeltTwoWays) {
    boost::shared_ptr<NerovaCacheDB> a = cache("a");
    boost::shared_ptr<NerovaCacheDB> b = cache("b");
    a->addThumbImage("x.jpg", bytes("from a"), "1");
    b->addThumbImage("x.jpg", bytes("from b"), "1");
    EXPECT_EQ("from a", text(a->getThumbImage("x.jpg")));
    EXPECT_EQ("from b", text(b->getThumbImage("x.jpg")));

    Nerova::System::LocalCacheDBHolder holder;
    boost::shared_ptr<NerovaCacheDB> same = holder.GetCacheDB(m_pictures.path() + "//a/./");
    ASSERT_TRUE(same);
    EXPECT_EQ("from a", text(same->getThumbImage("x.jpg")));
    EXPECT_EQ(a->folder(), same->folder());
}

TEST_F(NerovaCacheDBTest, TheFileIsOneWalDatabaseInTheProfile) {
    cache("a")->addSlideImage("x.jpg", bytes("slide"), "1");
    TestSupport::RawDB raw(file());
    // The journal mode is stored in the database file, so a second connection can read it from
    // there.
    EXPECT_EQ("wal", raw.scalar("PRAGMA journal_mode;"));
    // Both tables are there although only a slide was added.
    EXPECT_EQ((std::set<std::string>{"SLIDES", "THUMBS"}), raw.tables());
    EXPECT_EQ("1", raw.scalar("SELECT COUNT(*) FROM SLIDES WHERE KEY='x.jpg';"));
}

TEST_F(NerovaCacheDBTest, ReadersDoNotWaitForAWriter) {
    boost::shared_ptr<NerovaCacheDB> db = cache("a");
    db->addThumbImage("x.jpg", bytes("old"), "1");
    TestSupport::RawDB writer(file());
    // IMMEDIATE takes the write lock at once, not at the first change. The blob in the update
    // spells "new", which is read back after the commit.
    writer.exec("BEGIN IMMEDIATE;");
    writer.exec("UPDATE THUMBS SET DATA=X'6E6577';");
    // While the write is open, a read sees the committed state at once.
    EXPECT_EQ("old", text(db->getThumbImage("x.jpg")));
    EXPECT_TRUE(db->isThumbPresent("x.jpg", "1"));
    writer.exec("COMMIT;");
    // The handle must neither answer from memory nor stay on its earlier snapshot.
    EXPECT_EQ("new", text(db->getThumbImage("x.jpg")));
}

// Each thread writes a text that can be recognised from its first letter: thread 3 stores 20003
// times 'd'. A reader works out the expected length from that letter, so a value mixed from two
// writers fails on its length or on a foreign letter.
TEST_F(NerovaCacheDBTest, ThreadsAddingReadingAndDeletingOneKeySeeWholeEntries) {
    boost::shared_ptr<NerovaCacheDB> db = cache("a");
    const int threads = 16;
    std::atomic<int> errors{0};
    std::atomic<int> torn{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            const std::string mine(20000 + t, static_cast<char>('a' + t));
            for (int i = 0; i < 40; ++i) {
                try {
                    // Adding t shifts the threads against each other, so in any one round adding,
                    // reading and deleting overlap.
                    switch ((t + i) % 3) {
                    case 0:
                        db->deleteThumbImage("one.jpg");
                        db->addThumbImage("one.jpg", bytes(mine), "1");
                        break;
                    case 1: {
                        DataPtr got = db->getThumbImage("one.jpg");
                        // An empty pointer is a normal result here, because other threads delete
                        // the key between writes.
                        if (got) {
                            const std::string& b = got->bytes();
                            const std::size_t size = static_cast<std::size_t>(20000 + (b[0] - 'a'));
                            if (b.size() != size || b.find_first_not_of(b[0]) != std::string::npos) ++torn;
                        }
                        break;
                    }
                    default:
                        db->deleteThumbImage("one.jpg");
                    }
                } catch (std::exception&) {
                    // Counted and not rethrown: an exception that leaves a thread function ends
                    // the whole process.
                    ++errors;
                }
            }
        });
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(0, errors.load());
    EXPECT_EQ(0, torn.load());
}

TEST_F(NerovaCacheDBTest, ClearingRemovesTheFilesAndStartsAnEmptyCache) {
    boost::shared_ptr<NerovaCacheDB> db = cache("a");
    db->addThumbImage("x.jpg", bytes("thumb"), "1");
    ASSERT_TRUE(Poco::File(file()).exists());
    EXPECT_TRUE(Nerova::LocalCacheDBHolder()->clearCache());
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(Poco::File(file() + suffix).exists()) << suffix;
    // A connection still open on the deleted file could go on reading the old entry, so the handle
    // has to move to a new file.
    EXPECT_FALSE(db->getThumbImage("x.jpg")) << "a handle made before goes on with the empty cache";
    db->addThumbImage("y.jpg", bytes("again"), "1");
    EXPECT_EQ("again", text(db->getThumbImage("y.jpg")));
    EXPECT_TRUE(Nerova::LocalCacheDBHolder()->clearCache());
    EXPECT_TRUE(Nerova::LocalCacheDBHolder()->clearCache()) << "nothing to clear is no failure";
}

TEST_F(NerovaCacheDBTest, FoldersTheCoreRefusesHaveNoCache) {
    Nerova::System::LocalCacheDBHolder holder;
    std::ofstream(m_pictures.file("file.jpg")) << "x";
    // This folder exists and is readable; only the allowed roots keep it out.
    TestSupport::TempDir outside;
    for (const std::string& refused :
         {m_pictures.file("missing") + "/", m_pictures.file("file.jpg"), outside.path() + "/", m_profile.path() + "/",
          std::string(), std::string("relative/"), m_pictures.file("a") + "/../"})
        EXPECT_FALSE(holder.GetCacheDB(refused)) << refused;
    EXPECT_TRUE(holder.GetCacheDB(folder("a")));
    // The allowed root itself may have a cache, and the trailing slash is optional.
    EXPECT_TRUE(holder.GetCacheDB(m_pictures.path()));

    // The profile folder holds the databases: never a cache of its own, even when allowed.
    Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_pictures.path() + ";" + m_profile.path());
    EXPECT_FALSE(holder.GetCacheDB(m_profile.path() + "/"));
}

TEST_F(NerovaCacheDBTest, ADamagedFileIsSetAsideAndStartedAnew) {
    // Written before the first handle is asked for, so the cache meets a file without a SQLite
    // header when it opens it.
    std::ofstream(file(), std::ios::binary) << std::string(8192, 'g');
    boost::shared_ptr<NerovaCacheDB> db = cache("a");
    EXPECT_FALSE(db->getThumbImage("x.jpg"));
    db->addThumbImage("x.jpg", bytes("thumb"), "1");
    EXPECT_EQ("thumb", text(db->getThumbImage("x.jpg")));
    std::ifstream aside(file() + ".damaged", std::ios::binary);
    // The extra parentheses keep this from being read as the declaration of a function.
    std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string(8192, 'g'), kept);
}

TEST_F(NerovaCacheDBTest, TheCacheFollowsTheProfile) {
    cache("a")->addThumbImage("x.jpg", bytes("first profile"), "1");
    TestSupport::TempDir second;
    Nerova::API::ProfileManager::setProfileRootDir(second.path());
    // The allowed folder is set again after the change of root; going back to the first root below
    // does without it.
    Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_pictures.path());
    boost::shared_ptr<NerovaCacheDB> db = cache("a");
    ASSERT_TRUE(db);
    EXPECT_FALSE(db->getThumbImage("x.jpg"));
    db->addThumbImage("x.jpg", bytes("second profile"), "1");
    EXPECT_TRUE(Poco::File(second.path() + "/imagecache.db").exists());
    // TearDown clears only the profile that is current by then, which is the first one, so the
    // second is cleared here. The last check also shows that this clearing left the first
    // profile's entries alone.
    Nerova::LocalCacheDBHolder()->clearCache();
    Nerova::API::ProfileManager::setProfileRootDir(m_profile.path());
    EXPECT_EQ("first profile", text(cache("a")->getThumbImage("x.jpg")));
}

} // namespace
