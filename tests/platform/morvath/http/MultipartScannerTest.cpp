/*
 * Tests the scanner that splits a multipart body from a stream into parts without holding the
 * whole body. The caller alternates two calls: nextPart fills in the headers of the next part or
 * returns false after the closing delimiter, then read hands out pieces until it returns 0. The
 * tests vary where delimiters fall, what senders write around them and where the body limit
 * strikes. Three exception types tell a cut, a malformed and an oversized body apart.
 */
#include "morvath/http/MultipartScanner.h"

#include "support/Multipart.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using Nerova::System::BodyTooLargeException;
using Nerova::System::CutBodyException;
using Nerova::System::MalformedBodyException;
using Nerova::System::MultipartScanner;

namespace {

// Given to every scanner here; it also enters the sum for the first block's edge, so the edge test
// follows if it changes.
const std::size_t HEADER_LIMIT = 16 * 1024;

struct Part {
    std::string disposition;
    std::string bytes;
};

// Every part of the body with its bytes, read as the upload reads them.
std::vector<Part> scan(const std::string& body, const std::string& boundary = "B", long long maxBytes = 1LL << 40) {
    std::istringstream in(body);
    MultipartScanner scanner(in, boundary, HEADER_LIMIT, maxBytes);
    std::vector<Part> parts;
    Poco::Net::MessageHeader headers;
    while (scanner.nextPart(headers)) {
        Part part{headers.get("Content-Disposition", ""), ""};
        const char* data = nullptr;
        // The piece is copied before the next read, because the pointer comes from the scanner and
        // is set anew by each call.
        for (std::size_t n = scanner.read(data); n > 0; n = scanner.read(data)) part.bytes.append(data, n);
        parts.push_back(part);
    }
    // Also covers what follows the closing delimiter, such as "after" in the epilogue case. It is
    // reached only when nothing was thrown.
    EXPECT_EQ(static_cast<long long>(body.size()), scanner.consumed()) << "the stream is read to its end";
    return parts;
}

// Repeatable bytes that use all values: index 1 gives 131 and index 7 gives 917 + 1 = 918, cut to
// 150. Without the i / 7 term they would repeat every 256 bytes, and a piece shifted by that much
// would go unnoticed.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return bytes;
}

} // namespace

TEST(MultipartScannerTest, PartsComeOutWholeWhereverTheDelimiterFallsAgainstABlockEdge) {
    // The first block ends near the block size plus the header room; the delimiter of a file
    // that ends there lies before, across or behind that edge, a byte further each time.
    const std::size_t head = TestSupport::multipartParts({TestSupport::filePart("a.bin", "")}, "B").size() - 2;
    const std::size_t edge = MultipartScanner::BLOCK_SIZE + HEADER_LIMIT - head;
    const std::string big = pattern(edge + 200);
    // Thirty sizes, from ten bytes below the edge to nineteen above it, move the delimiter across
    // the edge byte by byte.
    for (std::size_t size = edge - 10; size < edge + 20; ++size) {
        const std::string file = big.substr(0, size);
        const std::string body =
            TestSupport::multipartBody({TestSupport::filePart("a.bin", file), TestSupport::textPart("note", "x")}, "B");
        const std::vector<Part> parts = scan(body);
        ASSERT_EQ(2u, parts.size()) << size;
        // Compared inside ASSERT_TRUE so that a failure does not print two files of this size.
        ASSERT_TRUE(parts[0].bytes == file) << "file of " << size << " bytes";
        EXPECT_EQ("x", parts[1].bytes) << size;
    }
    // Across several blocks, with the start of a delimiter every few kilobytes: some lie across an edge.
    std::string tricky = pattern(3 * MultipartScanner::BLOCK_SIZE + 5);
    // With boundary "BB" a delimiter starts with "\r\n--BB", so the inserted "\r\n--Bx" agrees for
    // five bytes and differs in the sixth. Boundary "B" would not do, as the same bytes would then
    // be a delimiter with extra text on its line, which is malformed. Replacing six bytes by six
    // keeps the size.
    for (std::size_t at = 1000; at + 8 < tricky.size(); at += 4099) tricky.replace(at, 6, "\r\n--Bx");
    const std::vector<Part> parts = scan(TestSupport::multipartBody({TestSupport::filePart("t.bin", tricky)}, "BB"), "BB");
    ASSERT_EQ(1u, parts.size());
    EXPECT_TRUE(parts[0].bytes == tricky);
}

