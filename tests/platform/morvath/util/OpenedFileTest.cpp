/*
 * Checks the opening of files and folders beneath a shared folder, where the verdict rests on the
 * place the open led to and not just on the text of the path. The fixture builds a tree whose
 * links lead back inside, to a neighbouring folder, into the profile and out of the allowed root.
 * The tests open paths through those links, open a folder's entries by name, and swap a folder for
 * a link right before or right after an open by means of a hook. The allowed root, the profile and
 * the hook are static state, so TearDown clears them after each test.
 */
#include "morvath/util/OpenedFile.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"
#include "support/TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

using namespace Nerova::Util;
using Nerova::API::ProfileManager;

namespace {

// An allowed root holding the profile, a shared folder S full of links, a folder beside it, and
// a folder out of the roots.
class OpenedFileTest : public ::testing::Test {
protected:
    // S ends up with ten entries: a.txt, sub, seven links and the fifo. The entry test compares
    // the whole list, so a name added to S here must be added there too.
    void SetUp() override {
        m_root = m_dir.file("root");
        m_s = m_root + "/S";
        for (const std::string& folder : {m_s + "/sub", m_root + "/Other", m_root + "/profile", m_dir.file("away")})
            Poco::File(folder).createDirectories();
        write(m_s + "/a.txt", "a");
        write(m_s + "/sub/b.txt", "b");
        write(m_root + "/Other/x.txt", "other");
        write(m_root + "/profile/profile.properties", "secret");
        write(m_dir.file("away") + "/x.txt", "away");
        // A relative target starts from the folder that holds the link: "sub" here is S/sub, and
        // ".." below is the root.
        link("sub", m_s + "/rel");
        link(m_s + "/sub", m_s + "/abs");
        link("..", m_s + "/up");
        link(m_root + "/Other", m_s + "/other");
        link(m_root + "/profile", m_s + "/prof");
        link(m_dir.file("away"), m_s + "/away");
        link("nowhere", m_s + "/dangling");
        // Nobody writes to the fifo, so a plain blocking open for reading would wait forever. The
        // tests that name it expect a refusal, not a hang.
        ASSERT_EQ(0, ::mkfifo((m_s + "/fifo").c_str(), 0600));
        // The profile lies within the allowed root, so the test against the roots alone would let
        // it through.
        ProfileManager::setProfileRootDir(m_root + "/profile");
        ProfileManager::setSetting(ALLOWED_ROOTS_SETTING, m_root);
    }
    // gtest calls this after a failed ASSERT too, so a hook that refers to a test's locals does
    // not stay set for the next test.
    void TearDown() override {
        OpenedFile::setOpenHook(nullptr);
        ProfileManager::reset();
    }

    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    // A failed ASSERT returns from this helper only. SetUp goes on, with the failure recorded.
    static void link(const std::string& target, const std::string& at) { ASSERT_EQ(0, ::symlink(target.c_str(), at.c_str())); }

    TestSupport::TempDir m_dir;
    std::string m_root;
    std::string m_s;
};

} // namespace

// One link can give two verdicts, depending on the folder: other/x.txt is refused beneath S and
// opens beneath the root. A ".." that is a link's target is followed, so up/S/a.txt ends at
// /S/a.txt, but a ".." written in the path is refused, though sub/../a.txt would end at the same
// file.
TEST_F(OpenedFileTest, WhatIsOpenedIsJudgedByWhereTheOpenLed) {
    const OpenedFile::Kind FILE = OpenedFile::REGULAR_FILE;
    const OpenedFile::Kind FOLDER = OpenedFile::FOLDER;
    const OpenedFile::Kind EITHER = OpenedFile::FILE_OR_FOLDER;
    struct Case {
        std::string folder;
        std::string path;
        OpenedFile::Kind kind;
        // "" when refused; else where it lies, below the root.
        const char* location;
        int error;
    } cases[] = {
        {m_s, m_s + "/a.txt", FILE, "/S/a.txt", 0},
        {m_s, m_s, FOLDER, "/S", 0},
        {m_s, m_s + "/sub", EITHER, "/S/sub", 0},
        {m_s, m_s + "/rel/b.txt", FILE, "/S/sub/b.txt", 0},
        {m_s, m_s + "/abs/b.txt", FILE, "/S/sub/b.txt", 0},
        {m_s, m_s + "/up/S/a.txt", FILE, "/S/a.txt", 0},
        {m_s + "/a.txt", m_s + "/a.txt", FILE, "/S/a.txt", 0},
        {m_s, m_s + "/up/Other/x.txt", FILE, "", EACCES},
        {m_s, m_s + "/other/x.txt", FILE, "", EACCES},
        {m_s, m_s + "/other", EITHER, "", EACCES},
        {m_root, m_s + "/other/x.txt", FILE, "/Other/x.txt", 0},
        {m_root, m_s + "/prof/profile.properties", FILE, "", EACCES},
        {m_root, m_root + "/profile/profile.properties", FILE, "", EACCES},
        {m_root, m_s + "/away/x.txt", FILE, "", EACCES},
        {m_s, m_root + "/Other/x.txt", FILE, "", EACCES},
        {m_s, m_s + "/sub/../a.txt", FILE, "", EACCES},
        {m_s, "S/a.txt", FILE, "", EACCES},
        {m_s, m_s + "/fifo", EITHER, "", EACCES},
        {m_s, m_s + "/sub", FILE, "", EACCES},
        {m_s, m_s + "/a.txt", FOLDER, "", EACCES},
        {m_s, m_s + "/none.txt", FILE, "", ENOENT},
        {m_s, m_s + "/dangling", FILE, "", ENOENT},
        {m_s, m_s + "/a.txt/x", FILE, "", ENOTDIR},
        {m_s, m_s + std::string("/a.txt\0x", 8), FILE, "", EACCES},
    };
    // The last row hides a NUL in its path: 6 characters of "/a.txt", the NUL and "x" make the 8.
    // Without that length the string would end at the NUL and name the real a.txt.
    for (const Case& c : cases) {
        // No row expects -1, so a call that leaves error untouched fails even where the open
        // succeeds.
        int error = -1;
        OpenedFile::Ptr file = OpenedFile::openBeneath(c.folder, c.path, c.kind, &error);
        const std::string label = c.path + " beneath " + c.folder;
        EXPECT_EQ(c.error, error) << label;
        ASSERT_EQ(*c.location != 0, static_cast<bool>(file)) << label;
        if (!file) continue;
        // The temporary folder may itself be reached through a link, hence resolvedPath. For
        // rel/b.txt the location ends in /S/sub/b.txt, while path() keeps the /S/rel/b.txt it was
        // asked for.
        EXPECT_EQ(resolvedPath(m_root) + c.location, file->location()) << label;
        EXPECT_EQ(c.path, file->path()) << label;
        if (!file->isFolder()) {
            // Reading the same place by its name ties the open descriptor to the location it
            // reports.
            std::ifstream in(file->location());
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), file->read(0, 100)) << label;
        }
    }
}

