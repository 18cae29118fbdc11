/*
 * Tests the worker that walks a folder tree for a search: its two static helpers by tables, and
 * the walk itself by starting its activity. A walk needs its parameters set before the start; its
 * outcome is read from the status XML or the log. The last test holds a walk with WalkGate to
 * check that destroying the worker waits for it.
 */
#include "SearchHarness.h"

#include "support/LogCapture.h"

#include "pluginsearch/SearchFolderCheckActivity.h"

#include <thread>

using Nerova::Search::SearchFolderCheckActivity;
using Nerova::Search::SearchParams;
using namespace SearchTest;

namespace {

// Parameters that match every name, with the keyword and its compiled expression set by hand to
// agree.
boost::shared_ptr<SearchParams> everything() {
    boost::shared_ptr<SearchParams> params(new SearchParams);
    params->keyword = "*";
    params->pattern.reset(new Poco::RegularExpression(".*", 0, true));
    return params;
}

} // namespace

// The comparison is on plain leading text, not on whole folder names, so "/devel" is skipped
// because it starts with "/dev". "/home/dev" has the text in the wrong place and "/de" is too
// short.
TEST(SearchFolderCheckActivityTest, SystemFoldersAreSkippedByPrefix) {
    struct Case {
        const char* path;
        bool skipped;
    } cases[] = {{"/dev", true},       {"/dev/shm", true},       {"/devel", true},    {"/proc/1", true},
                 {"/sys", true},       {"/sysadmin", true},      {"/var/run", true},  {"/var/run/x", true},
                 {"/lib/udev", true},  {"/lib/udev/rules.d", true}, {"/home/dev", false}, {"/var/lib", false},
                 {"/lib", false},      {"/de", false},           {"/", false}};
    for (const Case& c : cases) EXPECT_EQ(c.skipped, SearchFolderCheckActivity::shouldSkip(c.path)) << c.path;
}

// '*' becomes ".*", '?' becomes '.', and a dot is escaped to stay literal. '+' and the backslash
// pass through unchanged, so they keep their meaning in the expression.
TEST(SearchFolderCheckActivityTest, WildcardsBecomeUnanchoredExpressions) {
    struct Case {
        const char* wildcard;
        const char* regex;
    } cases[] = {{"*.jpg", ".*\\.jpg"}, {"a?b", "a.b"}, {"$()[]^{|}", "\\$\\(\\)\\[\\]\\^\\{\\|\\}"},
                 {"ab+c", "ab+c"},      {"a\\d", "a\\d"}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(c.regex, SearchFolderCheckActivity::wildcardToRegex(c.wildcard)) << c.wildcard;
}

TEST(SearchFolderCheckActivityTest, AMissingRootEndsWithNothingCounted) {
    TestSupport::TempDir dir;
    TestSupport::LogCapture log("Search");
    SearchFolderCheckActivity worker(dir.file("missing"));
    boost::shared_ptr<SearchParams> params = everything();
    worker.setParams(params);
    worker.activity().start();
    worker.activity().wait();
    // The error ends the walk but still marks it completed, so a client that polls for 1 does not
    // wait forever.
    EXPECT_EQ("<searchlist><meta><totalfiles>0</totalfiles><totalsize>0 B</totalsize><totalsubfolders>0"
              "</totalsubfolders><totalmatch>0</totalmatch><completed>1</completed></meta></searchlist>",
              worker.toXMLCollection());
    EXPECT_NE(std::string::npos, log.all().find("recursiveListFolder Caught UnHandled Poco::Exception : "));
}

TEST(SearchFolderCheckActivityTest, DeletingARunningWorkerWaitsForTheWalk) {
    TestSupport::TempDir dir;
    writeFile(dir.file("a.txt"), 1);
    // The walk cannot read this link's target and logs an error, which is where the gate stops it.
    Poco::File(dir.file("nowhere")).linkTo(dir.file("dangling"));
    WalkGate gate;
    auto* worker = new SearchFolderCheckActivity(dir.path());
    boost::shared_ptr<SearchParams> params = everything();
    worker->setParams(params);
    params.reset(); // the worker's reference is the last one
    worker->activity().start();
    ASSERT_TRUE(gate.waitUntilHeld());

    std::mutex mutex;
    std::condition_variable done;
    bool deleted = false;
    // The destructor is expected to block, so it runs on its own thread while the test watches the
    // flag.
    std::thread deleter([&] {
        delete worker;
        std::lock_guard<std::mutex> lock(mutex);
        deleted = true;
        done.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Success here is a timeout: the flag must still be false after 300 milliseconds.
        EXPECT_FALSE(done.wait_for(lock, std::chrono::milliseconds(300), [&] { return deleted; }))
            << "the worker went away under its walk";
    }
    // The walk has to be released before the join, or the destructor and the test would wait for
    // each other.
    gate.release();
    deleter.join();
    EXPECT_NE(std::string::npos, gate.all().find("Exiting Scan \n"));
}
