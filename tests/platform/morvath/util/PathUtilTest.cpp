/*
 * Checks the path rules that decide which places may be used, and the helpers around them:
 * containment by text and through links, the allowed roots and the profile, renames that replace
 * nothing, custom modes, and the text forms of paths, sizes and times. Many tests are tables of
 * paths with the expected verdict, several of them run against a real tree in a temporary folder.
 * Roots, profile and modes are kept by ProfileManager for the whole process, so the tests that set
 * them end with a reset.
 */
#include "morvath/util/Exception.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/RegularExpression.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

using namespace Nerova::Util;
using Nerova::API::ProfileManager;

// The match must end at a component's border, which keeps /data/photos2 out of /data/photos.
// Repeated and trailing slashes do not count, but case does. A component ".." puts a path out,
// while "..x" is an ordinary name. An empty folder contains nothing, and "/" contains absolute
// paths only.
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
    // Roots are separated by semicolons. The second does not exist, and a path beneath it is
    // allowed all the same.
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
    // Three refused rows begin with the root's own text: root + "2" is a sibling, /sub/../../etc
    // climbs out again, and the profile is kept out although it lies in the root.
    for (const Case& c : cases) EXPECT_EQ(c.allowed, isAllowedPath(c.path, false, true)) << c.path;
    // The last argument switches the test against the roots. With it off /etc passes, but the
    // profile is refused as before.
    EXPECT_TRUE(isAllowedPath("/etc", true, false)) << "without the roots only the basic tests apply";
    EXPECT_FALSE(isAllowedPath(profile + "/x", true, false));
    EXPECT_TRUE(isAllowedFile(root + "/a.txt"));
    // The table above allows the root as a path, so this refusal comes from its being a folder.
    EXPECT_FALSE(isAllowedFile(root)) << "a folder is not a file";
    EXPECT_FALSE(isAllowedFile(root + "/missing"));
    ProfileManager::reset();
}

// By their text these paths lie in the root, so the refusals come from where the links lead. A
// link in the middle counts like one at the end, as to-etc/passwd shows.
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
    // No guests.db exists here, so the link has to be followed even though the end of the path
    // cannot be.
    EXPECT_FALSE(isAllowedPath(root + "/to-profile/guests.db", false, false)) << "the profile is never allowed";
    ProfileManager::reset();
}

TEST(PathUtilTest, ARootThatIsALinkAllowsWhatLiesWhereItLeads) {
    TestSupport::TempDir dir;
    const std::string real = dir.file("disk/photos");
    Poco::File(real + "/2024").createDirectories();
    Poco::File(dir.file("disk/other")).createDirectories();
    Poco::File(dir.file("profile")).createDirectories();
    Poco::File(real).linkTo(dir.file("photos"), Poco::File::LINK_SYMBOLIC);
    ProfileManager::setProfileRootDir(dir.file("profile"));
    // The linked root second: a path in no root by its text is held against where each leads.
    ProfileManager::setSetting(ALLOWED_ROOTS_SETTING, "/nonexistent/first;" + dir.file("photos"));
    const struct {
        std::string path;
        bool allowed;
    } cases[] = {
        {dir.file("photos/2024"), true},
        {real + "/2024", true},
        {real, true},
        {dir.file("disk/other"), false},
        {dir.file("disk"), false},
    };
    const AllowedPathRules rules(true);
    // The folder disk holds the allowed photos, but a root opens neither its parent nor its
    // siblings: disk and disk/other stay refused.
    for (const auto& c : cases) {
        EXPECT_EQ(c.allowed, isAllowedPath(c.path, false, true)) << c.path;
        // The rules object takes the resolved path from its caller and must agree with
        // isAllowedPath in each row.
        EXPECT_EQ(c.allowed, rules.allows(c.path, resolvedPath(c.path))) << c.path;
    }
    ProfileManager::reset();
}

