/*
 * Checks how the store makes a free share name from a path and when a path counts as publicly
 * shared. The name tests ask for a name, store it and ask again, so that the taken name forces a
 * different one. The location tests store shares and then ask about a path: a share counts only if
 * it is public, has not expired and holds the path at a separator boundary. Expiry times are UTC
 * texts in whole seconds, made while a test runs, because they are compared with the clock at the
 * moment of the question.
 */
#include "plugins/pluginfenwyk/StoreFixture.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Thread.h>
#include <Poco/Timespan.h>

#include <gtest/gtest.h>

#include <set>

namespace {

using Nerova::Fenwyk::FenwykDB;
using TestSupport::LogCapture;

// Gives the UTC time that many seconds from now, or in the past for a negative number. The format
// has no fraction, so the text can name a moment up to a second earlier than asked for.
std::string utcIn(int seconds) {
    Poco::DateTime time;
    time += Poco::Timespan(seconds, 0);
    return Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

// The current second as stored text. A clock that stands exactly on the whole second would make
// this text equal to now, which does not expire; step off it.
std::string currentSecond() {
    // At 12:00:05.250 the text becomes "12:00:05", a moment 250 ms in the past, so a share with
    // this expiry has already run out.
    Poco::DateTime now;
    while (now.millisecond() == 0 && now.microsecond() == 0) {
        Poco::Thread::sleep(1);
        // A DateTime keeps the moment at which it was made, so the clock has to be read again
        // after the sleep.
        now = Poco::DateTime();
    }
    return Poco::DateTimeFormatter::format(now, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

// Empty text gives false, so a name with nothing after its base does not pass as a numbered one.
bool digitsOnly(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

class ShareNameTest : public FenwykTests::StoreTest {};

// Characters outside the ASCII letters and digits are dropped, not replaced. The two bytes of each
// accented letter in the third case go, which leaves "t"; a text of such characters alone ends up
// empty.
TEST_F(ShareNameTest, ValidNameKeepsTheAsciiLettersAndDigits) {
    struct Case {
        const char* text;
        const char* name;
    } cases[] = {{"Holiday Photos 09!", "HolidayPhotos09"},
                 {"my_share-1", "myshare1"},
                 {"\xc3\xa9t\xc3\xa9", "t"},
                 {"\xe5\x86\x99\xe7\x9c\x9f", ""},
                 {"it's <a> & \"b\" %d", "itsabd"},
                 {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(c.name, store.getValidShareName(c.text)) << c.text;
}

// The base name loses its last extension and is then cleaned: "report.final.pdf" becomes
// "report.final" and then "reportfinal". A path that ends in a separator, or whose base cleans to
// nothing, gets a name made of a number alone.
TEST_F(ShareNameTest, NameComesFromTheBaseNameWithANumberWhenNeeded) {
    struct Case {
        const char* path;
        const char* plain; // "" when the name is digits only
    } cases[] = {{"/data/Holiday Photos 09", "HolidayPhotos09"},
                 {"/data/report.final.pdf", "reportfinal"},
                 {"/data/folder/", ""},
                 {"/data/___", ""},
                 {"/data/\xe5\x86\x99\xe7\x9c\x9f", ""}};
    for (const Case& c : cases) {
        std::string name;
        ASSERT_TRUE(store.uniqueShareName(c.path, name)) << c.path;
        const std::string plain = c.plain;
        if (plain.empty()) {
            EXPECT_TRUE(digitsOnly(name)) << c.path << " gave " << name;
            continue;
        }
        EXPECT_EQ(plain, name) << c.path;
        // Storing the share takes the plain name, so the next request for the same path has to add
        // digits to it.
        ASSERT_GT(add(name, c.path), 0);
        std::string next;
        ASSERT_TRUE(store.uniqueShareName(c.path, next)) << c.path;
        EXPECT_EQ(plain, next.substr(0, plain.size())) << next;
        EXPECT_TRUE(digitsOnly(next.substr(plain.size()))) << next;
    }
}

TEST_F(ShareNameTest, NamesFromOneBaseKeepComingWithinOneSecond) {
    // A generator seeded anew from the clock gives the same number all second long, so the
    // third name from one base would never be found.
    std::set<std::string> names;
    for (int i = 0; i < 40; ++i) {
        std::string name;
        ASSERT_TRUE(store.uniqueShareName("/data/Photos", name));
        // Each name is stored before the next is asked for, under a location of its own, since the
        // store refuses a second share with the same location.
        ASSERT_GT(add(name, "/data/Photos/" + std::to_string(i)), 0) << name;
        names.insert(name);
    }
    EXPECT_EQ(40u, names.size());
    // The first request finds the base free and gets it without a number; the other 39 names carry
    // one.
    EXPECT_EQ(1u, names.count("Photos"));

    // Both stores open the same file, and neither of the two names is stored. The table therefore
    // cannot make them differ; only the numbers drawn can.
    FenwykDB other, another;
    ASSERT_TRUE(other.openDB(path, ""));
    ASSERT_TRUE(another.openDB(path, ""));
    std::string first, second;
    ASSERT_TRUE(other.uniqueShareName("/data/Photos", first));
    ASSERT_TRUE(another.uniqueShareName("/data/Photos", second));
    EXPECT_NE(first, second) << "two stores opened in one second draw different numbers";
}

TEST_F(ShareNameTest, DatabaseErrorLeavesTheNameAlone) {
    exec("DROP TABLE SHARE;");
    LogCapture log("Fenwyk");
    std::string name = "kept";
    EXPECT_FALSE(store.uniqueShareName("/data/Photos", name));
    // The out parameter is written on success only, so the caller's text survives the error.
    EXPECT_EQ("kept", name);
    EXPECT_EQ(1u, log.texts(Poco::Message::PRIO_ERROR).size());
}

struct Containment {
    const char* location;
    const char* path;
    bool inside;
};

// Gives the test framework a readable text for a case; without it the struct would be printed as
// raw bytes.
void PrintTo(const Containment& c, std::ostream* os) { *os << c.location << " holds " << c.path; }

class ContainmentTest : public FenwykTests::StoreTest, public ::testing::WithParamInterface<Containment> {};

TEST_P(ContainmentTest, PublicShareHoldsThePathsInsideIt) {
    const Containment& c = GetParam();
    // The third argument makes the share public. It has no expiry here, so the answer depends on
    // the paths alone.
    ASSERT_GT(add("Pub", c.location, 1), 0);
    EXPECT_EQ(c.inside, store.isLocationSharedPublic(c.path));
}

// Repeated and trailing separators are ignored on both sides, but letter case counts. A match must
// end at a separator, so "/srv/pub" does not hold "/srv/pub2". A ".." step is refused wherever it
// leads: "/a/../etc" fails even under "/". In "/srv/pub../x" the dots belong to a directory name,
// which is simply another directory. An empty location holds nothing, while "/" holds absolute
// paths.
INSTANTIATE_TEST_SUITE_P(Paths, ContainmentTest,
                         ::testing::Values(Containment{"/srv/pub", "/srv/pub", true},
                                           Containment{"/srv/pub", "/srv/pub/", true},
                                           Containment{"/srv/pub", "/srv/pub/a/b.jpg", true},
                                           Containment{"/srv/pub", "/srv//pub///a/b.jpg", true},
                                           Containment{"/srv/pub/", "/srv/pub", true},
                                           Containment{"/srv/pub//", "/srv/pub/a", true},
                                           Containment{"/srv/pub", "/srv/public/x", false},
                                           Containment{"/srv/pub", "/srv/pub2", false},
                                           Containment{"/srv/pub", "/srv/pub../x", false},
                                           Containment{"/srv/pub", "/srv", false},
                                           Containment{"/srv/pub", "/srv/pub/../etc", false},
                                           Containment{"/srv/pub", "/srv/pub/a/../../etc/passwd", false},
                                           Containment{"/srv/pub", "/srv/pub/..", false},
                                           Containment{"/srv/pub", "/srv/Pub/a", false},
                                           Containment{"/srv/pub", "srv/pub/a", false},
                                           Containment{"/srv/pub", "/srv/pub\\..\\etc", false},
                                           Containment{"/srv/pub", "", false},
                                           Containment{"/", "/etc/passwd", true},
                                           Containment{"/", "/a/../etc", false},
                                           Containment{"", "/srv/pub", false},
                                           Containment{"", "", false}));

struct Public {
    const char* label;
    int allowPublicAccess;
    std::string (*validityPeriod)(); // made when the test runs, not when the cases are
    bool shared;
};

void PrintTo(const Public& c, std::ostream* os) { *os << c.label; }

class PublicFlagTest : public FenwykTests::StoreTest, public ::testing::WithParamInterface<Public> {};

// The path lies inside the share in every case, so only the flag and the expiry decide.
TEST_P(PublicFlagTest, OnlyPublicSharesThatHaveNotExpiredCount) {
    const Public& c = GetParam();
    ASSERT_GT(add("Pub", "/srv/pub", c.allowPublicAccess, c.validityPeriod()), 0);
    EXPECT_EQ(c.shared, store.isLocationSharedPublic("/srv/pub/a.jpg"));
}

// A flag other than 0 counts as public, 2 and -1 included, and an empty validity period does not
// expire. The labels become test names, which may hold only letters, digits and underscores and
// must differ from each other.
INSTANTIATE_TEST_SUITE_P(
    Shares, PublicFlagTest,
    ::testing::Values(Public{"no_expiry", 1, [] { return std::string(); }, true},
                      Public{"one_second_ago", 1, [] { return utcIn(-1); }, false},
                      Public{"an_hour_ahead", 1, [] { return utcIn(3600); }, true},
                      Public{"a_year_ago", 1, [] { return utcIn(-366 * 86400); }, false},
                      Public{"current_second", 1, currentSecond, false},
                      Public{"private", 0, [] { return std::string(); }, false},
                      Public{"flag_2", 2, [] { return std::string(); }, true},
                      Public{"flag_minus_1", -1, [] { return std::string(); }, true}),
    [](const ::testing::TestParamInfo<Public>& info) { return std::string(info.param.label); });

class PublicLocationTest : public FenwykTests::StoreTest {};

TEST_F(PublicLocationTest, EmptyTableSharesNothing) { EXPECT_FALSE(store.isLocationSharedPublic("/srv/pub")); }

// One and the same share must be public and still valid. An expired public share around a valid
// private one does not add up to access.
TEST_F(PublicLocationTest, ExpiredPublicAndValidPrivateShareNothing) {
    ASSERT_EQ(1, add("Old", "/srv/pub", 1, utcIn(-60)));
    ASSERT_EQ(2, add("Private", "/srv/pub/a", 0));
    EXPECT_FALSE(store.isLocationSharedPublic("/srv/pub/a/b.jpg"));
    // A valid public share elsewhere must not open this path either.
    ASSERT_EQ(3, add("Other", "/srv/other", 1));
    EXPECT_FALSE(store.isLocationSharedPublic("/srv/pub/a/b.jpg"));
    EXPECT_TRUE(store.isLocationSharedPublic("/srv/other/b.jpg"));
}

// The text has the shape of a date, but month 13 and hour 99 do not exist. Such a share is treated
// as expired and logged, and the search goes on to the other shares.
TEST_F(PublicLocationTest, UnreadableValidityPeriodExpiresOnlyItsOwnShare) {
    ASSERT_EQ(1, add("Outer", "/srv/pub", 1));
    ASSERT_EQ(2, add("Inner", "/srv/pub/a", 1, "2030-13-45 99:99:99"));
    LogCapture log("Fenwyk");
    EXPECT_TRUE(store.isLocationSharedPublic("/srv/pub/a/b.jpg")) << "the share visited after the bad one";
    // The single error shows that share 2 was examined, although share 1 gave the answer.
    EXPECT_EQ(1u, log.texts(Poco::Message::PRIO_ERROR).size()) << log.all();
    EXPECT_TRUE(log.has("2030-13-45 99:99:99")) << log.all();

    // With the outer share gone, only the unreadable one still holds the path.
    ASSERT_TRUE(store.deleteShare(1));
    EXPECT_FALSE(store.isLocationSharedPublic("/srv/pub/a/b.jpg")) << "the bad share itself counts as expired";
}

TEST_F(PublicLocationTest, DatabaseErrorSharesNothing) {
    ASSERT_EQ(1, add("Pub", "/srv/pub", 1));
    exec("DROP TABLE SHARE;");
    LogCapture log("Fenwyk");
    // The path was shared until the table went; an error is answered as not shared.
    EXPECT_FALSE(store.isLocationSharedPublic("/srv/pub/a"));
    EXPECT_EQ(1u, log.texts(Poco::Message::PRIO_ERROR).size());
}

} // namespace
