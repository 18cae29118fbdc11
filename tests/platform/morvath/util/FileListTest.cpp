/*
 * Checks the XML texts that list a folder's entries and its subfolders. The fixture builds an
 * allowed root with the profile folder inside it and another folder beside it, and hands both
 * settings to ProfileManager, which is shared by the whole process and therefore reset after each
 * test. The tests add entries below the root and compare either the whole XML or just the names
 * and the total cut out of it.
 */
#include "morvath/util/FileList.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"
#include "support/TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <string>
#include <vector>

using namespace Nerova::Util;
using Nerova::API::ProfileManager;

namespace {

// An allowed root with the profile folder inside it, and a folder outside the roots.
class FileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        Poco::File(m_root).createDirectories();
        Poco::File(m_profile).createDirectories();
        Poco::File(m_outside).createDirectories();
        // A stream creates a file but not its folder, and a failed open raises no error here, so
        // the folders are made first.
        std::ofstream(m_profile + "/guests.db") << "hashes";
        std::ofstream(m_outside + "/secret.txt") << "secret";
        ProfileManager::setProfileRootDir(m_profile);
        ProfileManager::setSetting(ALLOWED_ROOTS_SETTING, m_root);
    }
    void TearDown() override { ProfileManager::reset(); }

    std::string folder(const std::string& relative) {
        Poco::File(m_root + "/" + relative).createDirectories();
        return m_root + "/" + relative;
    }
    // The temporary stream closes at the end of its statement, so the content is written before
    // the path is returned. The parent folder must exist already, made by folder().
    std::string file(const std::string& relative, const std::string& content = "x") {
        std::ofstream(m_root + "/" + relative) << content;
        return m_root + "/" + relative;
    }
    // 2001-09-09 01:46:40 UTC
    static void stamp(const std::string& path) {
        // Sets access and modification time alike. Adding an entry to a folder changes its time
        // again, so a folder is stamped after it is filled.
        struct utimbuf times = {1000000000, 1000000000};
        ASSERT_EQ(0, ::utime(path.c_str(), &times)) << path;
    }

    // The names listed, in order.
    static std::vector<std::string> names(const std::string& xml) {
        // Steps past the 6 characters of "<name>", takes the text up to the closing tag and
        // searches on from there. Escapes stay as they are, so "&amp;" is not turned back.
        std::vector<std::string> out;
        for (std::size_t at = xml.find("<name>"); at != std::string::npos; at = xml.find("<name>", at)) {
            at += 6;
            out.push_back(xml.substr(at, xml.find("</name>", at) - at));
        }
        return out;
    }
    static std::string total(const std::string& xml) {
        // 7 is the length of "<total>". The XML must hold that element, so this does not suit the
        // failure text.
        const std::size_t at = xml.find("<total>") + 7;
        return xml.substr(at, xml.find("</total>") - at);
    }

    // Has to stay above the three paths, which are initialised from it in the order of
    // declaration.
    TestSupport::TempDir m_dir;
    const std::string m_root = m_dir.file("share");
    const std::string m_profile = m_dir.file("share/profile");
    const std::string m_outside = m_dir.file("outside");
};

TEST_F(FileListTest, EntriesComeFoldersFirstByNameEscapedAndWithoutWhatMayNotBeSeen) {
    const std::string base = folder("Photos");
    stamp(folder("Photos/b&<folder"));
    stamp(file("Photos/A.JPG", "12345"));
    stamp(file("Photos/c", ""));
    stamp(folder("Photos/Alpha"));
    file("Photos/.hidden");
    folder("Photos/.config");
    ASSERT_EQ(0, ::mkfifo((base + "/pipe").c_str(), 0600));
    ASSERT_EQ(0, ::symlink((m_outside + "/secret.txt").c_str(), (base + "/out-link").c_str()));
    ASSERT_EQ(0, ::symlink(m_profile.c_str(), (base + "/profile-link").c_str()));
    ASSERT_EQ(0, ::symlink((base + "/A.JPG").c_str(), (base + "/in-link.jpg").c_str()));
    ASSERT_EQ(0, ::symlink((base + "/missing").c_str(), (base + "/dangling").c_str()));
    // utime follows the link, so this sets the time of A.JPG, which is also the time and size (5)
    // the link's entry shows.
    stamp(base + "/in-link.jpg");

    const std::string when = "<modified>2001-09-09 01:46:40</modified>";
    const std::string b = base + "/b&amp;&lt;folder";
    // Folders come before files, and names sort without regard to case within each group, so c
    // stands before in-link.jpg and after A.JPG. A folder's dirpath is its own path, a file's is
    // the folder that holds it. The extension keeps its case and is "n/a" where there is none.
    const std::string expected =
        "<entries><meta><parentpath>" + m_root + "</parentpath><isroot>0</isroot><total>5</total></meta>"
        "<entry><name>Alpha</name><path>" + base + "/Alpha</path><dirpath>" + base + "/Alpha</dirpath>"
        "<type>dir</type><ext>n/a</ext><size>0</size>" + when + "</entry>"
        "<entry><name>b&amp;&lt;folder</name><path>" + b + "</path><dirpath>" + b + "</dirpath>"
        "<type>dir</type><ext>n/a</ext><size>0</size>" + when + "</entry>"
        "<entry><name>A.JPG</name><path>" + base + "/A.JPG</path><dirpath>" + base + "</dirpath>"
        "<type>file</type><ext>JPG</ext><size>5</size>" + when + "</entry>"
        "<entry><name>c</name><path>" + base + "/c</path><dirpath>" + base + "</dirpath>"
        "<type>file</type><ext>n/a</ext><size>0</size>" + when + "</entry>"
        "<entry><name>in-link.jpg</name><path>" + base + "/in-link.jpg</path><dirpath>" + base + "</dirpath>"
        "<type>file</type><ext>jpg</ext><size>5</size>" + when + "</entry>"
        "</entries>";
    EXPECT_EQ(expected, getFileListXML(base, 0, -1, "", "", 0));
    EXPECT_EQ(expected, getFileListXML(base + "//", 0, -1, "", "", 7)) << "a closing separator and the flags change nothing";

    EXPECT_EQ("<directories><directory><name>Alpha</name><path>" + base + "/Alpha</path><dirpath>" + base +
                  "/Alpha</dirpath></directory><directory><name>b&amp;&lt;folder</name><path>" + b + "</path><dirpath>" + b +
                  "</dirpath></directory></directories>",
              getDirectoryListXML(base));
}

