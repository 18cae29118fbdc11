/*
 * Copies files and folder trees with a background job and checks what arrives and what is left
 * behind. A job takes a source and a destination folder, is started and awaited through its
 * activity, and afterwards tells its success, target, entries and bytes. Where timing matters, a
 * gate set up before the start holds the copy at a chosen path; the test then looks, interferes or
 * releases the job, and opens the gate. Several tests depend on the copy growing under a temporary
 * name, with the target name appearing only at the end.
 */
#include "morvath/util/FolderCopyActivity.h"

#include "support/CopyGate.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using Nerova::Util::FolderCopyActivity;
using TestSupport::CopyGate;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

struct stat statOf(const std::string& path) {
    // Zeroed, so that a failed lstat gives mode 0 and the checks on it fail. lstat describes a
    // link itself, not its target.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// The mask keeps the set-id and sticky bits besides the permissions, so a set-id bit left on a
// copy shows up when compared with 0755.
unsigned modeOf(const std::string& path) { return static_cast<unsigned>(statOf(path).st_mode & 07777); }

std::string linkText(const std::string& path) {
    char text[4096];
    const ssize_t length = ::readlink(path.c_str(), text, sizeof(text));
    // readlink writes no closing zero, so the length it returns bounds the text. Anything but a
    // link gives the marker text.
    return length < 0 ? std::string("<no link>") : std::string(text, static_cast<std::size_t>(length));
}

// Poco leaves out "." and ".." but lists hidden names, so a leftover temporary copy would show.
// The order is that of the file system; callers compare at most one name or just the number.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) names.push_back(it.name());
    return names;
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // i * 131 alone repeats every 256 bytes. The i / 4093 shifts the pattern as it goes on, so
    // swapped blocks are noticed: byte 0 is 0, while byte 4096 is 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    return bytes;
}

// Runs a copy to its end.
std::unique_ptr<FolderCopyActivity> copyAll(const std::string& source, const std::string& destination) {
    std::unique_ptr<FolderCopyActivity> job(new FolderCopyActivity(source, destination));
    job->activity().start();
    job->activity().wait();
    return job;
}

} // namespace

TEST(FolderCopyActivityTest, CopiesBytesAndLinksAsTheyAreAndLeavesOutWhatIsNoFile) {
    TestSupport::TempDir dir;
    const std::string src = dir.file("src/tree");
    Poco::File(src + "/sub/deeper").createDirectories();
    Poco::File(src + "/locked").createDirectories();
    Poco::File(src + "/group").createDirectories();
    Poco::File(dir.file("dst")).createDirectories();
    const std::string big = pattern(3u << 20);
    writeFile(src + "/a.txt", "alpha");
    writeFile(src + "/empty.txt", "");
    writeFile(src + "/big.bin", big);
    writeFile(src + "/sub/deeper/c.txt", "gamma");
    // Written before the folder becomes 0555, after which its owner could no longer add a file.
    writeFile(src + "/locked/inside.txt", "inside");
    writeFile(src + "/setid.sh", "#!/bin/sh\n");
    ::chmod((src + "/setid.sh").c_str(), 06755);
    ::chmod((src + "/group").c_str(), 02755);
    ::chmod((src + "/locked").c_str(), 0555);
    ASSERT_EQ(0, ::symlink("a.txt", (src + "/relative").c_str()));
    // Nothing is created under that name, so a copy that followed the link would find no file.
    ASSERT_EQ(0, ::symlink(dir.file("outside").c_str(), (src + "/dangling").c_str()));
    // Opening a FIFO for reading blocks until a writer comes, and there is none here, so a copy
    // that treated it as a file would hang.
    ASSERT_EQ(0, ::mkfifo((src + "/fifo").c_str(), 0644));

    TestSupport::LogCapture log("FolderCopy");
    std::unique_ptr<FolderCopyActivity> job = copyAll(src, dir.file("dst"));
    const std::string out = dir.file("dst/tree");
    ASSERT_TRUE(job->succeeded()) << log.all();
    EXPECT_EQ(out, job->target());
    EXPECT_EQ("alpha", readFile(out + "/a.txt"));
    EXPECT_EQ("", readFile(out + "/empty.txt"));
    EXPECT_TRUE(readFile(out + "/big.bin") == big) << "the big file's bytes";
    EXPECT_EQ("gamma", readFile(out + "/sub/deeper/c.txt"));
    EXPECT_EQ("inside", readFile(out + "/locked/inside.txt"));
    EXPECT_TRUE(S_ISLNK(statOf(out + "/relative").st_mode));
    EXPECT_EQ("a.txt", linkText(out + "/relative"));
    EXPECT_EQ(dir.file("outside"), linkText(out + "/dangling")) << "copied, not followed";
    EXPECT_FALSE(Poco::File(out + "/fifo").exists());
    EXPECT_TRUE(log.has("skipped " + src + "/fifo")) << log.all();
    EXPECT_EQ(0755u, modeOf(out + "/setid.sh")) << "no set-id bits";
    EXPECT_EQ(0755u, modeOf(out + "/group"));
    // The copy keeps the mode without write permission, although inside.txt had to be put into it.
    EXPECT_EQ(0555u, modeOf(out + "/locked"));
    // The tree, sub, deeper, locked, group; seven files and links; the FIFO not counted.
    EXPECT_EQ(5u + 8u, job->entries());
    // a.txt, c.txt, big.bin, inside.txt and setid.sh: 5 + 5 + 3145728 + 6 + 10 = 3145754. The
    // empty file and the links add nothing.
    EXPECT_EQ(5u + 5u + big.size() + 6u + 10u, job->bytes());
    EXPECT_EQ(std::vector<std::string>{"tree"}, namesIn(dir.file("dst"))) << "no temporary copy is left";
    EXPECT_TRUE(log.has("Copied " + src + " to " + out + ": 13 entries")) << log.all();
    ::chmod((out + "/locked").c_str(), 0755);
    ::chmod((src + "/locked").c_str(), 0755);
}

