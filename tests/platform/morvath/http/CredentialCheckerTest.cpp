/*
 * Tests how a "name:password" login from a given peer address becomes a role and a user name: 100
 * for the owner, 30 for a guest, 0 when refused. The fixture points the process-wide
 * ProfileManager at a temporary directory, where setOwnerPassword stores the owner's hash for a
 * CredentialChecker to test logins against. A checker keeps state between calls: logins it has
 * already verified, and failures for each peer. Five failures lock a peer even for the right
 * password, so the peer addresses and the order of the checks decide what a test proves.
 */
#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/http/CredentialChecker.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/ServerSettings.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "morvath/data/PasswordHash.h"

#include <Poco/Thread.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

using Nerova::API::ProfileManager;
using Nerova::System::CredentialChecker;
using Nerova::System::ServerSettings;

namespace {

class CredentialCheckerTest : public ::testing::Test {
protected:
    // The reset comes first so that no setting held from an earlier test survives into the new
    // directory.
    void SetUp() override {
        ProfileManager::reset();
        ProfileManager::setProfileRootDir(m_dir.path());
    }
    // Runs before m_dir is destroyed, so the static ProfileManager is reset while its directory
    // still belongs to this test.
    void TearDown() override {
        ProfileManager::reset();
    }

    TestSupport::TempDir m_dir;
};

} // namespace

TEST_F(CredentialCheckerTest, TheProfileKeepsASaltedHashAndNeverThePassword) {
    ASSERT_FALSE(CredentialChecker::hasOwnerPassword());
    EXPECT_FALSE(CredentialChecker::setOwnerPassword("")) << "no empty password";
    ASSERT_TRUE(CredentialChecker::setOwnerPassword("correct horse"));
    // Reads the file from disk with a separate parser, so the test sees what was really written
    // and not what ProfileManager holds in memory. The AutoPtr takes over the only reference to
    // the new object.
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> file(new Poco::Util::PropertyFileConfiguration(m_dir.file("profile.properties")));
    const std::string first = file->getString(ServerSettings::OWNER_PASSWORD);
    // A find result of 0 means that the value starts with this text; finding it further on would
    // fail.
    EXPECT_EQ(0u, first.find("pbkdf2-sha256$100000$"));
    EXPECT_EQ(std::string::npos, first.find("correct horse"));
    ASSERT_TRUE(CredentialChecker::setOwnerPassword("correct horse"));
    EXPECT_NE(first, ProfileManager::getSetting(ServerSettings::OWNER_PASSWORD)) << "a new salt every time";
}

// The password holds a colon on purpose: "alice:pa:ss word" must split at its first colon into
// "alice" and "pa:ss word", while a split at the last would give "alice:pa" and "ss word". Once
// OWNER_NAME is set, the name "owner", which works in the other tests, is refused. Keep the
// accepted row first: all rows share one checker and one peer, and the failures after it could
// lock that peer.
TEST_F(CredentialCheckerTest, OnlyTheOwnersNameWithTheOwnersPasswordIsTheOwner) {
    ASSERT_TRUE(CredentialChecker::setOwnerPassword("pa:ss word"));
    ProfileManager::setSetting(ServerSettings::OWNER_NAME, "alice");
    struct Case {
        const char* credentials;
        int role;
        const char* user;
    } cases[] = {
        {"alice:pa:ss word", 100, "alice"},
        {"alice:pa:ss wor", 0, ""},
        {"alice:", 0, ""},
        {":pa:ss word", 0, ""},
        {"alice", 0, ""},
        {"Alice:pa:ss word", 0, ""},
        {"owner:pa:ss word", 0, ""},
    };
    CredentialChecker checker;
    for (const Case& c : cases) {
        const CredentialChecker::Identity identity = checker.check(c.credentials, "10.1.1.1");
        EXPECT_EQ(c.role, identity.role) << c.credentials;
        EXPECT_EQ(c.user, identity.userName) << c.credentials;
    }
}