// The root holds the profile folder beside top.txt. The file list must leave it out, and the
// folder list ends up empty rather than failing.
TEST_F(FileListTest, TheProfileFolderIsNeverListedNorListsEvenInsideAShare) {
    file("top.txt");
    EXPECT_EQ((std::vector<std::string>{"top.txt"}), names(getFileListXML(m_root, 0, -1, "", "", 0)));
    EXPECT_EQ("<directories></directories>", getDirectoryListXML(m_root));
}

TEST_F(FileListTest, WhatIsNoListableFolderGivesTheFailureText) {
    const std::string base = folder("Docs");
    const std::string doc = file("Docs/a.txt");
    ASSERT_EQ(0, ::symlink(m_outside.c_str(), (base + "/away").c_str()));
    // The path with ".." leads back to the existing Docs folder and is refused all the same. The
    // last one holds a zero byte: a C call would stop there and see the valid folder, so the whole
    // string has to be judged.
    const std::string cases[] = {
        doc,                      // a file never lists its folder
        base + "/missing",        //
        "Docs",                   // relative
        "",                       //
        m_profile,                // the profile folder itself
        m_outside,                // outside the roots
        base + "/away",           // a link out of them
        base + "/../Docs",        //
        base + std::string(1, '\0') + "x",
    };
    for (const std::string& path : cases) {
        EXPECT_EQ("<filelistfail></filelistfail>", getFileListXML(path, 0, -1, "", "", 0)) << path;
        // The folder list has no failure text of its own: a refused path looks the same as a
        // folder without subfolders.
        EXPECT_EQ("<directories></directories>", getDirectoryListXML(path)) << path;
    }
}

// The total is counted after filter and search but before paging: start 2 and limit 3 give
// positions 2 to 4 with a total of 7. A negative start acts as 0, a limit of -1 means no limit,
// and a limit of 0 gives no entries. Folders pass the audio and pictures filters, so Live stays in
// both. The filter name is case-sensitive, "Audio" filtering nothing, while the search ignores
// case.
TEST_F(FileListTest, FilterSearchAndPageChooseFromTheSortedEntries) {
    const std::string base = folder("Mixed");
    folder("Mixed/Live");
    for (const char* name : {"song.mp3", "Tune.OGG", "photo.jpg", "Picture.png", "notes.txt", "live.wav"}) file(std::string("Mixed/") + name);
    struct Case {
        int start;
        int limit;
        std::string filter;
        std::string search;
        std::vector<std::string> names;
        std::string total;
    } cases[] = {
        {0, -1, "", "", {"Live", "live.wav", "notes.txt", "photo.jpg", "Picture.png", "song.mp3", "Tune.OGG"}, "7"},
        {0, -1, "audio", "", {"Live", "live.wav", "song.mp3", "Tune.OGG"}, "4"},
        {0, -1, "pictures", "", {"Live", "photo.jpg", "Picture.png"}, "3"},
        {0, -1, "usbdrives", "", {}, "0"},
        {0, -1, "Audio", "", {"Live", "live.wav", "notes.txt", "photo.jpg", "Picture.png", "song.mp3", "Tune.OGG"}, "7"},
        {0, -1, "", "LIVE", {"Live", "live.wav"}, "2"},
        {0, -1, "audio", "u", {"Tune.OGG"}, "1"},
        {0, -1, "", "zzz", {}, "0"},
        {2, 3, "", "", {"notes.txt", "photo.jpg", "Picture.png"}, "7"},
        {-4, 2, "", "", {"Live", "live.wav"}, "7"},
        {6, 10, "", "", {"Tune.OGG"}, "7"},
        {9, -1, "", "", {}, "7"},
        {1, 0, "", "", {}, "7"},
    };
    for (const Case& c : cases) {
        const std::string xml = getFileListXML(base, c.start, c.limit, c.filter, c.search, 0);
        // Names the row by its inputs, so that a failure can be matched to the table.
        const std::string label = std::to_string(c.start) + "/" + std::to_string(c.limit) + " " + c.filter + " " + c.search;
        EXPECT_EQ(c.names, names(xml)) << label;
        EXPECT_EQ(c.total, total(xml)) << label;
    }
}

} // namespace