// The line break before a delimiter belongs to the delimiter. In "--B\r\n\r\n\r\n--B" the first
// break ends the delimiter's line, the second ends the empty headers and the third opens the next
// delimiter, which leaves a part of zero bytes. Only a full "\r\n" before "--B" counts, so "\n--B"
// and "\r--B" stay part of the data.
TEST(MultipartScannerTest, ReadsTheFormsBrowsersAndClientsSend) {
    struct Case {
        const char* label;
        std::string body;
        std::vector<std::string> bytes;
    } cases[] = {
        {"preamble and epilogue", "ignored\r\n--B\r\nContent-Disposition: form-data; name=a\r\n\r\none\r\n--B--\r\nafter", {"one"}},
        {"no line break before the first delimiter", "--B\r\n\r\nx\r\n--B--", {"x"}},
        {"a part without headers", "--B\r\n\r\nxyz\r\n--B--\r\n", {"xyz"}},
        {"padding after a delimiter", "--B \t\r\n\r\n1\r\n--B  \r\n\r\n2\r\n--B--\r\n", {"1", "2"}},
        {"empty parts", "--B\r\n\r\n\r\n--B\r\n\r\n\r\n--B--\r\n", {"", ""}},
        {"delimiter-like bytes without a line break", "--B\r\n\r\na--B\n--B\r--Bb\r\n--B--\r\n", {"a--B\n--B\r--Bb"}},
        {"line breaks inside a part", "--B\r\n\r\n\r\n\r\n--\r\n\r\n--B--\r\n", {"\r\n\r\n--\r\n"}},
    };
    for (const Case& c : cases) {
        const std::vector<Part> parts = scan(c.body);
        // Stops the test on a wrong count, since the loop below indexes both vectors.
        ASSERT_EQ(c.bytes.size(), parts.size()) << c.label;
        for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(c.bytes[i], parts[i].bytes) << c.label << " part " << i;
    }
    EXPECT_EQ("form-data; name=a", scan("--B\r\nContent-Disposition: form-data; name=a\r\n\r\n\r\n--B--")[0].disposition);
}

TEST(MultipartScannerTest, ABodyCutShortOrMalformedOrTooLargeThrowsItsOwnError) {
    struct Case {
        const char* label;
        std::string body;
        int error; // 0 cut, 1 malformed, 2 too large
        long long maxBytes;
    } cases[] = {
        {"empty", "", 0, 1LL << 40},
        {"no closing delimiter", "--B\r\n\r\nhalf of a file", 0, 1LL << 40},
        {"cut at a delimiter", "--B\r\n\r\nx\r\n--B", 0, 1LL << 40},
        {"cut in the headers", "--B\r\nContent-Disposition: form-", 0, 1LL << 40},
        {"only a preamble", "no delimiter at all", 0, 1LL << 40},
        {"more on a delimiter's line", "--B\r\n\r\nx\r\n--Bx\r\n\r\ny\r\n--B--", 1, 1LL << 40},
        {"headers over their limit", "--B\r\nX-Long: " + std::string(HEADER_LIMIT, 'h') + "\r\n\r\nx\r\n--B--", 1, 1LL << 40},
        {"over the body limit", TestSupport::multipartBody({TestSupport::filePart("a", std::string(500, 'a'))}, "B"), 2, 400},
    };
    for (const Case& c : cases) {
        // Stays -1 when nothing is thrown, which matches none of the expected codes. A body ending
        // right after "--B" counts as cut, since either "--" or a line break could still have
        // followed; an "x" there makes it malformed.
        int got = -1;
        try {
            scan(c.body, "B", c.maxBytes);
        } catch (CutBodyException&) {
            got = 0;
        } catch (MalformedBodyException&) {
            got = 1;
        } catch (BodyTooLargeException&) {
            got = 2;
        }
        EXPECT_EQ(c.error, got) << c.label;
    }
}

