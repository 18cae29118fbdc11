/*
 * Tests the links that give a target path a short key, kept in shorturls.db under the profile
 * root. Adding a target returns its existing key or makes a new one, singly or for a list, and a
 * key leads back to its target until the link is deleted by key or by target. Results come back
 * through reference arguments, with a bool for success. The profile root is process-wide: SetUp
 * points it at a fresh folder, and a test that changes it moves the manager to another file. The
 * last test covers the public base URL, a separate setting of the same profile.
 */
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "morvath/data/ShortURLManager.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/PublicURL.h"

#include <Poco/File.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <set>
#include <thread>

namespace {

using Nerova::API::ProfileManager;

class ShortURLTest : public ::testing::Test {
protected:
    void SetUp() override { ProfileManager::setProfileRootDir(root.path()); }
    void TearDown() override { ProfileManager::reset(); }

    TestSupport::TempDir root;
};

TEST_F(ShortURLTest, SameTargetGetsTheSameKeyAndOthersDiffer) {
    std::string first, again, other;
    ASSERT_TRUE(Nerova::ShortURLManager()->addShortURL("/app/fenwyk/share/a/", first));
    // Adding is also the way to look up a key: a known target succeeds again and makes no second
    // link.
    ASSERT_TRUE(Nerova::ShortURLManager()->addShortURL("/app/fenwyk/share/a/", again));
    ASSERT_TRUE(Nerova::ShortURLManager()->addShortURL("/app/fenwyk/share/b/", other));
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    std::string target;
    ASSERT_TRUE(Nerova::ShortURLManager()->getShortURLTarget(first, target));
    EXPECT_EQ("/app/fenwyk/share/a/", target);
}

TEST_F(ShortURLTest, AListOfTargetsGetsTheKeysOneByOneWouldGive) {
    std::string known;
    ASSERT_TRUE(Nerova::ShortURLManager()->addShortURL("/app/fenwyk/share/a/", known));
    // The old content has to be replaced and not appended to, or the size below would be 5.
    std::vector<std::string> keys{"stale"};
    // Keys come back in the order of the targets, and an empty target keeps its position, so
    // callers can match the two lists by index.
    ASSERT_TRUE(Nerova::ShortURLManager()->addShortURLs(
        {"/app/fenwyk/share/a/", "", "/app/fenwyk/share/new/", "/app/fenwyk/share/new/"}, keys));
    ASSERT_EQ(4u, keys.size());
    EXPECT_EQ(known, keys[0]);
    EXPECT_EQ("", keys[1]) << "an empty target has no link";
    EXPECT_FALSE(keys[2].empty());
    EXPECT_EQ(keys[2], keys[3]) << "a target listed twice gets one key";
    std::string single;
    ASSERT_TRUE(Nerova::ShortURLManager()->addShortURL("/app/fenwyk/share/new/", single));
    EXPECT_EQ(keys[2], single);
    // One delete is enough although the target was listed twice, as both places share one link;
    // the second delete finds nothing and returns false.
    EXPECT_TRUE(Nerova::ShortURLManager()->deleteShortURLTo("/app/fenwyk/share/new/"));
    std::string target;
    EXPECT_FALSE(Nerova::ShortURLManager()->getShortURLTarget(single, target));
    EXPECT_FALSE(Nerova::ShortURLManager()->deleteShortURLTo("/app/fenwyk/share/new/"));
}

// A list answers from the links it read last time only while nothing has changed them: each
// change between two lists, by this service or by another writer of the file, shows in the
// second, and every key it gives leads to its target.
TEST_F(ShortURLTest, AListSeesEveryChangeOfTheLinksSinceTheLastOne) {
    // Changes the file through a separate connection, so the manager can learn of it only from the
    // file and not from its own calls.
    const auto sql = [this](const std::string& statement) {
        sqlite3* other = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(root.file("shorturls.db").c_str(), &other));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, statement.c_str(), nullptr, nullptr, nullptr)) << statement;
        sqlite3_close(other);
    };
    TestSupport::TempDir otherRoot;
    struct Case {
        const char* change;
        std::function<void(const std::string& key)> make;
        const char* keyAfter; // "same", "new" or the key itself
    };
    // "new" means that a removed link does not get its former key back: the key is not derived
    // from the target alone.
    const std::vector<Case> cases{
        {"nothing", [](const std::string&) {}, "same"},
        {"deleted by key", [](const std::string& key) { Nerova::ShortURLManager()->deleteShortURL(key); }, "new"},
        {"deleted by target", [](const std::string&) { Nerova::ShortURLManager()->deleteShortURLTo("/listed"); }, "new"},
        {"deleted by another writer", [&](const std::string&) { sql("DELETE FROM SHORTURL WHERE TARGET='/listed';"); },
         "new"},
        {"rekeyed by another writer",
         [&](const std::string&) { sql("UPDATE SHORTURL SET URLKEY='otherKey01' WHERE TARGET='/listed';"); }, "otherKey01"},
        {"file removed", [&](const std::string&) { Poco::File(root.file("shorturls.db")).remove(); }, "new"},
        {"another root",
         [&](const std::string&) { ProfileManager::setProfileRootDir(otherRoot.path()); }, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // The last case leaves the manager on the other root, so every round sets its starting
        // point itself.
        ProfileManager::setProfileRootDir(root.path());
        std::vector<std::string> before, after;
        ASSERT_TRUE(Nerova::ShortURLManager()->addShortURLs({"/listed", "/other"}, before));
        // before[0] belongs to "/listed", the first target; "/other" goes along to show that the
        // rest of the list still works.
        c.make(before[0]);
        ASSERT_TRUE(Nerova::ShortURLManager()->addShortURLs({"/listed", "/other"}, after));
        ASSERT_EQ(2u, after.size());
        // Made a std::string because == on two char pointers would compare addresses.
        const std::string expected = c.keyAfter;
        if (expected == "same") EXPECT_EQ(before[0], after[0]);
        else if (expected == "new") EXPECT_NE(before[0], after[0]);
        else EXPECT_EQ(expected, after[0]);
        // A key remembered from before a change could look right and lead nowhere, so each one is
        // followed to its target.
        for (std::size_t i = 0; i < after.size(); ++i) {
            std::string target;
            EXPECT_TRUE(Nerova::ShortURLManager()->getShortURLTarget(after[i], target)) << after[i];
            EXPECT_EQ(i == 0 ? "/listed" : "/other", target);
        }
        // Both links go, so the next round does not start with keys from this one.
        Nerova::ShortURLManager()->deleteShortURLTo("/listed");
        Nerova::ShortURLManager()->deleteShortURLTo("/other");
    }
}

