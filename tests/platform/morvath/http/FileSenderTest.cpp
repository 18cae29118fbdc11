/*
 * Tests two decisions behind partial downloads: which bytes a Range header asks for, and whether
 * an If-Range value still names the file's present version. Both are static functions of their
 * arguments, so the tables need neither a server nor a file, and the current time is passed in.
 */
#include "morvath/http/FileSender.h"

#include <gtest/gtest.h>

using Nerova::System::FileSender;

// Both ends of a range are inclusive. For 100 bytes, "-5" means the last five, 95 to 99, and
// "-500" is cut down to the whole file but is still a PART. A well-formed range with nothing to
// send is UNSATISFIABLE, while bad syntax, several ranges or a number too large for long long fall
// back to WHOLE.
TEST(FileSenderTest, ReadsOneByteRangeAndIgnoresWhatItDoesNotHonour) {
    struct Case {
        const char* header;
        long long size;
        FileSender::RangeKind kind;
        long long first;
        long long last;
    } cases[] = {
        {"bytes=0-9", 100, FileSender::PART, 0, 9},
        {"bytes=10-", 100, FileSender::PART, 10, 99},
        {"bytes=90-200", 100, FileSender::PART, 90, 99},
        {"bytes=-5", 100, FileSender::PART, 95, 99},
        {"bytes=-500", 100, FileSender::PART, 0, 99},
        {" bytes=5-5 ", 100, FileSender::PART, 5, 5},
        {"bytes=100-", 100, FileSender::UNSATISFIABLE, 0, 0},
        {"bytes=-0", 100, FileSender::UNSATISFIABLE, 0, 0},
        {"bytes=0-0", 0, FileSender::UNSATISFIABLE, 0, 0},
        {"bytes=0-1,5-6", 100, FileSender::WHOLE, 0, 0},
        {"bytes=9-3", 100, FileSender::WHOLE, 0, 0},
        {"bytes=a-3", 100, FileSender::WHOLE, 0, 0},
        {"bytes=+1-3", 100, FileSender::WHOLE, 0, 0},
        {"items=0-3", 100, FileSender::WHOLE, 0, 0},
        {"bytes=", 100, FileSender::WHOLE, 0, 0},
        {"bytes=99999999999999999999-", 100, FileSender::WHOLE, 0, 0},
    };
    for (const Case& c : cases) {
        FileSender::Range range;
        EXPECT_EQ(c.kind, FileSender::parseRange(c.header, c.size, range)) << c.header;
        // The bounds are compared for PART alone; the zeros in the other rows are fillers.
        if (c.kind == FileSender::PART) {
            EXPECT_EQ(c.first, range.first) << c.header;
            EXPECT_EQ(c.last, range.last) << c.header;
        }
    }
}

// The tag rows change one number at a time, and each change must break the match; a weak tag,
// marked W/, is refused even with the right content. Dates must be equal to the second, so a later
// one fails like an earlier one.
TEST(FileSenderTest, AResumeNamesTheVersionItContinuesByItsTagOrAnUnchangedDate) {
    const std::string etag = FileSender::entityTag(42, 1000, 1700000000, 5);
    // 2023-11-14 22:13:20 UTC, half a second into that second.
    const Poco::Timestamp modified = Poco::Timestamp::fromEpochTime(1700000000) + 500000;
    // Ten seconds after the change, so the date rows using it are clear of the one-second doubt.
    const Poco::Timestamp later = modified + 10 * Poco::Timestamp::resolution();
    struct Case {
        std::string header;
        Poco::Timestamp now;
        bool matches;
    } cases[] = {
        {etag, later, true},
        {" " + etag + " ", later, true},
        {"W/" + etag, later, false},
        {FileSender::entityTag(42, 1001, 1700000000, 5), later, false},
        {FileSender::entityTag(43, 1000, 1700000000, 5), later, false},
        {FileSender::entityTag(42, 1000, 1700000000, 6), later, false},
        {"\"other\"", later, false},
        {"Tue, 14 Nov 2023 22:13:20 GMT", later, true},
        {"Tue, 14 Nov 2023 22:13:21 GMT", later, false},
        {"Tue, 14 Nov 2023 22:13:19 GMT", later, false},
        // Changed less than a second ago: another version may carry the same date.
        {"Tue, 14 Nov 2023 22:13:20 GMT", modified + 400000, false},
        {"not a date", later, false},
        {"", later, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.matches, FileSender::ifRangeMatches(c.header, etag, modified, c.now)) << c.header;
}