// A path has to stay inside by its text and also by where its links lead. That is why real/a is
// not inside linked, although linked leads to real: its text does not begin with that folder.
// Parts that do not exist yet are no obstacle, as not/there/yet shows.
TEST(PathUtilTest, StayingInsideFollowsTheLinksOfPathAndFolder) {
    TestSupport::TempDir dir;
    const std::string home = dir.file("home");
    const std::string w = home + "/W";
    for (const std::string& folder : {w + "/sub", home + "/Docs", home + "/real"}) Poco::File(folder).createDirectories();
    std::ofstream(home + "/Docs/secret.txt") << "x";
    // The target starts from W, which holds the link, so W/rel is home/Docs. In the same way
    // W/sub/up is W itself.
    ASSERT_EQ(0, ::symlink("../Docs", (w + "/rel").c_str()));
    ASSERT_EQ(0, ::symlink("..", (w + "/sub/up").c_str()));
    ASSERT_EQ(0, ::symlink((w + "/sub").c_str(), (w + "/in").c_str()));
    ASSERT_EQ(0, ::symlink((home + "/real").c_str(), (home + "/linked").c_str()));
    struct Case {
        std::string path;
        std::string folder;
        bool inside;
    } cases[] = {
        {w + "/sub", w, true},
        {w + "/in/new", w, true},
        {w + "/sub/up", w, true},
        {w + "/not/there/yet", w, true},
        {w + "/rel", w, false},
        {w + "/rel/secret.txt", w, false},
        {w + "/sub/up/rel", w, false},
        {w + "/sub/up/..", w, false},
        {home + "/linked/a", home + "/linked", true},
        {home + "/real/a", home + "/linked", false},
        {home + "/Docs", w, false},
    };
    // For example, sub/up/rel goes to W by way of up, then through rel to home/Docs, and so is
    // outside. sub/up alone ends at W, and the folder counts as inside itself.
    for (const Case& c : cases) EXPECT_EQ(c.inside, pathStaysInside(c.path, c.folder)) << c.path << " in " << c.folder;
}

TEST(PathUtilTest, TextHelpers) {
    EXPECT_EQ("/a/b/c", convertPathToNative("/a\\b/c"));
    std::string out;
    for (const char* path : {"/a/b", "/a/b/", "/a/b//"}) {
        addEndingSeparator(path, out);
        EXPECT_EQ("/a/b/", out) << path;
    }
    // The string still holds "/a/b/" from the loop, so an empty result shows that the old text is
    // replaced and not added to.
    addEndingSeparator("", out);
    EXPECT_EQ("", out);
    struct Size {
        long long bytes;
        int precision;
        const char* text;
    } sizes[] = {{0, 2, "0 B"}, {1023, 0, "1023 B"}, {1536, 2, "1.50 KB"}, {1073741824LL, 2, "1.00 GB"},
                 {5LL * 1024 * 1024 * 1024 * 1024, 0, "5 TB"}};
    // Units change at 1024: 1023 stays in bytes, and 1536 / 1024 = 1.5 gives "1.50 KB" with two
    // decimals. Bytes are written without decimals whatever the precision, so 0 with precision 2
    // is "0 B".
    for (const Size& s : sizes) EXPECT_EQ(s.text, readableFileSize(s.bytes, s.precision)) << s.bytes;
    // Text that is not a time comes back unchanged, with no exception.
    EXPECT_EQ("not a time", localTimeStrFromUTCStr("not a time"));
    Poco::DateTime utc(2009, 6, 1, 12, 0, 0);
    const std::string local = localTimeStrFromUTCStr(Poco::DateTimeFormatter::format(utc, Poco::DateTimeFormat::SORTABLE_FORMAT));
    // The local hour, and even the day, depends on the machine's time zone, so only the length is
    // fixed: "2009-06-01 12:00:00" has 19 characters.
    EXPECT_EQ(19u, local.size());
}