TEST_F(ShortURLTest, KeysAreSafeInAPath) {
    std::string key;
    // The target holds a query, a fragment, a space and a quote; none of them may show up in the
    // key.
    ASSERT_TRUE(Nerova::ShortURLManager()->addShortURL("/ui/core/index.html?mode=public#expl-tabl./x y'z", key));
    // The cast is needed because isalnum() is undefined for negative char values.
    for (char c : key) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << key;
}

TEST_F(ShortURLTest, DeleteRemovesOnlyThatLinkAndUnknownKeysDoNothing) {
    std::string a, b;
    ASSERT_TRUE(Nerova::ShortURLManager()->addShortURL("/a", a));
    ASSERT_TRUE(Nerova::ShortURLManager()->addShortURL("/b", b));
    EXPECT_FALSE(Nerova::ShortURLManager()->deleteShortURL("no-such-key"));
    // Pasted into the statement as it is, this text would match every row; as plain data it
    // matches none, and both links remain for the checks below.
    EXPECT_FALSE(Nerova::ShortURLManager()->deleteShortURL("' OR '1'='1"));
    EXPECT_TRUE(Nerova::ShortURLManager()->deleteShortURL(a));
    // Set beforehand to show that a failed lookup leaves the caller's string as it was.
    std::string target = "unchanged";
    EXPECT_FALSE(Nerova::ShortURLManager()->getShortURLTarget(a, target));
    EXPECT_EQ("unchanged", target);
    EXPECT_TRUE(Nerova::ShortURLManager()->getShortURLTarget(b, target));
    EXPECT_EQ("/b", target);
}

TEST_F(ShortURLTest, LinksSurviveAChangeOfRootAndBack) {
    std::string key;
    ASSERT_TRUE(Nerova::ShortURLManager()->addShortURL("/kept", key));
    TestSupport::TempDir otherRoot;
    ProfileManager::setProfileRootDir(otherRoot.path());
    std::string target;
    // The other root has a file of its own, in which this key is unknown.
    EXPECT_FALSE(Nerova::ShortURLManager()->getShortURLTarget(key, target));
    ProfileManager::setProfileRootDir(root.path());
    std::string again;
    ASSERT_TRUE(Nerova::ShortURLManager()->addShortURL("/kept", again));
    EXPECT_EQ(key, again);
    EXPECT_TRUE(Poco::File(root.file("shorturls.db")).exists());
}

TEST_F(ShortURLTest, ManyThreadsAskingForOneTargetAllGetOneKey) {
    const int threads = 8;
    // One slot for each thread, sized in advance, so the threads write without a lock.
    std::vector<std::string> keys(threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&keys, i] {
            for (int n = 0; n < 20; ++n) {
                std::string key;
                Nerova::ShortURLManager()->addShortURL("/same", key);
                // The first key is remembered and compared with the 19 that follow; a difference
                // leaves a word that cannot pass for the shared key.
                if (n == 0) keys[i] = key;
                else if (key != keys[i]) keys[i] = "changed";
                std::string own;
                // Links for other targets are written in between, so the lookups of "/same" meet a
                // file that is changing.
                Nerova::ShortURLManager()->addShortURL("/own/" + std::to_string(i), own);
            }
        });
    for (std::thread& t : pool) t.join();
    std::set<std::string> distinct(keys.begin(), keys.end());
    ASSERT_EQ(1u, distinct.size());
    // Return values are ignored in the threads; if every add had failed, all keys would be equal
    // but empty.
    EXPECT_FALSE(distinct.begin()->empty());
}

TEST_F(ShortURLTest, NoProfileRootMeansNoLink) {
    // Takes away the root that SetUp has set, leaving no place for a database file.
    ProfileManager::reset();
    std::string key;
    EXPECT_FALSE(Nerova::ShortURLManager()->addShortURL("/x", key));
    EXPECT_TRUE(key.empty());
    EXPECT_FALSE(Nerova::ShortURLManager()->addShortURL("", key));
}

TEST_F(ShortURLTest, PublicBaseURLComesFromTheProfileWithoutTrailingSlash) {
    // No setting gives an empty string and not a default address.
    EXPECT_EQ("", Nerova::Util::getPublicBaseURL());
    ProfileManager::setSetting(Nerova::Util::PUBLIC_BASE_URL_SETTING, "http://example.test:8080");
    EXPECT_EQ("http://example.test:8080", Nerova::Util::getPublicBaseURL());
    // All slashes at the end are dropped, not just one.
    ProfileManager::setSetting(Nerova::Util::PUBLIC_BASE_URL_SETTING, "http://example.test/base//");
    EXPECT_EQ("http://example.test/base", Nerova::Util::getPublicBaseURL());
}

} // namespace