TEST_F(OpenedFileTest, AnEntryLiesInItsFolderWhereverItsNameLeads) {
    OpenedFile::Ptr folder = OpenedFile::openBeneath(m_s, m_s, OpenedFile::FOLDER);
    ASSERT_TRUE(folder);
    std::vector<std::string> names = folder->entryNames();
    // A folder lists its entries in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"a.txt", "abs", "away", "dangling", "fifo", "other", "prof", "rel", "sub", "up"}), names);
    struct Case {
        const char* name;
        OpenedFile::Kind kind;
        bool opens;
    } cases[] = {
        {"a.txt", OpenedFile::REGULAR_FILE, true}, {"rel", OpenedFile::FOLDER, true},  {"abs", OpenedFile::FOLDER, true},
        {"up", OpenedFile::FOLDER, false},         {"other", OpenedFile::FOLDER, false}, {"prof", OpenedFile::FOLDER, false},
        {"fifo", OpenedFile::FILE_OR_FOLDER, false}, {".", OpenedFile::FOLDER, false},   {"..", OpenedFile::FOLDER, false},
        {"sub/b.txt", OpenedFile::REGULAR_FILE, false},
    };
    // The links rel and abs lead to sub and open, while up, other and prof lead out of S. The file
    // sub/b.txt does lie beneath S, yet it is refused here: an entry is one name, not a path.
    for (const Case& c : cases) {
        OpenedFile::Ptr entry = folder->openEntry(c.name, c.kind);
        EXPECT_EQ(c.opens, static_cast<bool>(entry)) << c.name;
        if (entry) {
            // The path is the folder's with the name added, even for a link: rel gives S/rel, not
            // S/sub.
            EXPECT_EQ(m_s + "/" + c.name, entry->path());
        }
    }
}

TEST_F(OpenedFileTest, ANameSwappedForALinkBeforeTheOpenIsRefusedAndAfterItChangesNothing) {
    const std::string path = m_s + "/sub/b.txt";
    // What a guest's renames do between a test of the name and its open: the folder on the way
    // makes room for an owner's link that leads out.
    auto swap = [this] {
        ASSERT_EQ(0, std::rename((m_s + "/sub").c_str(), (m_s + "/sub2").c_str()));
        // The link has no b.txt behind it until now. Without one, an open led astray would end in
        // ENOENT, and the EACCES expected below would not show that the place was judged.
        write(m_root + "/Other/b.txt", "other");
        ASSERT_EQ(0, std::rename((m_s + "/other").c_str(), (m_s + "/sub").c_str()));
    };
    for (bool afterTheOpen : {false, true}) {
        bool swapped = false;
        // The hook runs with done false before the open and true after it, and each pass of the
        // loop picks one of the two. The swapped flag keeps the swap to one: a second would try to
        // rename the link onto the folder sub2 and fail.
        OpenedFile::setOpenHook([&](const std::string& opened, bool done) {
            if (opened == path && done == afterTheOpen && !swapped) {
                swapped = true;
                swap();
            }
        });
        int error = 0;
        OpenedFile::Ptr file = OpenedFile::openBeneath(m_s, path, OpenedFile::REGULAR_FILE, &error);
        OpenedFile::setOpenHook(nullptr);
        // If the hook never ran, the pass with the late swap would succeed without having tested
        // anything.
        ASSERT_TRUE(swapped);
        if (!afterTheOpen) {
            EXPECT_FALSE(file) << "the open went out of the share";
            EXPECT_EQ(EACCES, error);
        } else {
            ASSERT_TRUE(file);
            EXPECT_EQ("b", file->read(0, 100)) << "the descriptor keeps what was checked";
            // By now the file lies in sub2, so location() has to be the place found at the open
            // and not one looked up again.
            EXPECT_EQ(resolvedPath(m_s) + "/sub/b.txt", file->location());
        }
        // Back as it was.
        ASSERT_EQ(0, std::rename((m_s + "/sub").c_str(), (m_s + "/other").c_str()));
        // This has to come second: the link must give up the name sub before the folder can take
        // it back.
        ASSERT_EQ(0, std::rename((m_s + "/sub2").c_str(), (m_s + "/sub").c_str()));
    }
}