TEST_F(CredentialCheckerTest, WithoutAPasswordOwnerLoginsFailWithAClearMessage) {
    // Must exist before the check, since it can only hold what is logged during its lifetime.
    TestSupport::LogCapture log("Credentials");
    CredentialChecker checker;
    EXPECT_EQ(0, checker.check("owner:anything", "127.0.0.1").role);
    EXPECT_NE(std::string::npos, log.all().find("no owner password is set"));
}

TEST_F(CredentialCheckerTest, RepeatedFailuresLockThatPeerOnlyAndAreLoggedWithoutThePassword) {
    ASSERT_TRUE(CredentialChecker::setOwnerPassword("secret"));
    TestSupport::LogCapture log("Credentials");
    CredentialChecker checker;
    long long now = 5000000;
    // The clock reads "now" by reference, so adding to the variable moves the checker's time
    // without any waiting. The variable counts seconds and Poco::Timestamp counts microseconds, so
    // 5000000 becomes 5000000000000.
    checker.attempts().setClock([&] { return Poco::Timestamp(now * Poco::Timestamp::resolution()); });
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0, checker.check("owner:guess" + std::to_string(i), "10.0.0.5").role);
    EXPECT_EQ(0, checker.check("owner:secret", "10.0.0.5").role) << "the right password from a locked peer";
    EXPECT_EQ(100, checker.check("owner:secret", "10.0.0.6").role) << "another peer";
    // Each wrong password starts with "guess", so this one search covers all five; the peer's
    // address, in contrast, has to be in the log.
    EXPECT_EQ(std::string::npos, log.all().find("guess"));
    EXPECT_NE(std::string::npos, log.all().find("10.0.0.5"));
    // Ten minutes on, the lock must have ended; the same login from the same peer was refused
    // above.
    now += 600;
    EXPECT_EQ(100, checker.check("owner:secret", "10.0.0.5").role) << "after the lock time";
}

TEST_F(CredentialCheckerTest, ANewPasswordVoidsWhatWasRemembered) {
    ASSERT_TRUE(CredentialChecker::setOwnerPassword("old"));
    CredentialChecker checker;
    EXPECT_EQ(100, checker.check("owner:old", "127.0.0.1").role);
    // The second login can be answered from what the first one left behind. The password is then
    // changed through a static method that is not given this checker, so the checker has to notice
    // the change by itself.
    EXPECT_EQ(100, checker.check("owner:old", "127.0.0.1").role);
    ASSERT_TRUE(CredentialChecker::setOwnerPassword("new"));
    EXPECT_EQ(0, checker.check("owner:old", "127.0.0.1").role);
    EXPECT_EQ(100, checker.check("owner:new", "127.0.0.1").role);
}

// Only three logins fail here, fewer than a lock needs, so the last 0 comes from the name and not
// from a locked peer. The guest registry accepts a guest called "owner", but a login under that
// name is measured against the owner's password alone.
TEST_F(CredentialCheckerTest, GuestsComeFromTheGuestRegistry) {
    ASSERT_TRUE(CredentialChecker::setOwnerPassword("secret"));
    CredentialChecker checker;
    EXPECT_EQ(0, checker.check("ann:pw", "127.0.0.1").role) << "no such guest yet";
    ASSERT_GT(Nerova::API::GuestUserManager::guestUserAdd("ann", "pw"), 0);
    ASSERT_GT(Nerova::API::GuestUserManager::guestUserAdd("owner", "guestpw"), 0);
    const CredentialChecker::Identity ann = checker.check("ann:pw", "127.0.0.1");
    EXPECT_EQ(30, ann.role);
    EXPECT_EQ("ann", ann.userName);
    EXPECT_EQ(0, checker.check("ann:wrong", "127.0.0.1").role);
    EXPECT_EQ(0, checker.check("owner:guestpw", "127.0.0.1").role) << "the owner's name is never a guest's";
}

