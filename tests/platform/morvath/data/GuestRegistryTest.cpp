/*
 * Tests the guest registry, kept in guests.db in the profile folder, and the password hashes. The
 * fixture makes a fresh temp folder the profile root for each test; the registry calls take no
 * path, so that root alone decides which file they use. Guests are added and looked up through the
 * static calls, and in one test through the data class too, to show that both reach the same
 * records.
 */
#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/data/GuestUserManager.h"
#include "morvath/data/PasswordHash.h"
#include "morvath/util/ProfileManager.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

using Nerova::API::GuestUserManager;
using Nerova::API::ProfileManager;

namespace {

class GuestRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ProfileManager::setProfileRootDir(m_profile.path()); }
    // Runs before the fixture's members are destroyed, so the reset comes while the folder still
    // exists.
    void TearDown() override { ProfileManager::reset(); }

    std::string fileBytes(const std::string& name) {
        std::ifstream in(m_profile.file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TestSupport::TempDir m_profile;
};

} // namespace

TEST_F(GuestRegistryTest, CredentialsAreCheckedAgainstSaltedHashes) {
    const int alice = GuestUserManager::guestUserAdd("alice", "s3cret:pw");
    const int quote = GuestUserManager::guestUserAdd("o'brien", "x");
    ASSERT_GT(alice, 0);
    ASSERT_GT(quote, alice);
    EXPECT_EQ(-1, GuestUserManager::guestUserAdd("alice", "other")) << "a name is taken once";
    EXPECT_EQ(-1, GuestUserManager::guestUserAdd("", "pw"));
    EXPECT_EQ(-1, GuestUserManager::guestUserAdd("bob", ""));

    // id is the expected answer, -1 for a refusal. The wrong entries are near misses: a password
    // cut short, another case in password or name, an empty password.
    struct Case {
        const char* name;
        const char* password;
        int id;
    } cases[] = {{"alice", "s3cret:pw", alice}, {"alice", "s3cret", -1}, {"alice", "S3CRET:PW", -1},
                 {"Alice", "s3cret:pw", -1},    {"nobody", "x", -1},      {"o'brien", "x", quote},
                 {"alice", "", -1}};
    for (const Case& c : cases) EXPECT_EQ(c.id, GuestUserManager::getGuestUserID(c.name, c.password)) << c.name;
    EXPECT_EQ(alice, GuestUserManager::getGuestUserID("alice"));
    EXPECT_EQ(-1, GuestUserManager::getGuestUserID("nobody"));

    const std::string file = fileBytes("guests.db");
    // Looks for the start of "s3cret:pw" in the raw bytes of the file, whatever table or column it
    // might be in.
    EXPECT_EQ(std::string::npos, file.find("s3cret")) << "the password is stored in the clear";
    auto guest = GuestUserManager::guestUserGet(alice);
    ASSERT_TRUE(guest);
    EXPECT_EQ("", guest->getPassword());
    EXPECT_EQ("<user><userid>" + std::to_string(quote) + "</userid><username>o&apos;brien</username></user>",
              GuestUserManager::guestUserGet(quote)->toXML());
}

TEST_F(GuestRegistryTest, BothFacesShareOneRegistryAndIdsAreNeverReused) {
    Nerova::Data::GuestUserManager guests;
    Nerova::Data::GuestUser carol("carol", "pw");
    ASSERT_TRUE(guests.guestUserAdd(carol));
    EXPECT_GT(carol.getId(), 0);
    EXPECT_EQ("", carol.getPassword()) << "the record gives the password up once it is stored";
    EXPECT_EQ(carol.getId(), GuestUserManager::getGuestUserID("carol", "pw"));
    EXPECT_LT(guests.getGuestUserId("dave"), 1);
    EXPECT_FALSE(guests.guestUserGet(12345));

    EXPECT_TRUE(GuestUserManager::guestUserDelete(carol.getId()));
    EXPECT_FALSE(GuestUserManager::guestUserGet(carol.getId()));
    // With carol gone the registry is empty, so an id worked out from the remaining rows would
    // start over and could equal hers.
    const int dave = GuestUserManager::guestUserAdd("dave", "pw");
    EXPECT_GT(dave, carol.getId()) << "a removed guest's id must not pass to a new guest";

    std::vector<boost::shared_ptr<Nerova::Data::GuestUser>> list;
    GuestUserManager::guestUserCollectionGet(list);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("dave", list[0]->getName());
}

