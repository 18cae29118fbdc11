/*
 * Walks folders entry by entry and checks what is told about each entry: path, kind, size, time
 * and whether it may be seen. One test holds these answers against the functions that judge a
 * single path, one covers folders that cannot be opened, and one walks a folder through a
 * descriptor after its name has been given to something else. Results are collected in sorted
 * maps, because a directory is read in no fixed order.
 */
#include "morvath/util/FolderWalk.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"
#include "support/TempDir.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

using Nerova::API::ProfileManager;
using Nerova::Util::FolderWalk;

namespace {

// Collects a whole walk by name. One Entry is filled again by each next(), so it is copied into
// the map before the following call.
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
    // Lies within the allowed root on purpose, so that being inside a root is not enough to be
    // allowed.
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
    // Placed beside the shown folder and not in it, so it does not add to the nine entries counted
    // below.
    Poco::File(shown).linkTo(root + "/alias", Poco::File::LINK_SYMBOLIC);
    ProfileManager::setProfileRootDir(profile);
    ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, root);

    // The same folder directly and through a link with a closing slash, then a folder outside the
    // roots, where the refusals must agree too.
    for (const std::string& folder : {shown, root + "/alias/", dir.file("outside")}) {
        const auto entries = walk(folder);
        ASSERT_FALSE(entries.empty()) << folder;
        for (const auto& named : entries) {
            const FolderWalk::Entry& e = named.second;
            ASSERT_TRUE(e.error.empty()) << e.error;
            std::string expected;
            // Adds a separator only where it is missing: "alias/" must not end in two. The
            // expected path keeps the name the walk was given and not the folder behind the link.
            Nerova::Util::addEndingSeparator(folder, expected);
            EXPECT_EQ(expected + e.name, e.path);
            EXPECT_EQ(Nerova::Util::isAllowedPath(e.path, false, true), e.allowed) << e.path;
            // Being allowed is not enough for a file: the pipe and the folders have to give false
            // here.
            EXPECT_EQ(Nerova::Util::isAllowedFile(e.path), e.allowed && e.kind == FolderWalk::Kind::File) << e.path;
        }
    }
    const auto entries = walk(shown);
    // The nine leave no room for "." and "..", which a raw directory read would also return.
    EXPECT_EQ(9u, entries.size()) << "a.txt, sub, profile, pipe and five links";
    EXPECT_FALSE(entries.at("profile").allowed);
    EXPECT_FALSE(entries.at("link-out").allowed);
    EXPECT_FALSE(entries.at("link-profile").allowed);
    EXPECT_TRUE(entries.at("link-in").allowed);
    // The kind is that of the link's target. A broken link has none and falls under Other, like
    // the pipe.
    EXPECT_EQ(FolderWalk::Kind::Folder, entries.at("link-folder").kind);
    EXPECT_EQ(FolderWalk::Kind::Other, entries.at("pipe").kind);
    EXPECT_EQ(FolderWalk::Kind::Other, entries.at("link-broken").kind);
    // The size of a.txt behind the link, not the length of the link's text.
    EXPECT_EQ(5, entries.at("link-in").size);
    // Compared in whole seconds, so a finer part of the file time does not matter.
    EXPECT_EQ(Poco::File(shown + "/a.txt").getLastModified().epochTime(), entries.at("a.txt").modified.epochTime());
    ProfileManager::reset();
}

TEST(FolderWalkTest, AFolderThatCannotBeOpenedThrows) {
    TestSupport::TempDir dir;
    std::ofstream(dir.file("file")) << "x";
    // The constructor opens the folder and throws, before any next(). A plain file is refused like
    // a missing path.
    EXPECT_THROW(FolderWalk walker(dir.file("missing")), Poco::FileException);
    EXPECT_THROW(FolderWalk walker(dir.file("file")), Poco::FileException);
}

// A folder opened already is read from its descriptor, under the name it was opened by, and
// its links lead on only beneath what it was opened beneath.
TEST(FolderWalkTest, AnOpenedFolderIsReadAsItWasOpenedAndItsLinksStayBeneath) {
    TestSupport::TempDir dir;
    const std::string root = dir.file("root");
    const std::string s = root + "/S";
    const std::string p = s + "/P";
    Poco::File(p + "/sub").createDirectories();
    Poco::File(root + "/Other").createDirectories();
    Poco::File(root + "/profile").createDirectories();
    std::ofstream(p + "/a.txt") << "12345";
    // The targets are relative to P: ".." is S, and "../../Other" is the folder Other in the root.
    for (const auto& link : std::map<std::string, std::string>{
             {"rel", "sub"}, {"up", ".."}, {"out", "../../Other"}, {"prof", "../../profile"}, {"dangling", "nowhere"}})
        ASSERT_EQ(0, ::symlink(link.second.c_str(), (p + "/" + link.first).c_str())) << link.first;
    ProfileManager::setProfileRootDir(root + "/profile");
    ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, root);

    // The entries a page would list: allowed folders (with "/") and files.
    auto listed = [](FolderWalk& walker) {
        // The map sorts the names, so the text is the same whatever order the directory gives.
        // Folders get "/ " and files a blank, which is why the expected texts end in one.
        std::map<std::string, FolderWalk::Kind> kinds;
        FolderWalk::Entry e;
        while (walker.next(e))
            if (e.allowed && e.kind != FolderWalk::Kind::Other) kinds[e.name] = e.kind;
        std::string out;
        for (const auto& k : kinds) out += k.first + (k.second == FolderWalk::Kind::Folder ? "/ " : " ");
        return out;
    };
    // prof is missing from every row because it leads to the profile folder, and dangling because
    // it has no target. Beneath the share, out drops away since Other lies outside S, while up
    // stays: it leads to S itself.
    const struct {
        const char* label;
        std::string beneath;
        const char* listed;
    } cases[] = {
        {"by name: wherever the roots reach", "", "a.txt out/ rel/ sub/ up/ "},
        {"beneath the allowed root", root, "a.txt out/ rel/ sub/ up/ "},
        {"beneath the share", s, "a.txt rel/ sub/ up/ "},
    };
    for (const auto& c : cases) {
        if (c.beneath.empty()) {
            FolderWalk walker(p);
            EXPECT_EQ(c.listed, listed(walker)) << c.label;
            continue;
        }
        // Opened while P still has its name; the steps after this change only what the name leads
        // to.
        Nerova::Util::OpenedFile::Ptr folder = Nerova::Util::OpenedFile::openBeneath(c.beneath, p, Nerova::Util::OpenedFile::FOLDER);
        ASSERT_TRUE(folder) << c.label;
        // Its name now leads out through a link: the walk still reads the folder opened.
        ASSERT_EQ(0, std::rename(p.c_str(), (s + "/X").c_str()));
        // Other is empty, so a walk that went by name again would list nothing.
        ASSERT_EQ(0, ::symlink((root + "/Other").c_str(), p.c_str()));
        FolderWalk walker(*folder);
        EXPECT_EQ(c.listed, listed(walker)) << c.label;
        // The first walk has read this folder to its end, so a second one on the same opened
        // folder has to begin from the start.
        FolderWalk again(*folder);
        FolderWalk::Entry e;
        ASSERT_TRUE(again.next(e));
        EXPECT_EQ(p + "/" + e.name, e.path) << "named as it was opened";
        // The link has to go first, as a folder cannot be renamed onto a link. The next row then
        // finds P in its place.
        ASSERT_EQ(0, ::unlink(p.c_str()));
        ASSERT_EQ(0, std::rename((s + "/X").c_str(), p.c_str()));
    }
    ProfileManager::reset();
}
