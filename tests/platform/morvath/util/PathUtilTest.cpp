#include "morvath/util/Exception.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"
#include "support/TempDir.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/RegularExpression.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace Nerova::Util;
using Nerova::API::ProfileManager;

TEST(PathUtilTest, ContainmentNeverLetsASiblingOrParentPass) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/data/photos", "/data/photos", true},
        {"/data/photos/a/b.jpg", "/data/photos", true},
        {"/data/photos/", "/data/photos", true},
        {"/data/photos/x", "/data/photos/", true},
        {"/data//photos///x", "/data/photos", true},
        {"/data/photos2", "/data/photos", false},
        {"/data/photos2/x", "/data/photos/", false},
        {"/data/photos/../etc", "/data/photos", false},
        {"/data/photos/..", "/data/photos", false},
        {"/data/photos/..x", "/data/photos", true},
        {"/data", "/data/photos", false},
        {"/Data/photos/x", "/data/photos", false},
        {"/anything/at/all", "/", true},
        {"relative", "/", false},
        {"/data/photos", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.inside, pathLiesInside(c.path, c.folder)) << c.path << " in " << c.folder;
}

TEST(PathUtilTest, AllowedPathsStayInTheRootsAndOutOfTheProfile) {
    TestSupport::TempDir dir;
    const std::string root = dir.file("share");
    const std::string profile = dir.file("share/profile");
    Poco::File(profile).createDirectories();
    std::ofstream(dir.file("share/a.txt")) << "x";
    ProfileManager::setProfileRootDir(profile);
    ProfileManager::setSetting(ALLOWED_ROOTS_SETTING, root + ";/nonexistent/other");
    struct Case {
        std::string path;
        bool allowed;
    } cases[] = {
        {root, true},
        {root + "/a.txt", true},
        {root + "/sub/../../etc", false},
        {"/etc", false},
        {root + "2", false},
        {profile, false},
        {profile + "/guests.db", false},
        {"/nonexistent/other/x", true},
        {"share/a.txt", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.allowed, isAllowedPath(c.path, false, true)) << c.path;
    EXPECT_TRUE(isAllowedPath("/etc", true, false)) << "without the roots only the basic tests apply";
    EXPECT_FALSE(isAllowedPath(profile + "/x", true, false));
    EXPECT_TRUE(isAllowedFile(root + "/a.txt"));
    EXPECT_FALSE(isAllowedFile(root)) << "a folder is not a file";
    EXPECT_FALSE(isAllowedFile(root + "/missing"));
    ProfileManager::reset();
}

TEST(PathUtilTest, LinksMustLeadToAllowedPlacesToo) {
    TestSupport::TempDir dir;
    const std::string root = dir.file("share");
    const std::string profile = dir.file("profile");
    Poco::File(root + "/inner").createDirectories();
    Poco::File(profile).createDirectories();
    ProfileManager::setProfileRootDir(profile);
    ProfileManager::setSetting(ALLOWED_ROOTS_SETTING, root);
    Poco::File(root + "/inner").linkTo(root + "/to-inner", Poco::File::LINK_SYMBOLIC);
    Poco::File("/etc").linkTo(root + "/to-etc", Poco::File::LINK_SYMBOLIC);
    Poco::File(profile).linkTo(root + "/to-profile", Poco::File::LINK_SYMBOLIC);
    EXPECT_TRUE(isAllowedPath(root + "/to-inner", false, true));
    EXPECT_FALSE(isAllowedPath(root + "/to-etc", false, true));
    EXPECT_FALSE(isAllowedPath(root + "/to-etc/passwd", false, true));
    EXPECT_FALSE(isAllowedPath(root + "/to-profile", false, true));
    EXPECT_FALSE(isAllowedPath(root + "/to-profile/guests.db", false, false)) << "the profile is never allowed";
    ProfileManager::reset();
}

TEST(PathUtilTest, TextHelpers) {
    EXPECT_EQ("/a/b/c", convertPathToNative("/a\\b/c"));
    std::string out;
    for (const char* path : {"/a/b", "/a/b/", "/a/b//"}) {
        addEndingSeparator(path, out);
        EXPECT_EQ("/a/b/", out) << path;
    }
    addEndingSeparator("", out);
    EXPECT_EQ("", out);
    struct Size {
        long long bytes;
        int precision;
        const char* text;
    } sizes[] = {{0, 2, "0 B"}, {1023, 0, "1023 B"}, {1536, 2, "1.50 KB"}, {1073741824LL, 2, "1.00 GB"},
                 {5LL * 1024 * 1024 * 1024 * 1024, 0, "5 TB"}};
    for (const Size& s : sizes) EXPECT_EQ(s.text, readableFileSize(s.bytes, s.precision)) << s.bytes;
    EXPECT_EQ("not a time", localTimeStrFromUTCStr("not a time"));
    Poco::DateTime utc(2009, 6, 1, 12, 0, 0);
    const std::string local = localTimeStrFromUTCStr(Poco::DateTimeFormatter::format(utc, Poco::DateTimeFormat::SORTABLE_FORMAT));
    EXPECT_EQ(19u, local.size());
}

TEST(PathUtilTest, NiceLocalTimeIsDayMonthYearAndMinutes) {
    const std::string nice = Nerova::Util::localNiceTimeStrFromUTCTime(Poco::DateTime(2009, 6, 1, 12, 5, 0));
    EXPECT_TRUE(Poco::RegularExpression("^[0-3][0-9] [A-Z][a-z][a-z] 2009 [0-2][0-9]:[0-5][0-9]$").match(nice)) << nice;
    // Local offsets are whole quarter hours.
    const std::string minutes = nice.substr(nice.size() - 2);
    EXPECT_TRUE(minutes == "05" || minutes == "20" || minutes == "35" || minutes == "50") << nice;
}

TEST(PathUtilTest, TranslateKeepsAbsolutePathsAndRefusesTheRest) {
    EXPECT_EQ("/a/b c/", translatePath("/a/b c/"));
    const std::string withNul("/a/b\0c", 6);
    for (const std::string& bad : {std::string(), std::string("a/b"), std::string("./a"), withNul})
        EXPECT_THROW(translatePath(bad), Nerova::Exception) << bad;
    // The system would act on "/a/b": the folder itself, not an entry in it.
    EXPECT_FALSE(isAllowedPath(withNul, false, false));
}

TEST(PathUtilTest, SplitFolderTakesTheLastComponent) {
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
    } cases[] = {{"/a/b/c.txt", "c.txt", "/a/b/"}, {"/a/b/", "b", "/a/"}, {"/a/b//", "b", "/a/"},
                 {"/a", "a", "/"},                 {"name", "name", ""},  {"x/y", "y", "x/"},
                 {"", "", ""},                     {"/", "", "/"}};
    for (const Case& c : cases) {
        std::string name = "stale", folder = "stale";
        splitFolder(c.path, name, folder);
        EXPECT_EQ(c.name, name) << c.path;
        EXPECT_EQ(c.folder, folder) << c.path;
    }
}
