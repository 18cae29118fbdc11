#include "morvath/util/SystemUtil.h"

#include "support/FakeCommand.h"
#include "support/ScopedEnv.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

using Nerova::Util::getUserHomePath;
using Nerova::Util::launchDefaultBrowser;
using TestSupport::ScopedEnv;

TEST(GetUserHomePathTest, FollowsHomeAndEndsInSeparator) {
    ScopedEnv home("HOME", "/srv/some owner");
    EXPECT_EQ("/srv/some owner/", getUserHomePath());
}

TEST(LaunchDefaultBrowserTest, PassesTheTextAsOneArgumentWithoutAShell) {
    TestSupport::FakeCommand xdgOpen("xdg-open", "printf '%s\\n' \"$#\" >> \"$record\"\n"
                                                 "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$record\"; done\n");
    const TestSupport::TempDir& dir = xdgOpen.dir();

    const std::string text = "/tmp/My Folder; touch " + dir.file("pwned") + " $(id)";
    launchDefaultBrowser(text);

    EXPECT_EQ("1\n[" + text + "]\n", xdgOpen.recorded()) << "returns once xdg-open has run";
    EXPECT_FALSE(Poco::File(dir.file("pwned")).exists());
}

TEST(IsFixedDriveTest, EveryDriveIsFixedUnlessTheRuleIsReplaced) {
    EXPECT_TRUE(Nerova::Util::isFixedDrive(":"));
    Nerova::Util::setFixedDriveRule([](const std::string& drive) { return drive != ":"; });
    EXPECT_FALSE(Nerova::Util::isFixedDrive(":"));
    EXPECT_TRUE(Nerova::Util::isFixedDrive("C:"));
    Nerova::Util::setFixedDriveRule(nullptr);
    EXPECT_TRUE(Nerova::Util::isFixedDrive(":"));
}
