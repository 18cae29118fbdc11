/*
 * Runs applyPendingUpdate on prepared folders and checks its status, its printed lines and the
 * files left behind. The file doupdate marks an update as pending; without it nothing happens. The
 * run takes its paths from manifest.xml.rep, or from manifest.xml when the first is unusable, then
 * copies each path's .rep file over the path and deletes the .rep. At the end it removes the
 * marker and moves a usable staged manifest to manifest.xml. A failed copy returns 1 and keeps the
 * marker and the remaining staged files, so a later run can resume.
 */
#include "updater/UpdateRun.h"

#include "UpdaterFiles.h"

#include <Poco/TemporaryFile.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

using Nerova::Updater::applyPendingUpdate;
using namespace UpdaterFiles;

namespace {

// The last line of the runs here that end with status 1.
const std::string kReinstall = "Unable to launch application. Please reinstall application!";
// Also printed by runs that go on to succeed with the installed manifest, so it is no sign of a
// failed update.
const std::string kFallback = "Failed loading manifest.xml.rep, trying manifest.xml";

// Runs the update in a temp folder made the working directory, as the program does in its own.
class UpdateRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir.createDirectories();
        m_startDir = Poco::Path::current();
        // The update works on relative paths, so the working directory, which is shared by the
        // whole process, selects the folder it changes.
        ASSERT_EQ(0, ::chdir(m_dir.path().c_str()));
        m_oldMask = ::umask(022);
    }
    void TearDown() override {
        ::umask(m_oldMask);
        // Goes back before m_dir's destructor deletes the folder, or the next test would start in
        // a removed directory.
        ASSERT_EQ(0, ::chdir(m_startDir.c_str()));
    }

    struct Result {
        int status;
        std::vector<std::string> lines;
    };

    Result apply() {
        std::ostringstream captured;
        std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
        const int status = applyPendingUpdate();
        // Put back before captured goes out of scope, or cout would keep a pointer to a destroyed
        // buffer.
        std::cout.rdbuf(old);
        Result result{status, {}};
        std::istringstream in(captured.str());
        for (std::string line; std::getline(in, line);) {
            result.lines.push_back(line);
        }
        // getline accepts a last line without its newline, so the ending is checked separately.
        EXPECT_TRUE(captured.str().empty() || captured.str().back() == '\n');
        return result;
    }

    // An installed file and its staged copy.
    void stage(const std::string& path, const std::string& installed, const std::string& staged) {
        writeFile(path, installed);
        writeFile(path + ".rep", staged);
    }

    Poco::TemporaryFile m_dir;
    std::string m_startDir;
    mode_t m_oldMask = 0;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(UpdateRunTest, WithoutMarkerNothingIsTouched) {
    stage("a", "old a", "new a");
    // Everything but doupdate is ready, so the missing marker is the only thing that holds the
    // update back.
    writeFile("manifest.xml.rep", manifestXml({"a"}));
    writeFile("manifest.xml", manifestXml({}));
    const auto before = snapshot(".");

    const Result result = apply();
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(Lines{}, result.lines);
    EXPECT_EQ(before, snapshot("."));
}

TEST_F(UpdateRunTest, WithoutUsableManifestTheUpdateStaysPending) {
    // Neither manifest present, and both present but unusable.
    const struct {
        // Null means that neither manifest is written for this case.
        const char* staged;
        const char* installed;
    } cases[] = {
        {nullptr, nullptr},
        {"<NerovaManifest><Files>", "<NerovaManifest><Files><File/></Files></NerovaManifest>"},
    };
    for (const auto& c : cases) {
        ::unlink("manifest.xml.rep");
        ::unlink("manifest.xml");
        writeFile("doupdate", "");
        stage("a", "old a", "new a");
        if (c.staged) {
            writeFile("manifest.xml.rep", c.staged);
            writeFile("manifest.xml", c.installed);
        }
        // Includes doupdate and the staged copy, so equality after the run shows that the update
        // can be tried again.
        const auto before = snapshot(".");

        const Result result = apply();
        EXPECT_EQ(1, result.status);
        EXPECT_EQ((Lines{kFallback, "Failed loading manifest.xml", kReinstall}), result.lines);
        EXPECT_EQ(before, snapshot("."));
    }
}