TEST(PathUtilTest, NiceLocalTimeIsDayMonthYearAndMinutes) {
    const std::string nice = Nerova::Util::localNiceTimeStrFromUTCTime(Poco::DateTime(2009, 6, 1, 12, 5, 0));
    // Day, month and hour are left open because the time zone may shift them. The year is not, as
    // no offset moves the first of June out of 2009.
    EXPECT_TRUE(Poco::RegularExpression("^[0-3][0-9] [A-Z][a-z][a-z] 2009 [0-2][0-9]:[0-5][0-9]$").match(nice)) << nice;
    // Local offsets are whole quarter hours.
    const std::string minutes = nice.substr(nice.size() - 2);
    // From 12:05 UTC, offsets that end in 0, 15, 30 or 45 minutes give 05, 20, 35 or 50.
    EXPECT_TRUE(minutes == "05" || minutes == "20" || minutes == "35" || minutes == "50") << nice;
}

TEST(PathUtilTest, TranslateKeepsAbsolutePathsAndRefusesTheRest) {
    EXPECT_EQ("/a/b c/", translatePath("/a/b c/"));
    // The length 6 counts "/a/b", the NUL and "c". Without it the string would end at the NUL and
    // be the valid path "/a/b".
    const std::string withNul("/a/b\0c", 6);
    for (const std::string& bad : {std::string(), std::string("a/b"), std::string("./a"), withNul})
        EXPECT_THROW(translatePath(bad), Nerova::Exception) << bad;
    // The system would act on "/a/b": the folder itself, not an entry in it.
    EXPECT_FALSE(isAllowedPath(withNul, false, false));
}

// Slashes at the end are dropped before the split, so "/a/b//" gives "b" in "/a/", and the folder
// keeps its own closing slash. A bare name has an empty folder, and "/" has an empty name.
TEST(PathUtilTest, SplitFolderTakesTheLastComponent) {
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
    } cases[] = {{"/a/b/c.txt", "c.txt", "/a/b/"}, {"/a/b/", "b", "/a/"}, {"/a/b//", "b", "/a/"},
                 {"/a", "a", "/"},                 {"name", "name", ""},  {"x/y", "y", "x/"},
                 {"", "", ""},                     {"/", "", "/"}};
    for (const Case& c : cases) {
        // Both start with text that no row expects, so an output left unwritten shows up, in the
        // rows with empty results too.
        std::string name = "stale", folder = "stale";
        splitFolder(c.path, name, folder);
        EXPECT_EQ(c.name, name) << c.path;
        EXPECT_EQ(c.folder, folder) << c.path;
    }
}

// Touching works in both directions: a path inside the profile counts, and so does a folder that
// holds it, up to "/", since whatever is done to that folder reaches the profile as well. A shared
// beginning is not enough, as profile2 shows.
TEST(PathUtilTest, TheProfileFolderIsTouchedFromInsideOutsideAndThroughLinks) {
    TestSupport::TempDir dir;
    const std::string home = dir.file("home");
    const std::string profile = home + "/profile";
    Poco::File(profile + "/inner").createDirectories();
    Poco::File(dir.file("other")).createDirectories();
    Poco::File(profile).linkTo(dir.file("to-profile"), Poco::File::LINK_SYMBOLIC);
    Poco::File(home).linkTo(dir.file("to-home"), Poco::File::LINK_SYMBOLIC);
    ProfileManager::setProfileRootDir(profile);
    struct Case {
        std::string path;
        bool touches;
    } cases[] = {
        {profile, true},
        {profile + "/", true},
        {profile + "/inner/guests.db", true},
        {home, true},
        {dir.path(), true},
        {"/", true},
        {dir.file("to-profile"), true},
        {dir.file("to-profile/inner"), true},
        {dir.file("to-home"), true},
        {home + "/other/../profile", true},
        {home + "/profile2", false},
        {dir.file("other"), false},
        {dir.file("other/x"), false},
        {"/nonexistent/place", false},
    };
    // There is no home/other, only an "other" beside home, yet home/other/../profile still counts
    // as the profile.
    for (const Case& c : cases) EXPECT_EQ(c.touches, touchesProfileFolder(c.path)) << c.path;
    ProfileManager::reset();
    EXPECT_FALSE(touchesProfileFolder(home)) << "no profile, nothing to touch";
}

