/*
 * Runs the job that zips a shared folder on real directory trees, then checks the archive, the
 * job's result and error text, and what is left on disk. A test builds a tree, lets the job's
 * activity run to its end and reads the zip back through entries(). To catch a job halfway, a
 * gated job is held during its walk, and SwappingZipJob changes an entry just before it is opened.
 * The last two tests hand jobs to a started plug-in, whose timer and shutdown must clear them
 * away. Time comes from fake clocks, so nobody waits for a real minute.
 */
#include "plugins/pluginfenwyk/PluginHarness.h"

#include "support/DeepTree.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

#include "morvath/util/PathUtil.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

namespace {

using namespace FenwykTest;
using Nerova::Fenwyk::CompressFolderActivity;
using TestSupport::LogCapture;

// One entry read back from a zip; offset is where it starts in the file and so tells the order of
// writing.
struct Entry {
    std::string name;
    std::string bytes;
    std::streamoff offset;
};

// The archive's entries in the order they were written.
std::vector<Entry> entries(const std::string& zip) {
    std::vector<Entry> out;
    Poco::FileInputStream in(zip);
    Poco::Zip::ZipArchive archive(in);
    for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it) {
        Entry entry{it->first, "", it->second.getStartPos()};
        // A folder's entry has no data, so its bytes stay empty.
        if (it->second.isFile()) {
            // A stream of its own for each file, since unzipping moves the read position.
            Poco::FileInputStream data(zip);
            Poco::Zip::ZipInputStream unzip(data, it->second);
            entry.bytes.assign(std::istreambuf_iterator<char>(unzip), std::istreambuf_iterator<char>());
        }
        out.push_back(entry);
    }
    // The archive lists its headers by name; sorting by start position brings back the order of
    // writing.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
    return out;
}

// For comparing what was packed, whatever the order. A name packed twice would show once here.
std::set<std::string> names(const std::vector<Entry>& list) {
    std::set<std::string> out;
    for (const Entry& entry : list) out.insert(entry.name);
    return out;
}

// The files this process holds open.
int openFiles() {
    int n = 0;
    // Linux lists a process's open descriptors here. The one used for this listing is counted too,
    // which cancels out when two counts are compared.
    for (Poco::DirectoryIterator it(std::string("/proc/self/fd")), end; it != end; ++it) ++n;
    return n;
}

// A job that puts a link to elsewhere in an entry's place between its look and its opening.
class SwappingZipJob : public CompressFolderActivity {
public:
    SwappingZipJob(const std::string& folder, const std::string& zipName, const std::string& entry, const std::string& target)
        : CompressFolderActivity(folder, zipName), m_entry(entry), m_target(target) {}
    // The job's thread calls aboutToOpen(), which reads the two strings below. It must have ended
    // before they are destroyed, so waiting in the base class would be too late.
    ~SwappingZipJob() override {
        activity().stop();
        activity().wait();
    }

protected:
    void aboutToOpen(const std::string& entry) override {
        // Entries are named relative to the zipped folder, with a slash at the end for a folder,
        // as in sub/.
        if (entry != m_entry) return;
        std::string path = folder() + "/" + entry;
        // Without this, sub/ would be renamed to sub/.away, a place inside itself, instead of
        // sub.away.
        if (path.back() == '/') path.pop_back();
        // The entry has to move away first, because symlink() fails on a name that is taken.
        if (::rename(path.c_str(), (path + ".away").c_str()) != 0 || ::symlink(m_target.c_str(), path.c_str()) != 0)
            ADD_FAILURE() << "cannot swap " << path;
    }

private:
    std::string m_entry;
    std::string m_target;
};

class CompressFolderActivityTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        // The allowed root is one level above the zipped folder, so a test can put files beside
        // the folder that are allowed and yet not part of it.
        Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_allowed.path());
        m_top = m_allowed.file("top");
        Poco::File(m_top).createDirectories();
    }

    void write(const std::string& relative, const std::string& bytes) {
        const std::string path = m_top + "/" + relative;
        Poco::File(Poco::Path(path).parent()).createDirectories();
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Runs a job to its end.
    static void finish(CompressFolderActivity& job) {
        job.activity().start();
        job.activity().wait();
    }

    TestSupport::TempDir m_allowed;
    // Outside the allowed roots altogether.
    TestSupport::TempDir m_outside;
    std::string m_top;
};

} // namespace