TEST_F(UpdateRunTest, AppliesTheStagedManifestAndPromotesIt) {
    writeFile("doupdate", "");
    stage("updater", "old updater", "new updater");
    stage("lib/plugins/libfenwyk.so", "old plugin", "new plugin");
    // A second folder outside the working directory, for an entry with an absolute path; its
    // destructor removes it.
    Poco::TemporaryFile elsewhere;
    const std::string absolute = elsewhere.path() + "/nerovagtk";
    stage(absolute, "old launcher", "new launcher");
    const std::string staged = manifestXml({"updater", "lib/plugins/libfenwyk.so", absolute});
    writeFile("manifest.xml.rep", staged);
    // Lists less than the staged manifest: had this one been used, two of the files would stay
    // old.
    writeFile("manifest.xml", manifestXml({"updater"}));

    const Result result = apply();
    EXPECT_EQ(0, result.status);
    EXPECT_EQ((Lines{"Updating updater.rep", "Deleting updater.rep", "Updating lib/plugins/libfenwyk.so.rep",
                     "Deleting lib/plugins/libfenwyk.so.rep", "Updating " + absolute + ".rep",
                     "Deleting " + absolute + ".rep"}),
              result.lines);
    EXPECT_EQ("new updater", readFile("updater"));
    EXPECT_EQ("new plugin", readFile("lib/plugins/libfenwyk.so"));
    EXPECT_EQ("new launcher", readFile(absolute));
    EXPECT_FALSE(exists("updater.rep"));
    EXPECT_FALSE(exists("lib/plugins/libfenwyk.so.rep"));
    EXPECT_FALSE(exists(absolute + ".rep"));
    EXPECT_FALSE(exists("doupdate"));
    EXPECT_FALSE(exists("manifest.xml.rep"));
    EXPECT_EQ(staged, readFile("manifest.xml"));
}

TEST_F(UpdateRunTest, ReplacedFilesKeepTheStagedExecuteState) {
    writeFile("doupdate", "");
    stage("tool", "old", "#!/bin/sh\n");
    ASSERT_EQ(0, ::chmod("tool", 0644));
    ASSERT_EQ(0, ::chmod("tool.rep", 0755));
    stage("readme", "old", "new");
    ASSERT_EQ(0, ::chmod("readme", 0755));
    ASSERT_EQ(0, ::chmod("readme.rep", 0644));
    // No newtool is installed, so the copy has to create it.
    writeFile("newtool.rep", "#!/bin/sh\n");
    ASSERT_EQ(0, ::chmod("newtool.rep", 0755));
    writeFile("manifest.xml.rep", manifestXml({"tool", "readme", "newtool"}));

    EXPECT_EQ(0, apply().status);
    // The execute bits are set or cleared on the installed file's own mode: 0644 gives 0755 and
    // 0755 gives 0644. A new file goes from 0600 to 0711 rather than to the staged 0755.
    EXPECT_EQ(0755u, permissions("tool"));
    EXPECT_EQ(0644u, permissions("readme"));
    EXPECT_EQ(0711u, permissions("newtool"));
}

TEST_F(UpdateRunTest, FallsBackToTheInstalledManifest) {
    writeFile("doupdate", "");
    stage("a", "old a", "new a");
    const std::string installed = manifestXml({"a"});
    writeFile("manifest.xml", installed);

    const Result result = apply();
    EXPECT_EQ(0, result.status);
    EXPECT_EQ((Lines{kFallback, "Updating a.rep", "Deleting a.rep"}), result.lines);
    EXPECT_EQ("new a", readFile("a"));
    EXPECT_FALSE(exists("doupdate"));
    // A manifest used as the fallback stays where it is, since there is nothing to promote.
    EXPECT_EQ(installed, readFile("manifest.xml"));
    EXPECT_FALSE(exists("manifest.xml.rep"));
}

TEST_F(UpdateRunTest, UnusableStagedManifestDoesNotReplaceTheInstalledOne) {
    writeFile("doupdate", "");
    stage("a", "old a", "new a");
    const std::string installed = manifestXml({"a"});
    writeFile("manifest.xml", installed);
    // Well-formed XML, but unusable without a Files element.
    writeFile("manifest.xml.rep", "<NerovaManifest><Other/></NerovaManifest>");

    const Result result = apply();
    EXPECT_EQ(0, result.status);
    EXPECT_EQ((Lines{kFallback, "Updating a.rep", "Deleting a.rep"}), result.lines);
    EXPECT_EQ("new a", readFile("a"));
    EXPECT_EQ(installed, readFile("manifest.xml"));
    // The unusable staged manifest is deleted without being promoted, so it does not linger after
    // the update.
    EXPECT_FALSE(exists("manifest.xml.rep"));
    EXPECT_FALSE(exists("doupdate"));
}

TEST_F(UpdateRunTest, FailedManifestPromotionKeepsTheStagedManifest) {
    writeFile("doupdate", "");
    stage("a", "old a", "new a");
    const std::string staged = manifestXml({"a"});
    writeFile("manifest.xml.rep", staged);
    // A folder of that name stands in the way of the promotion.
    Poco::File("manifest.xml").createDirectories();

    const Result result = apply();
    // The listed files are already replaced by then, so the failed promotion changes neither the
    // status nor the output.
    EXPECT_EQ(0, result.status);
    EXPECT_EQ((Lines{"Updating a.rep", "Deleting a.rep"}), result.lines);
    EXPECT_FALSE(exists("doupdate"));
    // It is the only manifest left, so it must survive the failed promotion.
    EXPECT_EQ(staged, readFile("manifest.xml.rep"));
}