TEST(FolderCopyActivityTest, AFileIsCopiedUnderItsNameAlsoFromAnotherFileSystem) {
    TestSupport::TempDir dir;
    Poco::File(dir.file("dst")).createDirectories();
    writeFile(dir.file("f.bin"), pattern(100000));
    EXPECT_TRUE(copyAll(dir.file("f.bin"), dir.file("dst"))->succeeded());
    EXPECT_TRUE(readFile(dir.file("dst/f.bin")) == pattern(100000));

    // The kernel copies nothing across file systems here: the bytes go through our reads.
    const std::string shm = "/dev/shm/nerova-copy-" + std::to_string(::getpid());
    if (!Poco::File("/dev/shm").exists()) return;
    writeFile(shm, pattern(3u << 20));
    std::unique_ptr<FolderCopyActivity> job = copyAll(shm, dir.file("dst"));
    // copyAll has waited for the end, so the source can be removed before the results are checked.
    Poco::File(shm).remove();
    EXPECT_TRUE(job->succeeded());
    EXPECT_TRUE(readFile(dir.file("dst/nerova-copy-" + std::to_string(::getpid()))) == pattern(3u << 20));
}

TEST(FolderCopyActivityTest, TheTargetAppearsOnlyWhole) {
    TestSupport::TempDir dir;
    Poco::File(dir.file("src/tree/sub")).createDirectories();
    Poco::File(dir.file("dst")).createDirectories();
    writeFile(dir.file("src/tree/a.txt"), "a");
    writeFile(dir.file("src/tree/sub/b.txt"), "b");
    // Must exist before the job starts, or the copy could pass b.txt unheld.
    CopyGate gate("sub/b.txt");
    FolderCopyActivity job(dir.file("src/tree"), dir.file("dst"));
    job.activity().start();
    ASSERT_TRUE(gate.waitUntilHeld());
    EXPECT_TRUE(job.activity().isRunning());
    const std::vector<std::string> during = namesIn(dir.file("dst"));
    ASSERT_EQ(1u, during.size());
    // A position of 0 means that the name begins with ".copy-"; the final name is not there yet.
    EXPECT_EQ(0u, during.front().find(".copy-")) << "a hidden temporary copy: " << during.front();
    // The folders tree and sub lie on the way to b.txt. Whether a.txt was copied before depends on
    // the order of the directory, so it is not counted on.
    EXPECT_GE(job.entries(), 2u) << "the progress so far";
    gate.open();
    job.activity().wait();
    EXPECT_TRUE(job.succeeded());
    EXPECT_EQ(std::vector<std::string>{"tree"}, namesIn(dir.file("dst")));
    EXPECT_EQ("b", readFile(dir.file("dst/tree/sub/b.txt")));
}