TEST_F(CompressFolderActivityTest, PacksWhatAGuestSeesAndNothingOutsideTheFolder) {
    write("a.txt", "alpha");
    // Hidden names and old zips are left out at the top alone: .hidden, Nerova_Zip_old.zip and
    // .hidden folder are skipped, while sub/.dot and sub/Nerova_Zip_inner.zip are packed.
    write(".hidden", "hidden");
    write("Nerova_Zip_old.zip", "an older zip");
    write("sub/b & c.txt", "beta");
    write("sub/.dot", "packed below the top");
    write("sub/Nerova_Zip_inner.zip", "packed below the top");
    write("sub/deeper/d.txt", "delta");
    write(".hidden folder/x.txt", "never");
    Poco::File(m_top + "/empty").createDirectories();
    std::ofstream(m_outside.file("secret.txt")) << "secret";
    ASSERT_EQ(0, ::symlink(m_outside.file("secret.txt").c_str(), (m_top + "/outside-link").c_str()));
    // Beside the folder, in the allowed roots: a guest of the folder's share does not reach it.
    std::ofstream(m_allowed.file("beside.txt")) << "beside";
    ASSERT_EQ(0, ::symlink("../beside.txt", (m_top + "/beside-link").c_str()));
    // The one link that stays in the folder: it is packed as a file under its own name, with the
    // bytes of a.txt.
    ASSERT_EQ(0, ::symlink((m_top + "/a.txt").c_str(), (m_top + "/inside-link").c_str()));
    ASSERT_EQ(0, ::symlink(m_outside.path().c_str(), (m_top + "/folder-link").c_str()));
    // Leads back up to the zipped folder; a walk that followed it would go round in circles.
    ASSERT_EQ(0, ::symlink("..", (m_top + "/sub/up").c_str()));
    // Opening a pipe for reading normally blocks until somebody writes to it, so a job that tried
    // might never end.
    ASSERT_EQ(0, ::mkfifo((m_top + "/fifo").c_str(), 0600));

    CompressFolderActivity job(m_top, "Nerova_Zip_job.zip");
    finish(job);
    ASSERT_TRUE(job.isDone());
    EXPECT_EQ("", job.errorText());
    const std::string zip = m_top + "/Nerova_Zip_job.zip";
    // On success the result is the size of the finished zip in bytes.
    EXPECT_EQ(static_cast<long long>(Poco::File(zip).getSize()), job.result());

    const std::vector<Entry> packed = entries(zip);
    EXPECT_EQ((std::set<std::string>{"a.txt", "inside-link", "empty/", "sub/", "sub/b & c.txt", "sub/.dot", "sub/Nerova_Zip_inner.zip",
                                     "sub/deeper/", "sub/deeper/d.txt"}),
              names(packed));
    std::map<std::string, std::streamoff> at;
    for (const Entry& entry : packed) at[entry.name] = entry.offset;
    EXPECT_LT(at["sub/"], at["sub/b & c.txt"]) << "a folder's entry comes before what it holds";
    EXPECT_LT(at["sub/deeper/"], at["sub/deeper/d.txt"]);
    for (const Entry& entry : packed) {
        if (entry.name == "a.txt" || entry.name == "inside-link") {
            EXPECT_EQ("alpha", entry.bytes) << entry.name;
        }
        if (entry.name == "sub/deeper/d.txt") {
            EXPECT_EQ("delta", entry.bytes);
        }
    }

    const std::string messages = job.getMessage();
    // Nine entries, of which empty/, sub/ and sub/deeper/ are folders and are not announced: 6
    // files.
    EXPECT_EQ(6u, count(messages, "<message>Adding ")) << messages;
    // Messages are handed out as XML, so the ampersand in the name must be escaped.
    EXPECT_NE(std::string::npos, messages.find("<message>Adding b &amp; c.txt</message>")) << messages;
    EXPECT_NE(std::string::npos, messages.find("<message>Adding d.txt</message>")) << "the file's own name, not its path";
    EXPECT_EQ("", job.getMessage()) << "each entry is handed out once";
}

TEST_F(CompressFolderActivityTest, AnEmptyFolderGivesAnEmptyArchive) {
    CompressFolderActivity job(m_top, "Nerova_Zip_empty.zip");
    finish(job);
    ASSERT_TRUE(job.isDone());
    // Even an empty zip has its closing record, so the job counts as a success with a size and not
    // as a failure with -1.
    EXPECT_EQ(static_cast<long long>(Poco::File(m_top + "/Nerova_Zip_empty.zip").getSize()), job.result());
    EXPECT_TRUE(entries(m_top + "/Nerova_Zip_empty.zip").empty());
}

