/*
 * Checks how the share pages order, shorten and escape names, and how they walk a folder. The
 * ordering tests hold the listing's result against its comparators, first on fixed names and then
 * on generated ones. The text tests call static helpers with byte strings chosen at their limits.
 * The walk tests use real entries under the fixture's allowed root, and one of them swaps a shared
 * drive rule that it has to put back.
 */
#include "plugins/pluginfenwyk/pages/PagesHarness.h"

#include "support/LogCapture.h"

#include "pluginfenwyk/pages/FolderListing.h"
#include "pluginfenwyk/pages/NameOrder.h"
#include "pluginfenwyk/pages/PageFrame.h"

#include "morvath/util/SystemUtil.h"

#include <Poco/Exception.h>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

using namespace FenwykTest;
using Nerova::Fenwyk::ncompare;
using Nerova::Fenwyk::FolderListing;
using Nerova::Fenwyk::PageFrame;

TEST(NcompareTest, FoldsCapitalsAndPutsNonASCIIFirst) {
    std::vector<std::string> names = {"b", "a1", "A", "_x", "a", "1", "\xc3\xa9t\xc3\xa9", "Z", ".z"};
    std::sort(names.begin(), names.end(), ncompare());
    // "." 0x2E, "1" 0x31, "_" 0x5F before the folded letters; A and a are equal, so their
    // order here is the sort's own.
    ASSERT_EQ(9u, names.size());
    // This name starts with byte 0xC3, above all of ASCII, so a comparison of unsigned bytes would
    // put it last.
    EXPECT_EQ("\xc3\xa9t\xc3\xa9", names[0]);
    EXPECT_EQ(".z", names[1]);
    EXPECT_EQ("1", names[2]);
    EXPECT_EQ("_x", names[3]);
    EXPECT_TRUE((names[4] == "A" && names[5] == "a") || (names[4] == "a" && names[5] == "A"));
    EXPECT_EQ("a1", names[6]);
    EXPECT_EQ("b", names[7]);
    EXPECT_EQ("Z", names[8]);
    EXPECT_FALSE(ncompare()("Readme.txt", "README.TXT"));
    EXPECT_FALSE(ncompare()("README.TXT", "Readme.txt"));
}

TEST(NcompareTest, TheListingKeepsNamesThatDifferInCaseInByteOrder) {
    FolderListing listing;
    for (const char* name : {"Readme.txt", "b", "README.TXT", "a", "readme.txt"}) listing.add(name);
    listing.sort();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < listing.size(); ++i) names.emplace_back(listing.name(i));
    // Folded letters decide first, then bytes settle the tie: README precedes Readme because E is
    // 0x45 and e is 0x65.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "README.TXT", "Readme.txt", "readme.txt"}), names);
}

// The listing sorts by keys of the bytes after the names' common beginning; its order must be
// ListingOrder's, whatever the names share and wherever they end.
TEST(NcompareTest, TheListingSortsAsListingOrderDoes) {
    // The first folder's names share "file number " apart from capitals, and one ends right there,
    // leaving nothing to sort by; others go on for seven, eight or nine digits. The second holds
    // an empty name, so it has no common beginning at all.
    const std::vector<std::vector<std::string>> folders = {
        {"file number 10 <&>.txt", "file number 9 <&>.txt", "File number 1", "file number ", "file number 10 <&>.TXT",
         "file number 100000000", "file number 10000000", "file number 1000000", "file number \x80", "file number \xff",
         "file number _", "file number A", "file number a"},
        {"a", "A", "", "aaaaaaaa", "aaaaaaaaa", "AAAAAAAAb", "aaaaaaaa\x80", "aaaaaaa\x80", "aaaaaaaa_", "\x80", "_"},
        {"IMG_0001.JPG", "IMG_0001.jpg", "IMG_0001.jpeg", "IMG_0001", "IMG_00010.jpg", "img_0002.jpg"},
    };
    std::vector<std::vector<std::string>> cases = folders;
    // Many names of a few bytes each, most of them sharing a beginning.
    std::uint32_t state = 12345;
    std::vector<std::string> random;
    const char alphabet[] = {'a', 'A', 'b', 'Z', '_', '.', '1', ' ', '\x80', '\xc3', '\xff'};
    for (int i = 0; i < 2000; ++i) {
        std::string name = i % 4 ? "DSC_" : "";
        // Unsigned arithmetic wraps at 32 bits, and the fixed start gives the same names on each
        // run. The top four bits then give a length of 0 to 15.
        state = state * 1664525u + 1013904223u;
        const int length = static_cast<int>(state >> 28);
        for (int k = 0; k < length; ++k) {
            state = state * 1664525u + 1013904223u;
            name += alphabet[(state >> 24) % sizeof alphabet];
        }
        random.push_back(name);
    }
    // Needed before unique, which drops only neighbouring duplicates.
    std::sort(random.begin(), random.end());
    random.erase(std::unique(random.begin(), random.end()), random.end());
    cases.push_back(random);

    for (const auto& names : cases) {
        FolderListing listing;
        for (const std::string& name : names) listing.add(name);
        listing.sort();
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end(), Nerova::Fenwyk::ListingOrder());
        std::vector<std::string> sorted;
        for (std::size_t i = 0; i < listing.size(); ++i) sorted.emplace_back(listing.name(i));
        EXPECT_EQ(expected, sorted) << names.front();
    }
}