TEST_F(CredentialCheckerTest, GuessesSentTogetherFromOnePeerAreStillCountedOneByOne) {
    ASSERT_TRUE(CredentialChecker::setOwnerPassword("secret"));
    TestSupport::LogCapture log("Credentials");
    CredentialChecker checker;
    std::vector<std::thread> guessers;
    // The index is captured by value because the loop changes it while earlier threads may still
    // be starting.
    for (int i = 0; i < 16; ++i)
        guessers.emplace_back([&, i] { EXPECT_EQ(0, checker.check("owner:guess" + std::to_string(i), "10.0.0.9").role); });
    // All threads must be joined before the log is counted and before the vector is destroyed, as
    // destroying a joinable std::thread ends the process.
    for (std::thread& t : guessers) t.join();
    std::size_t failed = 0;
    // Sixteen guesses all return 0 whether they were tried or turned away, so the log has to tell
    // them apart. If threads could pass the lock test together before any failure was counted,
    // more than five of these lines would appear.
    for (const std::string& line : log.texts())
        if (line.find("Failed owner login") != std::string::npos) ++failed;
    EXPECT_LE(failed, 5u) << "more than five passwords were tried";
    EXPECT_EQ(0, checker.check("owner:secret", "10.0.0.9").role) << "the peer is locked";
}

TEST_F(CredentialCheckerTest, GuestFailuresCountAndAChangedRegistryIsVerifiedAgain) {
    ASSERT_TRUE(CredentialChecker::setOwnerPassword("secret"));
    const int ann = Nerova::API::GuestUserManager::guestUserAdd("ann", "pw");
    ASSERT_GT(ann, 0);
    CredentialChecker checker;
    EXPECT_EQ(30, checker.check("ann:pw", "10.0.0.7").role);
    ASSERT_TRUE(Nerova::API::GuestUserManager::guestUserSetPassword(ann, "new"));
    EXPECT_EQ(0, checker.check("ann:pw", "10.0.0.7").role) << "the old password was remembered past its change";
    EXPECT_EQ(30, checker.check("ann:new", "10.0.0.7").role);
    ASSERT_TRUE(Nerova::API::GuestUserManager::guestUserDelete(ann));
    EXPECT_EQ(0, checker.check("ann:new", "10.0.0.7").role) << "a removed guest was remembered";

    // No guest "bob" exists, so guesses at unknown names count as well. A fresh peer address keeps
    // the two failures above out of this count.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0, checker.check("bob:guess" + std::to_string(i), "10.0.0.8").role);
    EXPECT_EQ(0, checker.check("owner:secret", "10.0.0.8").role) << "guest guesses lock the peer too";
}

TEST_F(CredentialCheckerTest, APasswordSetByAnotherProcessCountsAtOnce) {
    ASSERT_TRUE(CredentialChecker::setOwnerPassword("old"));
    CredentialChecker checker;
    EXPECT_EQ(100, checker.check("owner:old", "127.0.0.1").role);
    // What the set-password command does from another process: write the file directly.
    const std::string newHash = Nerova::Misc::PasswordHash::hash("new");
    // Puts more than a second between the two writes of the file, so their modification times
    // differ even when counted in whole seconds. The new hash is made beforehand, which leaves
    // only the file's own load and save between the next login and the change.
    Poco::Thread::sleep(1100);
    // Remembered and looked at just now: the change that follows must still count at once.
    EXPECT_EQ(100, checker.check("owner:old", "127.0.0.1").role);
    const std::string file = m_dir.file("profile.properties");
    // Loads the present file first, so that saving it back changes the password entry and keeps
    // the other settings.
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> other(new Poco::Util::PropertyFileConfiguration(file));
    other->setString(ServerSettings::OWNER_PASSWORD, newHash);
    other->save(file);
    EXPECT_EQ(0, checker.check("owner:old", "127.0.0.1").role);
    EXPECT_EQ(100, checker.check("owner:new", "127.0.0.1").role);
}