TEST_F(CompressFolderActivityTest, TheSizeLimitTakesAnEqualTotalAndEndsTheJobOneByteOver) {
    write("a.bin", std::string(600, 'a'));
    write("sub/b.bin", std::string(400, 'b'));
    // The default-made Clock just fills the third place, so that the limit can follow. 600 + 400
    // bytes make exactly 1000.
    CompressFolderActivity exact(m_top, "Nerova_Zip_exact.zip", CompressFolderActivity::Clock(), 1000);
    finish(exact);
    ASSERT_TRUE(exact.isDone());
    // The limit counts the bytes of the files, not of the zip: headers take the zip past 1000 and
    // the job still succeeds. Repeated letters would shrink to far less if compressed, so the size
    // also shows that files are stored as they are.
    EXPECT_GT(exact.result(), 1000);
    Poco::File(m_top + "/Nerova_Zip_exact.zip").remove();

    CompressFolderActivity over(m_top, "Nerova_Zip_over.zip", CompressFolderActivity::Clock(), 999);
    finish(over);
    ASSERT_TRUE(over.isDone());
    EXPECT_EQ(-1, over.result());
    // The text names the limit, 999, and not the total that broke it.
    EXPECT_EQ("Zip File Download Size of " + Nerova::Util::readableFileSize(999, 2) + " Exceeded", over.errorText());
    EXPECT_FALSE(Poco::File(m_top + "/Nerova_Zip_over.zip").exists()) << "no zip is left of a job over the limit";
    // 1024 * 1024 * 1024 bytes, one GiB.
    EXPECT_EQ(1073741824ULL, CompressFolderActivity::DEFAULT_SIZE_LIMIT);
}

TEST_F(CompressFolderActivityTest, AStopMidWalkEndsTheJobWithoutAZipOrAReason) {
    write("a.txt", "a");
    write("b.txt", "b");
    write("sub/c.txt", "c");
    GatedZipJob job(m_top, "Nerova_Zip_stopped.zip");
    job.activity().start();
    // Held in the middle of its walk. The gate is not opened afterwards, so the stop alone has to
    // end the job.
    job.waitUntilHeld();
    job.activity().stop();
    job.activity().wait();
    ASSERT_TRUE(job.isDone());
    EXPECT_EQ(-1, job.result());
    // A stopped job is done with -1 like a failed one; the empty text is what tells the two apart.
    EXPECT_EQ("", job.errorText());
    EXPECT_FALSE(Poco::File(m_top + "/Nerova_Zip_stopped.zip").exists());
}

TEST_F(CompressFolderActivityTest, TheZipIsWrittenAndDeletedWhereverItsFolderWent) {
    enum class End { ABANDON, DISCARD, DESTROY };
    // Two moments for the rename, during the walk or after it, times the three ways a job gives up
    // its zip.
    const struct Case {
        bool duringWalk;
        End end;
        const char* what;
    } cases[] = {
        {true, End::ABANDON, "renamed during the walk, then abandoned"},
        {true, End::DISCARD, "renamed during the walk, then discarded"},
        {true, End::DESTROY, "renamed during the walk, then destroyed"},
        {false, End::ABANDON, "renamed once done, then abandoned"},
        {false, End::DISCARD, "renamed once done, then discarded"},
        {false, End::DESTROY, "renamed once done, then destroyed"},
    };
    for (const Case& c : cases) {
        const std::string from = m_allowed.file("from");
        const std::string to = m_allowed.file("to");
        Poco::File(from + "/sub").createDirectories();
        std::ofstream(from + "/a.txt") << "alpha";
        std::ofstream(from + "/sub/b.txt") << "beta";
        std::unique_ptr<GatedZipJob> job(new GatedZipJob(from, "Nerova_Zip_moved.zip"));
        // A job that is not to be caught halfway gets its gate opened before the start and runs
        // straight through.
        if (!c.duringWalk) job->open();
        job->activity().start();
        if (c.duringWalk) {
            job->waitUntilHeld();
            ASSERT_EQ(0, ::rename(from.c_str(), to.c_str())) << c.what;
            job->open();
        }
        job->activity().wait();
        if (!c.duringWalk) {
            ASSERT_EQ(0, ::rename(from.c_str(), to.c_str())) << c.what;
        }
        ASSERT_TRUE(job->isDone()) << c.what;
        EXPECT_EQ("", job->errorText()) << c.what;
        // The job was made with the old path and yet reports the new one: it follows the folder
        // itself, not its name.
        EXPECT_EQ(to, job->currentFolder()) << c.what;
        EXPECT_TRUE(job->packs(to)) << c.what;
        ASSERT_TRUE(Poco::File(to + "/Nerova_Zip_moved.zip").exists()) << c.what;
        EXPECT_EQ((std::set<std::string>{"a.txt", "sub/", "sub/b.txt"}), names(entries(to + "/Nerova_Zip_moved.zip"))) << c.what;

        if (c.end == End::ABANDON) job->abandonZip();
        if (c.end == End::DISCARD) job->discard();
        if (c.end == End::DESTROY) job.reset();
        EXPECT_FALSE(Poco::File(to + "/Nerova_Zip_moved.zip").exists()) << c.what;
        // Deleting the zip must not bring the old folder back either.
        EXPECT_FALSE(Poco::File(from).exists()) << c.what;
        // Does nothing after DESTROY; in the other cases it ends the job before its folder is
        // removed.
        job.reset();
        // The next round renames onto the same name, which fails if a filled folder is still
        // there.
        Poco::File(to).remove(true);
    }
}