TEST_F(GuestRegistryTest, GuestsBelongToTheirProfile) {
    ASSERT_GT(GuestUserManager::guestUserAdd("erin", "pw"), 0);
    TestSupport::TempDir other;
    // The switch takes effect within the running process: the next lookup already goes to the
    // other folder.
    ProfileManager::setProfileRootDir(other.path());
    EXPECT_EQ(-1, GuestUserManager::getGuestUserID("erin"));
    ProfileManager::setProfileRootDir(m_profile.path());
    EXPECT_GT(GuestUserManager::getGuestUserID("erin", "pw"), 0) << "guests survive a restart";
}

TEST_F(GuestRegistryTest, ALoginWaitsForAnotherProcessWritingTheRegistry) {
    const int ann = GuestUserManager::guestUserAdd("ann", "ann pw");
    ASSERT_GT(ann, 0);
    const std::string file = m_profile.file("guests.db");
    // The child reports through this pipe once it has tried for the lock. Without the wait, the
    // login below might run before the file is locked and prove nothing.
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    // The second process adds a guest as "morvathd add-guest" does, and holds the file
    // locked for a while, so that no other connection may even read it.
    const pid_t writer = ::fork();
    ASSERT_NE(-1, writer);
    if (writer == 0) {
        // The child opens a connection of its own, because an SQLite connection must not be used
        // across a fork.
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, "BEGIN EXCLUSIVE; INSERT INTO GUESTS (NAME, PASSWORD) VALUES ('bob', 'x');", nullptr,
                               nullptr, nullptr) == SQLITE_OK;
        // The write stands before "&& ok" so that it happens even after a failure, as the parent
        // is waiting for the byte. The lock is then held for another 400 ms, during which the
        // parent tries its login.
        ok = ::write(ready[1], ok ? "1" : "0", 1) == 1 && ok;
        ::usleep(400 * 1000);
        ok = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
        // The child leaves by _exit, which runs no destructors, so its copy of the fixture does
        // not remove the folder the parent still uses.
        sqlite3_close(db);
        ::_exit(ok ? 0 : 1);
    }
    ::close(ready[1]);
    char locked = 0;
    ASSERT_EQ(1, ::read(ready[0], &locked, 1));
    ::close(ready[0]);
    EXPECT_EQ('1', locked);

    EXPECT_EQ(ann, GuestUserManager::getGuestUserID("ann", "ann pw")) << "a right password is refused";
    int status = 0;
    // Waiting for the child makes sure its commit is done before "bob" is looked up.
    ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Looked up by name alone, since the child stored a bare 'x' and not a hash.
    EXPECT_GT(GuestUserManager::getGuestUserID("bob"), ann);
}

TEST(PasswordHashTest, SaltedAndVerified) {
    const std::string a = Nerova::Misc::PasswordHash::hash("pw");
    EXPECT_NE(a, Nerova::Misc::PasswordHash::hash("pw")) << "each hash has its own salt";
    EXPECT_TRUE(Nerova::Misc::PasswordHash::verify("pw", a));
    EXPECT_FALSE(Nerova::Misc::PasswordHash::verify("pW", a));
    // Stored values that are malformed or of another scheme must give false; an exception would
    // fail the test as well.
    for (const char* stored : {"", "pw", "pbkdf2-sha256$0$00$00", "md5$1$a$b", "pbkdf2-sha256$x$00$00"})
        EXPECT_FALSE(Nerova::Misc::PasswordHash::verify("pw", stored)) << stored;
}
