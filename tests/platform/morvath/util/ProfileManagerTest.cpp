/*
 * Checks that ProfileManager keeps its settings in a file private to its owner, that a save cut
 * short does not damage that file, and that running threads see changes at once. One test kills a
 * forked process in the middle of a save, and another changes settings in one thread and reads
 * them in a second that lives on. Others start from files with wider modes or read the remote
 * admin switch. The settings belong to the whole process, so each test ends with a reset.
 */
#include "support/TempDir.h"
#include "support/TextFile.h"

#include "morvath/util/ProfileManager.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

using Nerova::API::ProfileManager;

namespace {

// A failed stat gives 0xFFFF, which no real mode can equal: the mask 07777 is 0xFFF.
unsigned modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// A thread of its own that runs what it is given and lives on between the calls, keeping what it
// read before, as a request thread does.
class OtherThread {
public:
    OtherThread() : m_thread([this] { loop(); }) {}
    ~OtherThread() {
        {
            // The flag is set under the lock, so the loop cannot miss it between testing its
            // condition and going to sleep.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        // The thread uses the other members, so it must end before they are destroyed.
        m_thread.join();
    }

    // Hands the work over and waits for its result. m_work serves as job and busy flag in one: it
    // is set here, and the loop empties it once m_result is ready. There is room for one job, so
    // only one caller at a time may use this.
    std::string run(std::function<std::string()> work) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_work = std::move(work);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_work; });
        return m_result;
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || m_work; });
            if (m_stop) return;
            // The work runs with the mutex held, so it must not call run on the same object.
            m_result = m_work();
            m_work = nullptr;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<std::string()> m_work;
    std::string m_result;
    bool m_stop = false;
    // Declared last, so the mutex, the condition and the flag are ready before the thread starts
    // to use them.
    std::thread m_thread;
};

class ProfileSettingsFileTest : public ::testing::Test {
protected:
    void TearDown() override { ProfileManager::reset(); }
    TestSupport::TempDir m_dir;
};

} // namespace

TEST_F(ProfileSettingsFileTest, TheSettingsFileIsPrivateAndAKilledSaveLeavesItWhole) {
    const std::string root = m_dir.file("new/profile");
    ProfileManager::setProfileRootDir(root);
    // Neither folder existed, so the parent made on the way has to be private as well as the
    // profile itself.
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
        // The limits are set in the child and bind it alone. The core limit of 0 is there because
        // SIGXFSZ would by default dump core.
        const rlimit size{4096, 4096}, noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setrlimit(RLIMIT_FSIZE, &size);
        // The 100000 characters cannot fit into 4096 bytes, so this should not return. If it does,
        // _exit ends the child without the destructors it shares with the parent, such as the
        // temporary folder's, and the parent sees no signal and fails the test.
        ProfileManager::setSetting("Filler", std::string(100000, 'x'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(saver, ::waitpid(saver, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the save was not cut short";

    // A save that wrote straight into this file would have left it changed and cut off at 4096
    // bytes.
    EXPECT_EQ(before, TestSupport::readFile(file));
    EXPECT_EQ(0600u, modeOf(file));
    ProfileManager::setProfileRootDir(root);
    EXPECT_EQ("salted-hash", ProfileManager::getSetting("OwnerPassword"));
    EXPECT_EQ("", ProfileManager::getSetting("Filler"));
}

TEST_F(ProfileSettingsFileTest, AThreadThatReadTheSettingsBeforeSeesEachChangeAtOnce) {
    const std::string root = m_dir.file("one");
    const std::string otherRoot = m_dir.file("two");
    ProfileManager::setProfileRootDir(root);
    OtherThread reader;
    auto seen = [&reader] {
        return reader.run([] { return ProfileManager::getSetting("PeerName", "none") + " in " + ProfileManager::getProfileRootDir(); });
    };
    // This first read comes before any change, so the thread already holds whatever it keeps from
    // earlier reads.
    ASSERT_EQ("none in " + root, seen());
    struct Case {
        const char* change;
        std::function<void()> make;
        std::string expected;
    } cases[] = {
        {"set", [] { ProfileManager::setSetting("PeerName", "a"); }, "a in " + root},
        {"set again", [] { ProfileManager::setSetting("PeerName", "b"); }, "b in " + root},
        {"removed", [] { ProfileManager::removeSetting("PeerName"); }, "none in " + root},
        {"written by another process",
         [&root] {
             // This goes past ProfileManager, so refreshSettings has to follow. The spaces around
             // "=" are not part of the value.
             TestSupport::writeFile(root + "/profile.properties", "PeerName = written elsewhere\n");
             ProfileManager::refreshSettings();
         },
         "written elsewhere in " + root},
        {"another profile", [&otherRoot] { ProfileManager::setProfileRootDir(otherRoot); }, "none in " + otherRoot},
        {"reset", [] { ProfileManager::reset(); }, "none in "},
    };
    // The rows build on one another: "removed" needs the value set before it, and "reset" leaves
    // the root empty, hence the expected text that ends after "in ".
    for (const Case& c : cases) {
        c.make();
        EXPECT_EQ(c.expected, seen()) << c.change;
    }
}

TEST_F(ProfileSettingsFileTest, AnOlderProfilesSettingsFileIsMadePrivateAtTheStart) {
    for (unsigned mode : {0644u, 0640u, 0666u, 0600u}) {
        SCOPED_TRACE(mode);
        // The name carries the mode in decimal, 0644 giving "old420", so each pass has its own
        // folder.
        const std::string root = m_dir.file("old" + std::to_string(mode));
        ASSERT_EQ(0, ::mkdir(root.c_str(), 0700));
        const std::string file = root + "/profile.properties";
        TestSupport::writeFile(file, "OwnerPassword = salted-hash\n");
        // The mode of a newly written file depends on the umask, so it is set outright.
        ASSERT_EQ(0, ::chmod(file.c_str(), mode));
        ProfileManager::setProfileRootDir(root);
        // Nothing has been saved since the file was written, so opening the profile alone must
        // have narrowed the mode.
        EXPECT_EQ(0600u, modeOf(file));
        EXPECT_EQ("salted-hash", ProfileManager::getSetting("OwnerPassword"));
    }
}

TEST(ProfileManagerTest, RemoteAdminIsOffUnlessSetToOne) {
    // The first check has to see no value at all, not one left by an earlier test.
    ProfileManager::reset();
    EXPECT_FALSE(ProfileManager::allowRemoteAdmin());
    for (const std::pair<const char*, bool>& value : {std::make_pair("1", true), std::make_pair("0", false),
                                                     std::make_pair("yes", false), std::make_pair("", false)}) {
        ProfileManager::setSetting("RemoteAdmin", value.first);
        EXPECT_EQ(value.second, ProfileManager::allowRemoteAdmin()) << value.first;
    }
    ProfileManager::reset();
}
