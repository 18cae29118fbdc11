/*
 * Tests the helpers that deal with the surrounding system: the home folder, the launch of xdg-open
 * and the rule for fixed drives. A shell script takes the place of the browser and writes files,
 * through which the tests learn what happened in the other process. Environment variables and the
 * drive rule belong to the whole process, so a test must not leave its own values behind.
 */
#include "morvath/util/SystemUtil.h"

#include "support/FakeCommand.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Thread.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

using Nerova::Util::getUserHomePath;
using Nerova::Util::launchDefaultBrowser;
using TestSupport::ScopedEnv;

TEST(GetUserHomePathTest, FollowsHomeAndEndsInSeparator) {
    ScopedEnv home("HOME", "/srv/some owner");
    // The space survives and one slash is added, so a file name can be appended directly.
    EXPECT_EQ("/srv/some owner/", getUserHomePath());
}

TEST(LaunchDefaultBrowserTest, PassesTheTextAsOneArgumentWithoutAShell) {
    // The script records the number of arguments, then each one in brackets, so a text split at
    // its spaces would show as a count above 1.
    TestSupport::FakeCommand xdgOpen("xdg-open", "printf '%s\\n' \"$#\" >> \"$record\"\n"
                                                 "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$record\"; done\n");
    const TestSupport::TempDir& dir = xdgOpen.dir();

    const std::string text = "/tmp/My Folder; touch " + dir.file("pwned") + " $(id)";
    launchDefaultBrowser(text);

    // The launch does not wait for the script, so the record has to be waited for.
    EXPECT_TRUE(xdgOpen.waitRecorded("1\n[" + text + "]\n")) << xdgOpen.recorded();
    // A shell would have taken the semicolon as the end of a command and run touch, which creates
    // this file.
    EXPECT_FALSE(Poco::File(dir.file("pwned")).exists());
}

TEST(LaunchDefaultBrowserTest, ReturnsWhileTheBrowserRunsAndLeavesNoChildBehind) {
    // The fake browser tells its process id and runs until the test lets it end.
    TestSupport::FakeCommand xdgOpen("xdg-open", "echo $$ > \"$record.pid\"\n"
                                                 "while [ ! -e \"$record.end\" ]; do sleep 0.02; done\n"
                                                 "echo ended >> \"$record\"\n");
    const std::string record = xdgOpen.dir().file("record.txt");
    std::future<void> launch = std::async(std::launch::async, [] { launchDefaultBrowser("http://127.0.0.1/"); });
    // Not an ASSERT: returning here would leave the script looping, and the future's destructor
    // would wait for a launch that is itself waiting for the script.
    EXPECT_TRUE(launch.wait_for(std::chrono::seconds(10)) == std::future_status::ready) << "the launch waited for the browser";

    std::string pid;
    // Polls for about 10 seconds. The shell creates the file before it writes the id, so an empty
    // read counts as not yet there.
    for (int i = 0; i < 1000 && (pid = TestSupport::readFile(record + ".pid")).empty(); ++i) Poco::Thread::sleep(10);
    ASSERT_FALSE(pid.empty()) << "the browser did not start";
    // Field 4 of the process's stat line is its parent.
    std::istringstream stat(TestSupport::readFile("/proc/" + pid.substr(0, pid.find('\n')) + "/stat"));
    // Each read overwrites field, so the fourth stays: "812 (xdg-open) S 1" leaves "1". This works
    // because the name in parentheses holds no space.
    std::string field;
    for (int i = 0; i < 4; ++i) stat >> field;
    EXPECT_NE(std::to_string(::getpid()), field) << "the browser must not be a child of the server";

    std::ofstream(record + ".end").put('x');
    launch.get();
    EXPECT_TRUE(xdgOpen.waitRecorded("ended\n"));
}

TEST(LaunchDefaultBrowserTest, AProgramThatCannotStartIsAnError) {
    TestSupport::TempDir bin;
    TestSupport::ScopedEnv path("PATH", bin.path());
    EXPECT_THROW(launchDefaultBrowser("/tmp"), Poco::SystemException) << "no xdg-open on the path";
    {
        // The block closes the stream before the launch; an unflushed script would be empty, and
        // Linux refuses to execute a file still open for writing.
        std::ofstream script(bin.file("xdg-open"));
        script << "#!/no/such/interpreter\n";
    }
    Poco::File(bin.file("xdg-open")).setExecutable(true);
    // Now the program is found and executable, and running it fails later, at its interpreter;
    // that failure has to reach the caller too.
    EXPECT_THROW(launchDefaultBrowser("/tmp"), Poco::SystemException) << "an xdg-open that cannot run";
}

TEST(IsFixedDriveTest, EveryDriveIsFixedUnlessTheRuleIsReplaced) {
    EXPECT_TRUE(Nerova::Util::isFixedDrive(":"));
    Nerova::Util::setFixedDriveRule([](const std::string& drive) { return drive != ":"; });
    EXPECT_FALSE(Nerova::Util::isFixedDrive(":"));
    EXPECT_TRUE(Nerova::Util::isFixedDrive("C:"));
    // Null brings back the default rule, which would otherwise stay replaced for later tests in
    // this process.
    Nerova::Util::setFixedDriveRule(nullptr);
    EXPECT_TRUE(Nerova::Util::isFixedDrive(":"));
}
