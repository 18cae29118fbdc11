/*
 * Tests the built updater as a separate process, through its exit status, both output streams and
 * the files it leaves. The program is copied into one folder and started from another, so that
 * work done in the wrong one shows up. It is expected to print its starting line first and then to
 * apply an update pending in its own folder, whatever the working directory holds. One test runs
 * it under valgrind, where a memory error alters the exit status.
 */
#include "UpdaterFiles.h"

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <gtest/gtest.h>

using namespace UpdaterFiles;

namespace {

// The real program, copied into "install" of a temp folder and started from "start" there,
// so that a test sees which folder it works in.
class UpdaterProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root.createDirectories();
        Poco::File(install()).createDirectories();
        Poco::File(start()).createDirectories();
        // The copy makes the temporary install folder the program's own folder, in place of the
        // one it was built in.
        Poco::File(UPDATER_PROGRAM).copyTo(install() + "/updater");
        ASSERT_EQ(0, ::chmod((install() + "/updater").c_str(), 0755));
    }

    std::string install() const { return m_root.path() + "/install"; }
    std::string start() const { return m_root.path() + "/start"; }

    struct Result {
        int status;
        std::string out;
        std::string err;
    };

    // The program, or with a tool the tool running it.
    Result run(const Poco::Process::Args& args = {}, const std::string& tool = "", Poco::Process::Args toolArgs = {}) {
        Poco::Pipe outPipe;
        Poco::Pipe errPipe;
        const std::string program = install() + "/updater";
        if (!tool.empty()) {
            // The program's path follows the tool's options and precedes the program's own
            // arguments, as in valgrind -q --error-exitcode=99 install/updater.
            toolArgs.push_back(program);
            toolArgs.insert(toolArgs.end(), args.begin(), args.end());
        }
        // start() becomes the child's working directory, and the null pipe leaves it the standard
        // input of the test.
        Poco::ProcessHandle handle = Poco::Process::launch(tool.empty() ? program : tool, tool.empty() ? args : toolArgs,
                                                           start(), nullptr, &outPipe, &errPipe);
        Poco::PipeInputStream outStream(outPipe);
        Poco::PipeInputStream errStream(errPipe);
        Result result{0, "", ""};
        // Reads until the child closes the stream. This comes before wait, because a child blocked
        // on a full output pipe would never exit.
        Poco::StreamCopier::copyToString(outStream, result.out);
        Poco::StreamCopier::copyToString(errStream, result.err);
        result.status = handle.wait();
        return result;
    }

    // The same pending update in both folders; only the one in the program's folder may change.
    void stageIn(const std::string& dir) {
        writeFile(dir + "/doupdate", "");
        // The contents name their folder, so a replaced file shows which staged copy it came from.
        writeFile(dir + "/lib/libexplorer.so", "old " + dir);
        writeFile(dir + "/lib/libexplorer.so.rep", "new " + dir);
        writeFile(dir + "/manifest.xml.rep", manifestXml({"lib/libexplorer.so"}));
        // Lists nothing, so the library can be replaced only through the staged manifest.
        writeFile(dir + "/manifest.xml", manifestXml({}));
    }

    Poco::TemporaryFile m_root;
};

} // namespace

TEST_F(UpdaterProgramTest, IdleRunPrintsTheStartingLineAndChangesNothing) {
    writeFile(install() + "/lib/libexplorer.so", "installed");
    writeFile(install() + "/lib/libexplorer.so.rep", "staged");
    writeFile(install() + "/manifest.xml.rep", manifestXml({"lib/libexplorer.so"}));
    stageIn(start()); // a marker where the program was started from is no concern of it
    // Taken from the root, so it covers the install folder and the start folder together.
    const auto before = snapshot(m_root.path());

    // Neither an option nor the marker's name given as an argument starts an update.
    const Result result = run({"--force", "doupdate"});
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("(Re)Starting Nerova..\n", result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(before, snapshot(m_root.path()));
}

TEST_F(UpdaterProgramTest, AppliesTheUpdateInItsOwnFolder) {
    stageIn(install());
    stageIn(start());
    // Read beforehand, because the run moves this file to manifest.xml.
    const std::string staged = readFile(install() + "/manifest.xml.rep");
    const auto startBefore = snapshot(start());

    const Result result = run();
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("(Re)Starting Nerova..\n"
              "Updating lib/libexplorer.so.rep\n"
              "Deleting lib/libexplorer.so.rep\n",
              result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ("new " + install(), readFile(install() + "/lib/libexplorer.so"));
    EXPECT_FALSE(exists(install() + "/lib/libexplorer.so.rep"));
    EXPECT_FALSE(exists(install() + "/doupdate"));
    EXPECT_FALSE(exists(install() + "/manifest.xml.rep"));
    EXPECT_EQ(staged, readFile(install() + "/manifest.xml"));
    EXPECT_EQ(startBefore, snapshot(start()));
}

TEST_F(UpdaterProgramTest, FailedCopyEndsWithStatusOne) {
    stageIn(install());
    Poco::File(install() + "/lib/libexplorer.so").remove();
    // A folder in the library's place cannot be opened for writing, so the copy fails for root
    // too.
    Poco::File(install() + "/lib/libexplorer.so").createDirectories();

    const Result result = run();
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("(Re)Starting Nerova..\n"
              "Updating lib/libexplorer.so.rep\n"
              "Failed Copying lib/libexplorer.so.rep\n"
              "Unable to launch application. Please reinstall application!\n",
              result.out);
    EXPECT_EQ("", result.err);
    EXPECT_TRUE(exists(install() + "/doupdate"));
    EXPECT_TRUE(exists(install() + "/lib/libexplorer.so.rep"));
}

TEST_F(UpdaterProgramTest, AStagedManifestCutAfterAUTF8LeadByteIsNotReadPast) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "valgrind cannot run a program built with a sanitizer";
#endif
    stageIn(install());
    // "<?xml><e h=\"" and the first byte of a three-byte character, and nothing more.
    writeFile(install() + "/manifest.xml.rep", "\x3c\x3f\x78\x6d\x6c\x3e\x3c\x65\x20\x68\x3d\x22\xe2");
    // Gives the run a usable list to fall back on, so it can still end with status 0.
    writeFile(install() + "/manifest.xml", manifestXml({"lib/libexplorer.so"}));

    // With --error-exitcode valgrind returns 99 if it reported an error and the program's own
    // status otherwise, and -q keeps it silent unless it has something to report. Status 0
    // therefore stands for a successful update without a reported memory error.
    const Result result = run({}, "valgrind", {"-q", "--error-exitcode=99"});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
    EXPECT_EQ("(Re)Starting Nerova..\n"
              "Failed loading manifest.xml.rep, trying manifest.xml\n"
              "Updating lib/libexplorer.so.rep\n"
              "Deleting lib/libexplorer.so.rep\n",
              result.out);
    EXPECT_EQ("new " + install(), readFile(install() + "/lib/libexplorer.so"));
}