TEST_F(CompressFolderActivityTest, ADeepTreeIsWalkedWithAFewOpenFoldersUpToTheDepthLimit) {
    // An empty setting means the default of 256 levels, so 300 are too many. A limit of 1500 takes
    // a tree of 1500 levels, and 1499 refuses the same tree.
    const struct Case {
        const char* limit;
        int levels;
        bool zipped;
    } cases[] = {
        {"", 300, false},
        {"1500", 1500, true},
        {"1499", 1500, false},
    };
    for (const Case& c : cases) {
        Nerova::API::ProfileManager::setSetting("MaxZipDepth", c.limit);
        const std::string top = m_allowed.file("deep");
        Poco::File(top).createDirectories();
        ASSERT_TRUE(TestSupport::makeDeepTree(top, c.levels, "deep.txt", "bottom"));
        std::string bottom;
        for (int i = 0; i < c.levels; ++i) bottom += "d/";

        GatedZipJob job(top, "Nerova_Zip_deep.zip");
        // The jobs expected to fail are not held: they run on to their error.
        if (!c.zipped) job.open();
        // Taken before the start, so that what the job opens during its walk shows as the
        // difference.
        const int before = openFiles();
        job.activity().start();
        if (c.zipped) {
            job.waitUntilHeld();
            // The job's folder, the folder being read, the file and the zip.
            EXPECT_LE(openFiles(), before + 5) << c.levels << " levels";
            job.open();
        }
        job.activity().wait();
        ASSERT_TRUE(job.isDone()) << c.levels;
        if (c.zipped) {
            EXPECT_EQ("", job.errorText());
            const std::vector<Entry> packed = entries(top + "/Nerova_Zip_deep.zip");
            // One entry for each of the 1500 folders and one for the file at the bottom: 1501.
            EXPECT_EQ(static_cast<std::size_t>(c.levels) + 1, packed.size());
            EXPECT_EQ(1u, names(packed).count(bottom + "deep.txt"));
        } else {
            EXPECT_EQ(-1, job.result());
            EXPECT_EQ("Zip Folder Depth of " + std::string(*c.limit ? c.limit : "256") + " Levels Exceeded", job.errorText());
            EXPECT_FALSE(Poco::File(top + "/Nerova_Zip_deep.zip").exists());
        }
        job.discard();
        Poco::File(top).remove(true);
    }
}

TEST_F(CompressFolderActivityTest, AZipThatWouldLeaveTheDiskBelowItsFloorEndsWithoutAZip) {
    write("a.txt", "alpha");
    // 2 to the power of 62 bytes, more than a disk has free, so even a zip of 0 bytes fails the
    // test.
    Nerova::API::ProfileManager::setSetting("ZipMinFreeBytes", "4611686018427387904");
    CompressFolderActivity job(m_top, "Nerova_Zip_full.zip");
    EXPECT_FALSE(job.leavesFreeSpace(0));
    finish(job);
    ASSERT_TRUE(job.isDone());
    EXPECT_EQ(-1, job.result());
    EXPECT_EQ("Not enough free disk space for the zip file", job.errorText());
    EXPECT_FALSE(Poco::File(m_top + "/Nerova_Zip_full.zip").exists());

    Nerova::API::ProfileManager::setSetting("ZipMinFreeBytes", "0");
    CompressFolderActivity roomy(m_top, "Nerova_Zip_roomy.zip");
    // Five bytes is the size of alpha, the one file to pack; a floor of 0 leaves room for it.
    EXPECT_TRUE(roomy.leavesFreeSpace(5));
    finish(roomy);
    EXPECT_GT(roomy.result(), 0);
}