TEST(MultipartScannerTest, ThePartsThatEndBeforeTheLimitComeOutWholeBeforeTheBodyIsTooLarge) {
    // Far more than one block follows the first file, so that reading ahead would pass any limit.
    const std::string big = pattern(3 * MultipartScanner::BLOCK_SIZE);
    const std::string body = TestSupport::multipartBody(
        {TestSupport::filePart("a.txt", "first file"), TestSupport::filePart("b.bin", big), TestSupport::textPart("note", "x")}, "B");
    // The offset of the second file's first byte; its first 64 bytes are enough to find it. As a
    // limit, this number admits everything before that byte and nothing of the file.
    const long long bigStarts = static_cast<long long>(body.find(big.substr(0, 64)));
    const long long whole = static_cast<long long>(body.size());
    struct Case {
        const char* label;
        long long maxBytes;
        std::vector<std::string> complete;
        bool tooLarge;
    } cases[] = {
        {"the whole body", whole, {"first file", big, "x"}, false},
        {"a byte short of the end", whole - 1, {"first file", big, "x"}, true},
        {"inside the second file", bigStarts + 10, {"first file"}, true},
        {"at the second file's first byte", bigStarts, {"first file"}, true},
        {"inside the first file", 60, {}, true},
    };
    // Does not use scan(), which would lose the finished parts when the exception leaves it.
    for (const Case& c : cases) {
        std::istringstream in(body);
        MultipartScanner scanner(in, "B", HEADER_LIMIT, c.maxBytes);
        std::vector<std::string> complete;
        bool tooLarge = false;
        try {
            Poco::Net::MessageHeader headers;
            while (scanner.nextPart(headers)) {
                std::string bytes;
                const char* data = nullptr;
                for (std::size_t n = scanner.read(data); n > 0; n = scanner.read(data)) bytes.append(data, n);
                // Reached only after read has returned 0, so a part broken off by the limit is not
                // counted as complete. With a limit one byte short of the end, all three parts are
                // already here when the exception comes.
                complete.push_back(bytes);
            }
        } catch (BodyTooLargeException&) {
            tooLarge = true;
        }
        EXPECT_EQ(c.tooLarge, tooLarge) << c.label;
        EXPECT_TRUE(complete == c.complete) << c.label << ": " << complete.size() << " parts whole";
        // One byte beyond the limit is allowed: it is what tells a longer body from one that ends
        // exactly there, as in the first case.
        EXPECT_LE(scanner.consumed(), c.maxBytes + 1) << c.label << ": nothing read ahead past the limit";
    }
}

// An empty file name still makes a file part, and the first of two names wins. Inside quotes a
// semicolon does not end the name and backslashes are kept, so "C:\dir\a;b.txt" comes out
// unchanged. An unclosed quote or a disposition other than form-data throws.
TEST(MultipartScannerTest, AFilePartIsOneWithAFileNameInAFormDataDisposition) {
    struct Case {
        const char* disposition;
        bool file;
        const char* name;
        bool malformed;
    } cases[] = {
        {"form-data; name=\"f\"; filename=\"a b.txt\"", true, "a b.txt", false},
        {"form-data; name=\"f\"; filename=\"\"", true, "", false},
        {"Form-Data; name=f; filename=plain.txt", true, "plain.txt", false},
        {"form-data; name=\"f\"; filename=\"C:\\dir\\a;b.txt\"; size=3", true, "C:\\dir\\a;b.txt", false},
        {"form-data; filename=\"first\"; filename=\"second\"", true, "first", false},
        {"form-data; name=\"f\"; filename=\"open", false, "", true},
        {"form-data; name=\"note\"", false, "", false},
        {"attachment; filename=\"a.txt\"", false, "", true},
    };
    for (const Case& c : cases) {
        Poco::Net::MessageHeader headers;
        headers.set("Content-Disposition", c.disposition);
        // Fresh for each row, so a name left by an earlier row cannot make this one pass.
        std::string name;
        bool file = false;
        bool malformed = false;
        try {
            file = MultipartScanner::fileName(headers, name);
        } catch (MalformedBodyException&) {
            malformed = true;
        }
        EXPECT_EQ(c.malformed, malformed) << c.disposition;
        EXPECT_EQ(c.file, file) << c.disposition;
        if (c.file) {
            EXPECT_EQ(c.name, name) << c.disposition;
        }
    }
    // A part with no Content-Disposition at all is malformed too, not merely a part without a
    // file.
    Poco::Net::MessageHeader none;
    std::string name;
    EXPECT_THROW(MultipartScanner::fileName(none, name), MalformedBodyException);
}