namespace {

// lstat reports a link itself and not its target. The mask keeps the permission bits with setuid,
// setgid and sticky, and drops the file type. A failed call gives 0, a mode that no test here
// expects.
unsigned modeOf(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0u;
}

using Rename = void (*)(const std::string&, const std::string&);

// The kernel's refusal and the way without it.
const std::pair<const char*, Rename> RENAMES[] = {{"kernel", renameNoReplace}, {"link", renameNoReplaceByLink}};

} // namespace

TEST(PathUtilTest, ARenameNeverReplacesWhatIsThere) {
    for (const auto& way : RENAMES) {
        SCOPED_TRACE(way.first);
        TestSupport::TempDir dir;
        std::ofstream(dir.file("a")) << "a";
        std::ofstream(dir.file("b")) << "b";
        Poco::File(dir.file("folder/inner")).createDirectories();
        Poco::File(dir.file("busy")).createDirectories();
        Poco::File(dir.file("a")).linkTo(dir.file("link"), Poco::File::LINK_SYMBOLIC);
        EXPECT_THROW(way.second(dir.file("a"), dir.file("b")), Nerova::Exception);
        // Plain rename() would put a folder in the place of an empty one without an error, just as
        // it replaces a file.
        EXPECT_THROW(way.second(dir.file("folder"), dir.file("busy")), Nerova::Exception) << "an empty folder too";
        EXPECT_THROW(way.second(dir.file("folder"), dir.file("b")), Nerova::Exception);
        EXPECT_THROW(way.second(dir.file("missing"), dir.file("c")), Nerova::Exception);
        // A refused rename must leave both its ends as they were, and one without a source must
        // not create its target.
        EXPECT_EQ("a", TestSupport::readFile(dir.file("a")));
        EXPECT_EQ("b", TestSupport::readFile(dir.file("b")));
        EXPECT_TRUE(Poco::File(dir.file("folder/inner")).isDirectory());
        EXPECT_FALSE(Poco::File(dir.file("c")).exists());

        // The name c is free, as the failed rename from "missing" left nothing there.
        way.second(dir.file("a"), dir.file("c"));
        EXPECT_EQ("a", TestSupport::readFile(dir.file("c")));
        EXPECT_FALSE(Poco::File(dir.file("a")).exists());
        way.second(dir.file("folder"), dir.file("moved"));
        EXPECT_TRUE(Poco::File(dir.file("moved/inner")).isDirectory());
        EXPECT_FALSE(Poco::File(dir.file("folder")).exists());
        // The link's target, a, was moved to c above, so the link leads nowhere by now and has to
        // move without being followed.
        way.second(dir.file("link"), dir.file("link2"));
        EXPECT_TRUE(Poco::File(dir.file("link2")).isLink()) << "a link moves as itself";
    }
}

TEST(PathUtilTest, OfEightRenamesOntoOneNameOneWins) {
    for (const auto& way : RENAMES) {
        SCOPED_TRACE(way.first);
        TestSupport::TempDir dir;
        // Each file holds its own number, so the target's text tells who won: if it reads "3", f3
        // must be the one that is gone.
        for (int i = 0; i < 8; ++i) std::ofstream(dir.file("f" + std::to_string(i))) << i;
        std::atomic<int> wins{0};
        // The threads spin on this flag until all eight exist. Without it the first rename could
        // be over before the last thread starts, and nothing would compete.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                while (!go) std::this_thread::yield();
                // Losing is expected to throw Nerova::Exception. An exception of another type
                // would leave the thread's function and end the whole test process.
                try {
                    way.second(dir.file("f" + std::to_string(i)), dir.file("target"));
                    ++wins;
                } catch (Nerova::Exception&) {
                }
            });
        go = true;
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(1, wins.load());
        int stayed = 0;
        for (int i = 0; i < 8; ++i) stayed += Poco::File(dir.file("f" + std::to_string(i))).exists() ? 1 : 0;
        EXPECT_EQ(7, stayed);
        const std::string won = TestSupport::readFile(dir.file("target"));
        ASSERT_EQ(1u, won.size());
        EXPECT_FALSE(Poco::File(dir.file("f" + won)).exists()) << "the target is the one that went";
    }
}