TEST_F(CompressFolderActivityTest, ANameSwappedForALinkBetweenItsLookAndItsOpeningLeadsNowhereElse) {
    // Three places a link could lead to: outside the allowed roots, into the profile, and beside
    // the folder within the allowed roots. The files hold the same word, so one comparison finds a
    // leak from any of them.
    std::ofstream(m_outside.file("secret.txt")) << "secret";
    std::ofstream(m_root.file("owner.secret")) << "secret";
    std::ofstream(m_allowed.file("beside.txt")) << "secret";
    const struct Case {
        const char* entry;
        std::string target;
        // A swapped file does not end the job, which still gives a zip without the target's bytes.
        // A swapped folder ends it with an error.
        bool zipped;
    } cases[] = {
        {"a.txt", m_outside.file("secret.txt"), true},
        {"a.txt", m_root.file("owner.secret"), true},
        {"sub/b.txt", m_allowed.file("beside.txt"), true},
        {"sub/", m_outside.path(), false},
    };
    for (const Case& c : cases) {
        write("a.txt", "alpha");
        write("sub/b.txt", "beta");
        SwappingZipJob job(m_top, "Nerova_Zip_swapped.zip", c.entry, c.target);
        finish(job);
        ASSERT_TRUE(job.isDone()) << c.entry;
        if (c.zipped) {
            EXPECT_EQ("", job.errorText()) << c.entry;
            for (const Entry& entry : entries(m_top + "/Nerova_Zip_swapped.zip")) EXPECT_NE("secret", entry.bytes) << c.entry;
        } else {
            EXPECT_EQ(-1, job.result());
            // The system's text for ENOTDIR: the link standing in for sub is not followed as a
            // folder.
            EXPECT_NE(std::string::npos, job.errorText().find("Not a directory")) << job.errorText();
        }
        // The zip must not land in the folder the link points to.
        EXPECT_FALSE(Poco::File(m_outside.file("Nerova_Zip_swapped.zip")).exists()) << c.entry;
        job.discard();
        // A swap leaves the link and the .away entry behind, so each case starts with a new tree.
        Poco::File(m_top).remove(true);
        Poco::File(m_top).createDirectories();
    }
}

TEST_F(CompressFolderActivityTest, NothingOfAProfileFolderInTheFolderGoesIntoTheZip) {
    const std::string profile = m_top + "/profile";
    // Moves the profile into the very folder that gets zipped. The allowed root is then set again,
    // for the new profile.
    Nerova::API::ProfileManager::setProfileRootDir(profile);
    Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_allowed.path());
    std::ofstream(profile + "/owner.secret") << "secret";
    write("a.txt", "alpha");
    // A second way to the same file, through a link at the top. Neither it nor the profile folder
    // itself may appear in the zip.
    ASSERT_EQ(0, ::symlink("profile/owner.secret", (m_top + "/p.txt").c_str()));
    CompressFolderActivity job(m_top, "Nerova_Zip_profile.zip");
    finish(job);
    ASSERT_TRUE(job.isDone());
    EXPECT_EQ(std::set<std::string>{"a.txt"}, names(entries(m_top + "/Nerova_Zip_profile.zip")));
}

TEST_F(CompressFolderActivityTest, ASetupFailureEndsTheRunWithoutItsResult) {
    LogCapture log("CompressActivity");
    CompressFolderActivity job(m_allowed.file("missing"), "Nerova_Zip_none.zip");
    finish(job);
    // Unlike a job that fails in its walk, which is done with -1, one that cannot open its folder
    // is never done. Whoever waits for it has to look at isRunning() as well.
    EXPECT_FALSE(job.isDone());
    EXPECT_FALSE(job.activity().isRunning());
    const std::vector<std::string> errors = log.texts(Poco::Message::PRIO_ERROR);
    ASSERT_EQ(1u, errors.size());
    // Position 0 means that the message starts with this text.
    EXPECT_EQ(0u, errors[0].find("doActivityException caught : ")) << errors[0];
    EXPECT_EQ(std::string::npos, log.all().find("CompressActivity Completed.")) << log.all();
}