// Each guessing address fails just once, so a lock can only come from addresses being counted
// together. 2001:db8:1:2::1 and 2001:db8:1:2:ffff::3 share their first 64 bits and count as one
// peer; 2001:db8:1:3::1 does not. An IPv4 address written as ::ffff:a.b.c.d is treated as that
// IPv4 address, loopback included.
TEST_F(CredentialCheckerTest, LoopbackAddressesAreOnePeerAndIPv6PeersCountByTheirSlash64) {
    ASSERT_TRUE(CredentialChecker::setOwnerPassword("secret"));
    struct Case {
        const char* name;
        std::vector<std::string> guessers;
        std::vector<std::string> locked;
        std::vector<std::string> free;
    } cases[] = {
        {"rotating through 127.0.0.0/8",
         {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.1.2.3", "::ffff:127.0.0.5"},
         {"127.0.0.77", "::1", "::ffff:127.0.0.1"},
         {"10.0.0.1", "::ffff:10.0.0.2"}},
        {"rotating through one /64",
         {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:ffff::3", "2001:db8:1:2:1:2:3:4", "2001:db8:1:2::5"},
         {"2001:db8:1:2:abcd::1"},
         {"2001:db8:1:3::1", "::1", "10.0.0.1"}},
        {"IPv4 addresses stay apart", {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}, {}, {"10.0.0.6", "127.0.0.1"}},
    };
    for (const Case& c : cases) {
        // A new checker starts without failures; with a shared one, the loopback lock from the
        // first case would spoil the "::1" expected to be free in the second.
        CredentialChecker checker;
        for (std::size_t i = 0; i < c.guessers.size(); ++i) EXPECT_EQ(0, checker.check("owner:guess" + std::to_string(i), c.guessers[i]).role);
        for (const std::string& peer : c.locked) EXPECT_EQ(0, checker.check("owner:secret", peer).role) << c.name << ": " << peer;
        for (const std::string& peer : c.free) EXPECT_EQ(100, checker.check("owner:secret", peer).role) << c.name << ": " << peer;
    }
}

namespace {

// CPU time used by the calling thread, in microseconds: 1 s and 2500000 ns give 1002500. Only
// differences taken on the same thread mean anything.
long long threadCpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

} // namespace

TEST_F(CredentialCheckerTest, AWrongPasswordCostsAlikeForTheOwnerAGuestAndAStranger) {
    ASSERT_TRUE(CredentialChecker::setOwnerPassword("secret"));
    ASSERT_GT(Nerova::API::GuestUserManager::guestUserAdd("ann", "pw"), 0);
    CredentialChecker checker;
    const char* const names[] = {"owner", "ann", "nobody"};
    // The work done on this thread, so that other processes' load does not count; the
    // cheapest of a few tries, so that one-time set-ups (the decoy's hash) do not either.
    long long cheapest[3] = {-1, -1, -1};
    for (int round = 0; round < 3; ++round) {
        for (int n = 0; n < 3; ++n) {
            const long long before = threadCpuMicroseconds();
            EXPECT_EQ(0, checker.check(std::string(names[n]) + ":wrong", "10.9." + std::to_string(round) + "." + std::to_string(n)).role);
            const long long spent = threadCpuMicroseconds() - before;
            if (cheapest[n] < 0 || spent < cheapest[n]) cheapest[n] = spent;
        }
    }
    // Compares in both directions with a factor of two: if the owner's cheapest try took 40000
    // microseconds, the others must lie between 20000 and 80000.
    for (int n = 1; n < 3; ++n) {
        EXPECT_LT(cheapest[0], cheapest[n] * 2) << "the owner's name is told apart from " << names[n] << "'s";
        EXPECT_LT(cheapest[n], cheapest[0] * 2) << names[n] << "'s name is told apart from the owner's";
    }
}