TEST(PageFrameTest, ShortensByBytesWithoutCuttingACharacter) {
    const std::string fifty(50, 'n');
    EXPECT_EQ(fifty, PageFrame::shorten(fifty, 50, 40));
    // 5 + 6 + 40 makes 51 bytes, one over the limit: the first 5 and the last 40 stay around three
    // dots, 48 in all, and the six x go.
    const std::string fiftyOne = "abcde" + std::string(6, 'x') + std::string(40, 'z');
    EXPECT_EQ("abcde..." + std::string(40, 'z'), PageFrame::shorten(fiftyOne, 50, 40));
    EXPECT_EQ(48u, PageFrame::shorten(fiftyOne, 50, 40).size());
    EXPECT_EQ("abcdefghijklmnopqrst", PageFrame::shorten("abcdefghijklmnopqrst", 20, 12));
    EXPECT_EQ("abcde...jklmnopqrstu", PageFrame::shorten("abcdefghijklmnopqrstu", 20, 12));
    // "ü" is two bytes: a cut through it keeps the whole character out.
    EXPECT_EQ("abcd...", PageFrame::shorten("abcd\xc3\xbc" + std::string(20, 'y'), 20, 12).substr(0, 7));
    // The text has 23 bytes, and its last 12 would begin at 0xBC, the second byte of "ü", so the
    // tail moves on to the 11 y. substr(5) skips the kept x.
    EXPECT_EQ("...yyyyyyyyyyy", PageFrame::shorten(std::string(10, 'x') + "\xc3\xbc" + std::string(11, 'y'), 20, 12).substr(5));
}

TEST(PageFrameTest, EachPlaceHasItsEscaper) {
    // The last three bytes are U+2028, which older JavaScript takes as a line end inside a string,
    // hence its escape in the script form.
    const std::string hostile = "a b#?%<\"',&##TABS##\\\r\n\xe2\x80\xa8";
    EXPECT_EQ("a b#?%&lt;&quot;&#39;,&amp;##TABS##\\\r\n\xe2\x80\xa8", PageFrame::html(hostile));
    EXPECT_EQ("a b#?%\\x3C\\\"\\',&##TABS##\\\\\\r\\n\\u2028", PageFrame::scriptString(hostile));
    // Writing < as \x3C keeps a closing script tag inside a string from ending the script element.
    EXPECT_EQ("\\u2029\\x3C/script>", PageFrame::scriptString("\xe2\x80\xa9</script>"));
    // Poco's encoder also takes the comma and the brackets.
    EXPECT_EQ("a%20b%23%3F%25%3C%22%27%2C%26%23%23TABS%23%23%5C%0D%0A%E2%80%A8", PageFrame::linkName(hostile));
    EXPECT_EQ("%5Bx%5D%2Cy~-_.", PageFrame::linkName("[x],y~-_."));
    EXPECT_EQ("x%20y/a%23b/", PageFrame::linkPath("x y/a#b/"));
    EXPECT_EQ("", PageFrame::linkPath(""));
}

class PageWalkTest : public SharePagesTest {
protected:
    std::vector<std::string> walked(const std::string& path) {
        std::vector<std::string> names;
        PageFrame::walk(path, [&](const Nerova::Util::FolderWalk::Entry& e) { names.push_back(e.name); });
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(PageWalkTest, ListsAllowedFoldersAndRegularFilesAndHidesDotFilesOnFixedDrives) {
    const std::string dir = folder("walk");
    folder("walk/sub");
    file("walk/a.txt");
    file("walk/.hidden");
    // None of the next three may be listed: a pipe is neither folder nor regular file, broken
    // points at nothing, and profile leads out of the allowed root.
    ASSERT_EQ(0, ::mkfifo(shared("walk/pipe").c_str(), 0600));
    Poco::File(shared("walk/gone")).linkTo(shared("walk/broken"), Poco::File::LINK_SYMBOLIC);
    Poco::File(m_root.path()).linkTo(shared("walk/profile"), Poco::File::LINK_SYMBOLIC);

    EXPECT_EQ((std::vector<std::string>{"a.txt", "sub"}), walked(dir));
    // With the rule answering false for ":", the dot file appears, while the pipe and both links
    // stay out.
    Nerova::Util::setFixedDriveRule([](const std::string& drive) { return drive != ":"; });
    EXPECT_EQ((std::vector<std::string>{".hidden", "a.txt", "sub"}), walked(dir));
    // Null takes the test's rule away again, so that later tests don't run under it.
    Nerova::Util::setFixedDriveRule(nullptr);
}

TEST_F(PageWalkTest, AnEntryThatFailsIsLeftOutAndAFolderThatCannotBeOpenedThrows) {
    const std::string dir = folder("walk");
    file("walk/a.txt");
    file("walk/b.txt");
    TestSupport::LogCapture log("Fenwyk");
    std::vector<std::string> names;
    PageFrame::walk(dir, [&](const Nerova::Util::FolderWalk::Entry& e) {
        // walk catches what the callback throws, logs it at trace level and goes on to b.txt; Poco
        // puts the exception's name before the message.
        if (e.name == "a.txt") throw Poco::FileException("cannot read " + e.name);
        names.push_back(e.name);
    });
    EXPECT_EQ(std::vector<std::string>{"b.txt"}, names);
    EXPECT_EQ(std::vector<std::string>{"File access error: cannot read a.txt"}, log.texts(Poco::Message::PRIO_TRACE));
    // Failing to open the folder itself does reach the caller, for a missing path and for a
    // regular file alike.
    EXPECT_THROW(walked(shared("missing")), Poco::FileException);
    EXPECT_THROW(walked(shared("walk/a.txt")), Poco::FileException);
}

} // namespace