TEST_F(CompressFolderActivityTest, AJobIsAbandonedSixtyOneSecondsAfterItsLastPollAndThenLosesItsZip) {
    write("a.txt", "a");
    FakeClock clock;
    CompressFolderActivity job(m_top, "Nerova_Zip_left.zip", clock.clock());
    finish(job);
    ASSERT_TRUE(Poco::File(m_top + "/Nerova_Zip_left.zip").exists());
    clock.advance(60.9);
    EXPECT_FALSE(job.isAbandoned());
    // 60.9 + 0.1 makes 61 seconds since the last poll, the first moment at which the job counts as
    // abandoned.
    clock.advance(0.1);
    EXPECT_TRUE(job.isAbandoned());
    // Called for its side effect: fetching the messages is the poll that the job measures from.
    job.getMessage();
    EXPECT_FALSE(job.isAbandoned()) << "a poll starts the minute again";
    clock.advance(61);
    ASSERT_TRUE(job.isAbandoned());
    job.abandonZip();
    EXPECT_FALSE(Poco::File(m_top + "/Nerova_Zip_left.zip").exists()) << "even the zip of a finished job";
}

namespace {

class FenwykZipJobsTest : public StartedPluginTest {
protected:
    void SetUp() override {
        StartedPluginTest::SetUp();
        start({{"fenwyk.css", FIXTURE_CSS}});
        Nerova::API::ProfileManager::setProfileLoggedIn(true);
        Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_folder.path());
        std::ofstream(m_folder.file("a.txt")) << "a";
        std::ofstream(m_folder.file("b.txt")) << "b";
    }

    // Runs a job to its end and then hands it to the plug-in. The key is also part of the zip's
    // name, which is how zipExists() finds the file.
    boost::shared_ptr<CompressFolderActivity> finished(const std::string& key, const FakeClock& clock) {
        boost::shared_ptr<CompressFolderActivity> job(
            new CompressFolderActivity(m_folder.path(), "Nerova_Zip_" + key + ".zip", clock.clock()));
        job->activity().start();
        job->activity().wait();
        m_plugin.addZipJob(key, job);
        return job;
    }
    bool zipExists(const std::string& key) { return Poco::File(m_folder.file("Nerova_Zip_" + key + ".zip")).exists(); }

    TestSupport::TempDir m_folder;
};

} // namespace

TEST_F(FenwykZipJobsTest, TheTimerReapsTheJobsNobodyPolledForAMinuteByTheirClock) {
    // A clock for each job, so that they can differ in age: 61 seconds for one and 60.9 for the
    // other at the same tick of the timer.
    FakeClock clock;
    finished("left", clock);
    FakeClock young;
    finished("polled", young);
    clock.advance(61);
    young.advance(60.9);
    EXPECT_TRUE(ask("TIMER", OWNER).empty());
    EXPECT_FALSE(m_plugin.hasZipJob("left"));
    // Reaping takes the zip from the disk as well as the job from the plug-in's list.
    EXPECT_FALSE(zipExists("left"));
    EXPECT_TRUE(m_plugin.hasZipJob("polled"));
    EXPECT_TRUE(zipExists("polled"));
}

TEST_F(FenwykZipJobsTest, ShutdownEndsEveryJobAndLeavesNoZip) {
    FakeClock clock;
    finished("done", clock);
    boost::shared_ptr<GatedZipJob> running(new GatedZipJob(m_folder.path(), "Nerova_Zip_running.zip", clock.clock()));
    running->activity().start();
    // Still held when the plug-in shuts down, so shutdown has to stop a job in the middle of its
    // walk.
    running->waitUntilHeld();
    m_plugin.addZipJob("running", running);
    ASSERT_TRUE(zipExists("done"));
    // The zip file is already there while the job is held, so there is something to clean up.
    ASSERT_TRUE(zipExists("running"));

    EXPECT_TRUE(m_plugin.shutdown());
    m_started = false;
    EXPECT_EQ(0u, m_plugin.zipJobCount());
    EXPECT_FALSE(zipExists("done"));
    EXPECT_FALSE(zipExists("running"));
    // The test's own pointer keeps the job alive after the plug-in has let go of it, so it can
    // still be asked.
    EXPECT_FALSE(running->activity().isRunning());
}
