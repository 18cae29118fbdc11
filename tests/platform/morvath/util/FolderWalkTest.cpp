#include "morvath/util/FolderWalk.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"
#include "support/TempDir.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

using Nerova::API::ProfileManager;
using Nerova::Util::FolderWalk;

namespace {

std::map<std::string, FolderWalk::Entry> walk(const std::string& folder) {
    std::map<std::string, FolderWalk::Entry> out;
    FolderWalk walker(folder);
    FolderWalk::Entry entry;
    while (walker.next(entry)) out[entry.name] = entry;
    return out;
}

} // namespace

// The walk's answers are those of the one-path tests, whether the walked folder is reached
// through a link or not.
TEST(FolderWalkTest, AnswersAsIsAllowedPathAndIsAllowedFile) {
    TestSupport::TempDir dir;
    const std::string root = dir.file("share");
    const std::string shown = root + "/shown";
    const std::string profile = shown + "/profile";
    Poco::File(profile).createDirectories();
    Poco::File(shown + "/sub").createDirectories();
    Poco::File(dir.file("outside")).createDirectories();
    std::ofstream(shown + "/a.txt") << "12345";
    std::ofstream(dir.file("outside/secret.txt")) << "x";
    std::ofstream(profile + "/guests.db") << "x";
    ASSERT_EQ(0, ::mkfifo((shown + "/pipe").c_str(), 0600));
    Poco::File(shown + "/a.txt").linkTo(shown + "/link-in", Poco::File::LINK_SYMBOLIC);
    Poco::File(shown + "/sub").linkTo(shown + "/link-folder", Poco::File::LINK_SYMBOLIC);
    Poco::File(dir.file("outside/secret.txt")).linkTo(shown + "/link-out", Poco::File::LINK_SYMBOLIC);
    Poco::File(profile + "/guests.db").linkTo(shown + "/link-profile", Poco::File::LINK_SYMBOLIC);
    Poco::File(shown + "/gone").linkTo(shown + "/link-broken", Poco::File::LINK_SYMBOLIC);
    Poco::File(shown).linkTo(root + "/alias", Poco::File::LINK_SYMBOLIC);
    ProfileManager::setProfileRootDir(profile);
    ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, root);

    for (const std::string& folder : {shown, root + "/alias/", dir.file("outside")}) {
        const auto entries = walk(folder);
        ASSERT_FALSE(entries.empty()) << folder;
        for (const auto& named : entries) {
            const FolderWalk::Entry& e = named.second;
            ASSERT_TRUE(e.error.empty()) << e.error;
            std::string expected;
            Nerova::Util::addEndingSeparator(folder, expected);
            EXPECT_EQ(expected + e.name, e.path);
            EXPECT_EQ(Nerova::Util::isAllowedPath(e.path, false, true), e.allowed) << e.path;
            EXPECT_EQ(Nerova::Util::isAllowedFile(e.path), e.allowed && e.kind == FolderWalk::Kind::File) << e.path;
        }
    }
    const auto entries = walk(shown);
    EXPECT_EQ(9u, entries.size()) << "a.txt, sub, profile, pipe and five links";
    EXPECT_FALSE(entries.at("profile").allowed);
    EXPECT_FALSE(entries.at("link-out").allowed);
    EXPECT_FALSE(entries.at("link-profile").allowed);
    EXPECT_TRUE(entries.at("link-in").allowed);
    EXPECT_EQ(FolderWalk::Kind::Folder, entries.at("link-folder").kind);
    EXPECT_EQ(FolderWalk::Kind::Other, entries.at("pipe").kind);
    EXPECT_EQ(FolderWalk::Kind::Other, entries.at("link-broken").kind);
    EXPECT_EQ(5, entries.at("link-in").size);
    EXPECT_EQ(Poco::File(shown + "/a.txt").getLastModified().epochTime(), entries.at("a.txt").modified.epochTime());
    ProfileManager::reset();
}

TEST(FolderWalkTest, AFolderThatCannotBeOpenedThrows) {
    TestSupport::TempDir dir;
    std::ofstream(dir.file("file")) << "x";
    EXPECT_THROW(FolderWalk walker(dir.file("missing")), Poco::FileException);
    EXPECT_THROW(FolderWalk walker(dir.file("file")), Poco::FileException);
}