TEST(PathUtilTest, ARenameAcrossFileSystemsFailsAndCopiesNothing) {
    struct stat tmp, shm;
    TestSupport::TempDir dir;
    // Different device numbers mean different file systems. Where both places are on one, the
    // rename could succeed, so there is nothing to test.
    if (::stat(dir.path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system to rename onto";
    std::ofstream(dir.file("a")) << "a";
    // The process id keeps test runs at the same time apart, since /dev/shm is shared by the whole
    // machine.
    const std::string elsewhere = "/dev/shm/nerova-rename-" + std::to_string(::getpid());
    // The system refuses both rename and link between file systems. A fallback that copied the
    // file would show up in the next check as a file elsewhere.
    EXPECT_THROW(renameNoReplace(dir.file("a"), elsewhere), Nerova::Exception);
    EXPECT_THROW(renameNoReplaceByLink(dir.file("a"), elsewhere), Nerova::Exception);
    EXPECT_FALSE(Poco::File(elsewhere).exists());
    EXPECT_EQ("a", TestSupport::readFile(dir.file("a")));
}

TEST(PathUtilTest, CustomModesApplyToTheItemOnly) {
    TestSupport::TempDir dir;
    ProfileManager::setProfileRootDir(dir.file("profile"));
    Poco::File(dir.file("folder")).createDirectories();
    std::ofstream(dir.file("folder/inside")) << "x";
    std::ofstream(dir.file("file")) << "x";
    ::chmod(dir.file("folder").c_str(), 0755);
    ::chmod(dir.file("folder/inside").c_str(), 0644);
    ::chmod(dir.file("file").c_str(), 0644);
    Poco::File(dir.file("file")).linkTo(dir.file("link"), Poco::File::LINK_SYMBOLIC);

    setCustomPermissions(dir.file("file"), true);
    setCustomPermissions(dir.file("folder"), true);
    EXPECT_EQ(0644u, modeOf(dir.file("file"))) << "unset: nothing changes";
    EXPECT_EQ(0755u, modeOf(dir.file("folder")));

    // Modes are read as octal text, with or without a leading zero: "600" gives 0600 and "0700"
    // gives 0700.
    ProfileManager::setSetting(FILE_MODE_SETTING, "600");
    ProfileManager::setSetting(DIR_MODE_SETTING, "0700");
    setCustomPermissions(dir.file("file"), true);
    setCustomPermissions(dir.file("folder"), true);
    setCustomPermissions(dir.file("link"), true);
    EXPECT_EQ(0600u, modeOf(dir.file("file")));
    EXPECT_EQ(0700u, modeOf(dir.file("folder")));
    EXPECT_EQ(0644u, modeOf(dir.file("folder/inside"))) << "not into the folder";
    ::chmod(dir.file("file").c_str(), 0644);
    // The file had 0600 already when the link was first passed, so a link that was followed would
    // have gone unnoticed. With the file back at 0644, it would show.
    setCustomPermissions(dir.file("link"), true);
    EXPECT_EQ(0644u, modeOf(dir.file("file"))) << "a link is left alone, and so is what it leads to";

    // A digit that is not octal, letters, a number above 07777 and a negative one: each is ignored
    // without an exception, and the file keeps its 0644.
    for (const char* bad : {"9", "rw-r--r--", "17777", "-1"}) {
        ProfileManager::setSetting(FILE_MODE_SETTING, bad);
        setCustomPermissions(dir.file("file"), true);
        EXPECT_EQ(0644u, modeOf(dir.file("file"))) << bad;
    }
    // A missing item throws even now, with the unusable "-1" from the loop still set as the file
    // mode.
    EXPECT_THROW(setCustomPermissions(dir.file("missing"), true), Nerova::Exception);
    ProfileManager::reset();
}
