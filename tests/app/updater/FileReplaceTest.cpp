/*
 * Tests the file operations behind an update on real files: copying with the execute state,
 * reading and setting that state, deleting, and the choice of a buffer size. Each test works in
 * its own temporary folder under a fixed umask, since the modes of created files can depend on it.
 * Files are prepared with a known content and mode, passed to an operation, then read back through
 * the shared helpers. Failures are provoked with missing names, dangling links and folders, which
 * fail for root as well.
 */
#include "updater/FileReplace.h"

#include "UpdaterFiles.h"

#include <Poco/TemporaryFile.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Nerova::Updater;
using namespace UpdaterFiles;

namespace {

// Descriptors open in this process; a copy must close everything it opened.
std::size_t openDescriptors() {
    // The iterator holds a descriptor of its own while it walks, so the result includes that one
    // too; compare two results instead of reading one as exact.
    std::size_t count = 0;
    for (Poco::DirectoryIterator it(std::string("/proc/self/fd")), end; it != end; ++it) {
        ++count;
    }
    return count;
}

class FileReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir.createDirectories();
        // The umask belongs to the whole process, so the old one is kept for TearDown to restore.
        m_oldMask = ::umask(022);
    }
    void TearDown() override { ::umask(m_oldMask); }

    std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }

    void writeWithMode(const std::string& path, const std::string& content, mode_t mode) {
        writeFile(path, content);
        // chmod ignores the umask, so the file gets exactly this mode.
        ASSERT_EQ(0, ::chmod(path.c_str(), mode));
    }

    Poco::TemporaryFile m_dir;
    mode_t m_oldMask = 0;
};

} // namespace

TEST_F(FileReplaceTest, CopyCarriesTheSourcesExecuteState) {
    const mode_t kNew = 0;
    const struct {
        const char* name;
        mode_t source;
        mode_t existing; // kNew: no destination yet
        // An executable source adds 0111 to the destination's mode and any other source clears
        // those bits: 0600 becomes 0711, 0755 becomes 0644. A new destination starts at 0600. Mode
        // 0601 counts as not executable, because its only execute bit is not the owner's.
        mode_t expected;
    } cases[] = {
        {"0755 over 0644", 0755, 0644, 0755},
        {"0644 over 0755", 0644, 0755, 0644},
        {"0644 to a new file", 0644, kNew, 0600},
        {"0755 to a new file", 0755, kNew, 0711},
        {"0601 to a new file", 0601, kNew, 0600},
        {"0601 over 0755", 0601, 0755, 0644},
        {"0700 over 0600", 0700, 0600, 0711},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string source = file("source" + std::to_string(n));
        const std::string destination = file("destination" + std::to_string(n));
        ++n;
        writeWithMode(source, "new content", c.source);
        if (c.existing != kNew) {
            // Longer than the new content, so that a copy which failed to truncate would leave a
            // visible tail.
            writeWithMode(destination, "the old content, longer than the new", c.existing);
        }
        ASSERT_TRUE(copyFile(source, destination)) << c.name;
        EXPECT_EQ("new content", readFile(destination)) << c.name;
        EXPECT_EQ(c.expected, permissions(destination)) << std::oct << c.name << " got 0" << permissions(destination);
        EXPECT_EQ(c.source, permissions(source)) << c.name;
        EXPECT_EQ("new content", readFile(source)) << c.name;
    }
}

TEST_F(FileReplaceTest, EmptySourceEmptiesTheDestination) {
    writeWithMode(file("empty.rep"), "", 0644);
    writeWithMode(file("empty"), "old content", 0644);
    // Reaching the end of the source at once is a success, not a failed read.
    EXPECT_TRUE(copyFile(file("empty.rep"), file("empty")));
    EXPECT_TRUE(exists(file("empty")));
    EXPECT_EQ("", readFile(file("empty")));
}

TEST_F(FileReplaceTest, LargeRandomFileArrivesUnchanged) {
    // 7 MiB are 1792 blocks of 4096 bytes and 4093 bytes remain, so the copy has to handle a last
    // block that is not full.
    const std::string bytes = randomBytes(7 * 1024 * 1024 + 4093, 1234);
    writeWithMode(file("big.rep"), bytes, 0644);
    writeWithMode(file("big"), "old", 0644);
    ASSERT_TRUE(copyFile(file("big.rep"), file("big")));
    // Compared as a bool, so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(readFile(file("big")) == bytes);
}

