#include "plugins/pluginfenwyk/PluginHarness.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

#include "morvath/util/PathUtil.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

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

// A clock the test moves by hand.
struct FakeClock {
    std::shared_ptr<Poco::Timestamp> now = std::make_shared<Poco::Timestamp>();
    CompressFolderActivity::Clock clock() const {
        std::shared_ptr<Poco::Timestamp> at = now;
        return [at] { return *at; };
    }
    void advance(double seconds) { *now += static_cast<Poco::Timestamp::TimeDiff>(seconds * 1000000); }
};

// A job that holds its walk at the first file until the gate opens or it is told to stop.
class GatedZipJob : public CompressFolderActivity {
public:
    using CompressFolderActivity::CompressFolderActivity;
    ~GatedZipJob() override {
        // The walk must end before the members it may still wait on go.
        activity().stop();
        activity().wait();
    }

    void waitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

protected:
    bool addFile(const std::string& path, const std::string& name, const Poco::Path& entry, Poco::Zip::Compress& writer,
                 unsigned long long& total, std::string& errorText) override {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            // A stop comes from another thread without a signal of its own: look now and then.
            while (!m_open && !activity().isStopped()) m_changed.wait_for(lock, std::chrono::milliseconds(5));
        }
        return CompressFolderActivity::addFile(path, name, entry, writer, total, errorText);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};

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
        if (it->second.isFile()) {
            Poco::FileInputStream data(zip);
            Poco::Zip::ZipInputStream unzip(data, it->second);
            entry.bytes.assign(std::istreambuf_iterator<char>(unzip), std::istreambuf_iterator<char>());
        }
        out.push_back(entry);
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
    return out;
}

std::set<std::string> names(const std::vector<Entry>& list) {
    std::set<std::string> out;
    for (const Entry& entry : list) out.insert(entry.name);
    return out;
}

class CompressFolderActivityTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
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
    TestSupport::TempDir m_outside;
    std::string m_top;
};

} // namespace

TEST_F(CompressFolderActivityTest, PacksWhatAGuestSeesAndNothingOutsideTheFolder) {
    write("a.txt", "alpha");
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
    ASSERT_EQ(0, ::symlink((m_top + "/a.txt").c_str(), (m_top + "/inside-link").c_str()));
    ASSERT_EQ(0, ::symlink(m_outside.path().c_str(), (m_top + "/folder-link").c_str()));
    ASSERT_EQ(0, ::symlink("..", (m_top + "/sub/up").c_str()));
    ASSERT_EQ(0, ::mkfifo((m_top + "/fifo").c_str(), 0600));

    CompressFolderActivity job(m_top, "Nerova_Zip_job.zip");
    finish(job);
    ASSERT_TRUE(job.isDone());
    EXPECT_EQ("", job.errorText());
    const std::string zip = m_top + "/Nerova_Zip_job.zip";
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
    EXPECT_EQ(6u, count(messages, "<message>Adding ")) << messages;
    EXPECT_NE(std::string::npos, messages.find("<message>Adding b &amp; c.txt</message>")) << messages;
    EXPECT_NE(std::string::npos, messages.find("<message>Adding d.txt</message>")) << "the file's own name, not its path";
    EXPECT_EQ("", job.getMessage()) << "each entry is handed out once";
}

TEST_F(CompressFolderActivityTest, AnEmptyFolderGivesAnEmptyArchive) {
    CompressFolderActivity job(m_top, "Nerova_Zip_empty.zip");
    finish(job);
    ASSERT_TRUE(job.isDone());
    EXPECT_EQ(static_cast<long long>(Poco::File(m_top + "/Nerova_Zip_empty.zip").getSize()), job.result());
    EXPECT_TRUE(entries(m_top + "/Nerova_Zip_empty.zip").empty());
}

TEST_F(CompressFolderActivityTest, TheSizeLimitTakesAnEqualTotalAndEndsTheJobOneByteOver) {
    write("a.bin", std::string(600, 'a'));
    write("sub/b.bin", std::string(400, 'b'));
    CompressFolderActivity exact(m_top, "Nerova_Zip_exact.zip", CompressFolderActivity::Clock(), 1000);
    finish(exact);
    ASSERT_TRUE(exact.isDone());
    EXPECT_GT(exact.result(), 1000);
    Poco::File(m_top + "/Nerova_Zip_exact.zip").remove();

    CompressFolderActivity over(m_top, "Nerova_Zip_over.zip", CompressFolderActivity::Clock(), 999);
    finish(over);
    ASSERT_TRUE(over.isDone());
    EXPECT_EQ(-1, over.result());
    EXPECT_EQ("Zip File Download Size of " + Nerova::Util::readableFileSize(999, 2) + " Exceeded", over.errorText());
    EXPECT_FALSE(Poco::File(m_top + "/Nerova_Zip_over.zip").exists()) << "no zip is left of a job over the limit";
    EXPECT_EQ(1073741824ULL, CompressFolderActivity::DEFAULT_SIZE_LIMIT);
}

TEST_F(CompressFolderActivityTest, AStopMidWalkEndsTheJobWithoutAZipOrAReason) {
    write("a.txt", "a");
    write("b.txt", "b");
    write("sub/c.txt", "c");
    GatedZipJob job(m_top, "Nerova_Zip_stopped.zip");
    job.activity().start();
    job.waitUntilHeld();
    job.activity().stop();
    job.activity().wait();
    ASSERT_TRUE(job.isDone());
    EXPECT_EQ(-1, job.result());
    EXPECT_EQ("", job.errorText());
    EXPECT_FALSE(Poco::File(m_top + "/Nerova_Zip_stopped.zip").exists());
}

TEST_F(CompressFolderActivityTest, ASetupFailureEndsTheRunWithoutItsResult) {
    LogCapture log("CompressActivity");
    CompressFolderActivity job(m_allowed.file("missing"), "Nerova_Zip_none.zip");
    finish(job);
    EXPECT_FALSE(job.isDone());
    EXPECT_FALSE(job.activity().isRunning());
    const std::vector<std::string> errors = log.texts(Poco::Message::PRIO_ERROR);
    ASSERT_EQ(1u, errors.size());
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
    clock.advance(0.1);
    EXPECT_TRUE(job.isAbandoned());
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
    FakeClock clock;
    finished("left", clock);
    FakeClock young;
    finished("polled", young);
    clock.advance(61);
    young.advance(60.9);
    EXPECT_TRUE(ask("TIMER", OWNER).empty());
    EXPECT_FALSE(m_plugin.hasZipJob("left"));
    EXPECT_FALSE(zipExists("left"));
    EXPECT_TRUE(m_plugin.hasZipJob("polled"));
    EXPECT_TRUE(zipExists("polled"));
}

TEST_F(FenwykZipJobsTest, ShutdownEndsEveryJobAndLeavesNoZip) {
    FakeClock clock;
    finished("done", clock);
    boost::shared_ptr<GatedZipJob> running(new GatedZipJob(m_folder.path(), "Nerova_Zip_running.zip", clock.clock()));
    running->activity().start();
    running->waitUntilHeld();
    m_plugin.addZipJob("running", running);
    ASSERT_TRUE(zipExists("done"));
    ASSERT_TRUE(zipExists("running"));

    EXPECT_TRUE(m_plugin.shutdown());
    m_started = false;
    EXPECT_EQ(0u, m_plugin.zipJobCount());
    EXPECT_FALSE(zipExists("done"));
    EXPECT_FALSE(zipExists("running"));
    EXPECT_FALSE(running->activity().isRunning());
}