TEST_F(UpdateRunTest, EmptyFileListOnlyFinishesTheUpdate) {
    writeFile("doupdate", "");
    stage("a", "old a", "new a");
    // A usable manifest may list nothing. Being empty does not trigger the fallback to
    // manifest.xml, which would have replaced a.
    const std::string staged = "<NerovaManifest><Files><!-- none --> </Files></NerovaManifest>";
    writeFile("manifest.xml.rep", staged);
    writeFile("manifest.xml", manifestXml({"a"}));

    const Result result = apply();
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(Lines{}, result.lines);
    EXPECT_EQ("old a", readFile("a"));
    EXPECT_TRUE(exists("a.rep"));
    EXPECT_FALSE(exists("doupdate"));
    EXPECT_FALSE(exists("manifest.xml.rep"));
    EXPECT_EQ(staged, readFile("manifest.xml"));
}

TEST_F(UpdateRunTest, EntriesOfAnyNameCountAndMissingCopiesArePassedOver) {
    writeFile("doupdate", "");
    stage("a", "old a", "new a");
    writeFile("b", "old b"); // no staged copy
    stage("c", "old c", "new c");
    writeFile("manifest.xml.rep", "<NerovaManifest><Files><File Path=\"a\"/><!-- b follows -->"
                                  "<Library Path=\"b\"/>text<Program Path=\"c\"/><Item Path=\"a\"/>"
                                  "</Files></NerovaManifest>");

    const Result result = apply();
    EXPECT_EQ(0, result.status);
    // The second entry for a finds a.rep already deleted and is passed over like b, without a line
    // of output.
    EXPECT_EQ((Lines{"Updating a.rep", "Deleting a.rep", "Updating c.rep", "Deleting c.rep"}), result.lines);
    EXPECT_EQ("new a", readFile("a"));
    EXPECT_EQ("old b", readFile("b"));
    EXPECT_EQ("new c", readFile("c"));
    EXPECT_FALSE(exists("doupdate"));
}

TEST_F(UpdateRunTest, FailedCopyStopsTheRunAndTheNextRunCarriesOn) {
    writeFile("doupdate", "");
    stage("a", "old a", "new a");
    writeFile("b.rep", "new b");
    Poco::File("b").createDirectories(); // cannot be opened for writing, even by root
    stage("c", "old c", "new c");
    const std::string staged = manifestXml({"a", "b", "c"});
    writeFile("manifest.xml.rep", staged);
    writeFile("manifest.xml", manifestXml({}));
    const std::string installed = readFile("manifest.xml");

    const Result first = apply();
    EXPECT_EQ(1, first.status);
    // a is finished before b is reached, and c is not tried once b has failed.
    EXPECT_EQ((Lines{"Updating a.rep", "Deleting a.rep", "Updating b.rep", "Failed Copying b.rep", kReinstall}),
              first.lines);
    EXPECT_EQ("new a", readFile("a"));
    EXPECT_FALSE(exists("a.rep"));
    EXPECT_EQ("new b", readFile("b.rep"));
    EXPECT_EQ("old c", readFile("c"));
    EXPECT_EQ("new c", readFile("c.rep"));
    // The next run needs the marker to start and the staged manifest to know its paths, so both
    // must outlast the failure.
    EXPECT_TRUE(exists("doupdate"));
    EXPECT_EQ(staged, readFile("manifest.xml.rep"));
    EXPECT_EQ(installed, readFile("manifest.xml"));

    // Clears the obstacle, so that the second run can create b as a file.
    Poco::File("b").remove(true);
    const Result second = apply();
    EXPECT_EQ(0, second.status);
    // No progress is recorded anywhere: a is skipped because its staged copy is gone, and the run
    // goes on with b.
    EXPECT_EQ((Lines{"Updating b.rep", "Deleting b.rep", "Updating c.rep", "Deleting c.rep"}), second.lines);
    EXPECT_EQ("new a", readFile("a"));
    EXPECT_EQ("new b", readFile("b"));
    EXPECT_EQ("new c", readFile("c"));
    EXPECT_FALSE(exists("b.rep"));
    EXPECT_FALSE(exists("c.rep"));
    EXPECT_FALSE(exists("doupdate"));
    EXPECT_FALSE(exists("manifest.xml.rep"));
    EXPECT_EQ(staged, readFile("manifest.xml"));
}

TEST_F(UpdateRunTest, LargeStagedFileArrivesUnchanged) {
    const std::string bytes = randomBytes(9 * 1024 * 1024 + 17, 99);
    writeFile("doupdate", "");
    // The installed file has 12 MiB and the staged one 9 MiB and 17 bytes, so both a missing
    // truncation and a lost tail would show in the comparison.
    stage("data/archive.zip", randomBytes(12 * 1024 * 1024, 7), bytes);
    writeFile("manifest.xml.rep", manifestXml({"data/archive.zip"}));

    EXPECT_EQ(0, apply().status);
    EXPECT_TRUE(readFile("data/archive.zip") == bytes);
    EXPECT_FALSE(exists("data/archive.zip.rep"));
}