TEST_F(FileReplaceTest, FailedCopyReportsFalseAndClosesWhatItOpened) {
    writeWithMode(file("source"), "new content", 0755);
    writeWithMode(file("destination"), "old content", 0644);
    ASSERT_EQ(0, ::symlink(file("nowhere").c_str(), file("dangling").c_str()));
    Poco::File(file("folder")).createDirectories();
    // A folder can be opened for reading but a read from it fails, which gives a failure after the
    // destination has been opened.
    Poco::File(file("folder-source")).createDirectories();
    const std::size_t before = openDescriptors();

    // Source missing or a dangling link: the destination is not touched.
    EXPECT_FALSE(copyFile(file("missing"), file("destination")));
    EXPECT_FALSE(copyFile(file("dangling"), file("destination")));
    EXPECT_EQ("old content", readFile(file("destination")));
    EXPECT_EQ(0644u, permissions(file("destination")));

    // Destination cannot be opened: nothing created, the source unchanged.
    EXPECT_FALSE(copyFile(file("source"), file("no/such/folder/destination")));
    EXPECT_FALSE(exists(file("no")));
    EXPECT_FALSE(copyFile(file("source"), file("folder")));
    EXPECT_TRUE(Poco::File(file("folder")).isDirectory());
    EXPECT_EQ("new content", readFile(file("source")));
    EXPECT_EQ(0755u, permissions(file("source")));

    // A source that opens but cannot be read: the destination is left truncated, mode kept.
    EXPECT_FALSE(copyFile(file("folder-source"), file("destination")));
    EXPECT_EQ("", readFile(file("destination")));
    EXPECT_EQ(0644u, permissions(file("destination")));

    EXPECT_EQ(before, openDescriptors());
}

TEST_F(FileReplaceTest, CopyBufferFallsBackWhenNoBlockSizeIsReported) {
    EXPECT_EQ(4096u, copyBufferSize(4096));
    EXPECT_EQ(1u, copyBufferSize(1));
    // Only a lower bound is fixed here, so the fallback size itself may change.
    EXPECT_GE(copyBufferSize(0), 4096u);
    EXPECT_GE(copyBufferSize(-1), 4096u);
}

TEST_F(FileReplaceTest, IsExecutableReadsTheBitThatAppliesToTheEffectiveUser) {
    writeWithMode(file("tool"), "#!/bin/sh\n", 0744);
    // Mode 0655 lets group and others execute but not the owner, and the user running the test
    // owns the file.
    writeWithMode(file("data"), "", 0655);
    ASSERT_EQ(0, ::symlink(file("tool").c_str(), file("link-to-tool").c_str()));
    ASSERT_EQ(0, ::symlink(file("nowhere").c_str(), file("dangling").c_str()));
    EXPECT_TRUE(isExecutable(file("tool")));
    EXPECT_FALSE(isExecutable(file("data")));
    EXPECT_TRUE(isExecutable(file("link-to-tool")));
    EXPECT_FALSE(isExecutable(file("dangling")));
    EXPECT_FALSE(isExecutable(file("missing")));
}

TEST_F(FileReplaceTest, SuperuserCountsOnlyTheOwnersBitOfAnotherUsersFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs the superuser to give a file to another user";
    }
    const uid_t otherUser = 4242;
    const gid_t otherGroup = 4242;
    writeWithMode(file("others"), "", 0);
    ASSERT_EQ(0, ::chown(file("others").c_str(), otherUser, otherGroup));
    // Root may run a file that has any execute bit, yet 0011 is expected to give false: the
    // owner's bit 0100 alone decides.
    const struct {
        mode_t mode;
        bool expected;
    } cases[] = {{0100, true}, {0011, false}, {0644, false}, {0700, true}};
    for (const auto& c : cases) {
        ASSERT_EQ(0, ::chmod(file("others").c_str(), c.mode));
        EXPECT_EQ(c.expected, isExecutable(file("others"))) << std::oct << c.mode;
    }
}

TEST_F(FileReplaceTest, SetExecutableTouchesOnlyTheExecuteBits) {
    const struct {
        mode_t before;
        bool executable;
        // Read, write and setuid bits stay as they were: 0640 with 0111 added is 0751, and 04755
        // with 0111 removed is 04644.
        mode_t after;
    } cases[] = {
        {0644, true, 0755}, {0640, true, 0751}, {0755, false, 0644}, {0711, false, 0600}, {04755, false, 04644},
    };
    for (const auto& c : cases) {
        writeWithMode(file("target"), "", c.before);
        setExecutable(file("target"), c.executable);
        EXPECT_EQ(c.after, permissions(file("target"))) << std::oct << c.before;
    }
    // A missing file is passed over and must not be created.
    setExecutable(file("missing"), true);
    EXPECT_FALSE(exists(file("missing")));
}

TEST_F(FileReplaceTest, DeleteFileRemovesOnlyTheName) {
    writeFile(file("staged.rep"), "x");
    writeFile(file("target"), "kept");
    ASSERT_EQ(0, ::symlink(file("target").c_str(), file("link.rep").c_str()));
    Poco::File(file("folder.rep")).createDirectories();

    EXPECT_TRUE(deleteFile(file("staged.rep")));
    EXPECT_FALSE(exists(file("staged.rep")));
    // The link itself goes, while the file it points to keeps its content.
    EXPECT_TRUE(deleteFile(file("link.rep")));
    EXPECT_FALSE(exists(file("link.rep")));
    EXPECT_EQ("kept", readFile(file("target")));

    // A name that is already gone and a folder both report false, and the folder stays.
    EXPECT_FALSE(deleteFile(file("staged.rep")));
    EXPECT_FALSE(deleteFile(file("folder.rep")));
    EXPECT_TRUE(Poco::File(file("folder.rep")).isDirectory());
}
