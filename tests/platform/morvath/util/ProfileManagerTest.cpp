#include "support/TempDir.h"
#include "support/TextFile.h"

#include "morvath/util/ProfileManager.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <utility>

using Nerova::API::ProfileManager;

namespace {

unsigned modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

class ProfileSettingsFileTest : public ::testing::Test {
protected:
    void TearDown() override { ProfileManager::reset(); }
    TestSupport::TempDir m_dir;
};

} // namespace

TEST_F(ProfileSettingsFileTest, TheSettingsFileIsPrivateAndAKilledSaveLeavesItWhole) {
    const std::string root = m_dir.file("new/profile");
    ProfileManager::setProfileRootDir(root);
    EXPECT_EQ(0700u, modeOf(m_dir.file("new")));
    EXPECT_EQ(0700u, modeOf(root));
    ASSERT_TRUE(ProfileManager::setSetting("OwnerPassword", "salted-hash"));
    const std::string file = root + "/profile.properties";
    EXPECT_EQ(0600u, modeOf(file));
    const std::string before = TestSupport::readFile(file);
    ASSERT_NE(std::string::npos, before.find("salted-hash"));

    // A second process dies in the middle of writing a long file: it may write no more than
    // 4 KiB into any file, and the kernel kills it when it tries.
    const pid_t saver = ::fork();
    ASSERT_NE(-1, saver);
    if (saver == 0) {
        const rlimit size{4096, 4096}, noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setrlimit(RLIMIT_FSIZE, &size);
        ProfileManager::setSetting("Filler", std::string(100000, 'x'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(saver, ::waitpid(saver, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the save was not cut short";

    EXPECT_EQ(before, TestSupport::readFile(file));
    EXPECT_EQ(0600u, modeOf(file));
    ProfileManager::setProfileRootDir(root);
    EXPECT_EQ("salted-hash", ProfileManager::getSetting("OwnerPassword"));
    EXPECT_EQ("", ProfileManager::getSetting("Filler"));
}

TEST_F(ProfileSettingsFileTest, AnOlderProfilesSettingsFileIsMadePrivateAtTheStart) {
    for (unsigned mode : {0644u, 0640u, 0666u, 0600u}) {
        SCOPED_TRACE(mode);
        const std::string root = m_dir.file("old" + std::to_string(mode));
        ASSERT_EQ(0, ::mkdir(root.c_str(), 0700));
        const std::string file = root + "/profile.properties";
        TestSupport::writeFile(file, "OwnerPassword = salted-hash\n");
        ASSERT_EQ(0, ::chmod(file.c_str(), mode));
        ProfileManager::setProfileRootDir(root);
        EXPECT_EQ(0600u, modeOf(file));
        EXPECT_EQ("salted-hash", ProfileManager::getSetting("OwnerPassword"));
    }
}

TEST(ProfileManagerTest, RemoteAdminIsOffUnlessSetToOne) {
    ProfileManager::reset();
    EXPECT_FALSE(ProfileManager::allowRemoteAdmin());
    for (const std::pair<const char*, bool>& value : {std::make_pair("1", true), std::make_pair("0", false),
                                                     std::make_pair("yes", false), std::make_pair("", false)}) {
        ProfileManager::setSetting("RemoteAdmin", value.first);
        EXPECT_EQ(value.second, ProfileManager::allowRemoteAdmin()) << value.first;
    }
    ProfileManager::reset();
}