TEST(FolderCopyActivityTest, AFailedStoppedOrOvertakenCopyLeavesNothingOfItsOwn) {
    enum Ending { FAILS, STOPS, OVERTAKEN };
    for (Ending ending : {FAILS, STOPS, OVERTAKEN}) {
        SCOPED_TRACE(ending);
        TestSupport::TempDir dir;
        Poco::File(dir.file("src/tree/sub")).createDirectories();
        // This folder becomes read-only below, so clearing away an unfinished copy also has to
        // cope with a folder of that mode.
        Poco::File(dir.file("src/tree/locked")).createDirectories();
        Poco::File(dir.file("dst")).createDirectories();
        writeFile(dir.file("src/tree/a.txt"), "a");
        writeFile(dir.file("src/tree/locked/l.txt"), "l");
        writeFile(dir.file("src/tree/sub/b.txt"), "b");
        ::chmod(dir.file("src/tree/locked").c_str(), 0555);
        CopyGate gate("sub/b.txt");
        FolderCopyActivity job(dir.file("src/tree"), dir.file("dst"));
        job.activity().start();
        ASSERT_TRUE(gate.waitUntilHeld());
        // The ending is set up while the copy is held, so the copy meets it once the gate opens.
        // stop() only asks the activity to end; wait() further down sees it end.
        if (ending == FAILS) gate.fail();
        if (ending == STOPS) job.activity().stop();
        if (ending == OVERTAKEN) {
            // Another tree takes the target name while the copy is still under its temporary one.
            // The copy must then fail and neither replace that tree nor add to it, so mine.txt
            // stays alone.
            Poco::File(dir.file("dst/tree")).createDirectories();
            writeFile(dir.file("dst/tree/mine.txt"), "mine");
        }
        gate.open();
        job.activity().wait();
        EXPECT_FALSE(job.succeeded());
        EXPECT_EQ(ending == OVERTAKEN ? std::vector<std::string>{"tree"} : std::vector<std::string>{}, namesIn(dir.file("dst")));
        if (ending == OVERTAKEN) {
            EXPECT_EQ(std::vector<std::string>{"mine.txt"}, namesIn(dir.file("dst/tree")));
        }
        ::chmod(dir.file("src/tree/locked").c_str(), 0755);
    }
}

TEST(FolderCopyActivityTest, ACopyIntoItsOwnSourceNeverWalksIntoItself) {
    TestSupport::TempDir dir;
    Poco::File(dir.file("tree/sub")).createDirectories();
    writeFile(dir.file("tree/a.txt"), "a");
    // The destination lies inside the source, so the growing copy turns up in the folder being
    // walked.
    std::unique_ptr<FolderCopyActivity> job = copyAll(dir.file("tree"), dir.file("tree/sub"));
    EXPECT_TRUE(job->succeeded());
    EXPECT_EQ("a", readFile(dir.file("tree/sub/tree/a.txt")));
    // The folder sub is copied, but empty: its only content is the copy itself.
    EXPECT_EQ(std::vector<std::string>{}, namesIn(dir.file("tree/sub/tree/sub"))) << "the copy holds no copy of itself";
}

TEST(FolderCopyActivityTest, AReleasedCopyRunsToItsEndAndTheStopWaitsForIt) {
    TestSupport::TempDir dir;
    Poco::File(dir.file("src/tree")).createDirectories();
    Poco::File(dir.file("dst")).createDirectories();
    for (int i = 0; i < 200; ++i) writeFile(dir.file("src/tree/f" + std::to_string(i)), std::to_string(i));
    // Releasing a job that was not started must not leave waitForReleased waiting for it.
    FolderCopyActivity::release(new FolderCopyActivity(dir.file("src/tree"), dir.file("dst"))) /* never started */;
    CopyGate gate("tree");
    FolderCopyActivity* job = new FolderCopyActivity(dir.file("src/tree"), dir.file("dst"));
    job->activity().start();
    ASSERT_TRUE(gate.waitUntilHeld());
    // Gives the job away while it is held. release has to return without waiting for the copy,
    // since the gate opens only afterwards, and the pointer is not used again.
    FolderCopyActivity::release(job);
    gate.open();
    // With the job given away, this is how the test learns that the files are complete and can be
    // counted.
    FolderCopyActivity::waitForReleased();
    EXPECT_EQ(200u, namesIn(dir.file("dst/tree")).size());
    EXPECT_EQ("199", readFile(dir.file("dst/tree/f199")));
}
