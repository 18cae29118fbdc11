/*
 * Tests the history of transfers, from a single FenwykHistory record to the paged XML list that
 * the store builds. The fixture fills the table with 25 entries whose share, size, time and
 * direction all follow from their number, so an expected page can be written as a list of numbers.
 * Other tests compare the stored row with the escaped XML and break the table on purpose to see
 * the failure answers. Expected sizes and dates are computed with the same helpers as the output,
 * because local time depends on the machine.
 */
#include "plugins/pluginfenwyk/StoreFixture.h"

#include "pluginfenwyk/store/FenwykHistory.h"

#include "morvath/util/PathUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

namespace {

using FenwykTests::allBetween;
using Nerova::Fenwyk::FenwykHistory;
using TestSupport::LogCapture;

// The answer for a working query that finds nothing. A failed count gives a list without the meta
// element instead.
const char* const EMPTY = "<histories><meta><totalrecords>0</totalrecords></meta></histories>";

std::string element(const std::string& xml, const std::string& name) {
    auto found = allBetween(xml, "<" + name + ">", "</" + name + ">");
    return found.empty() ? "<none>" : found.front();
}

TEST(HistoryRecordTest, ConstructorsAndXML) {
    // This constructor takes no id, so historyId stays 0 until it is set by hand. The size needs
    // more than 32 bits, and the texts hold characters that XML must escape.
    FenwykHistory upload(3, "/data/a & b <c>.txt", 5000000000LL, "2010-03-07 18:05:09", 7, "<bob> & 'al'", true);
    EXPECT_EQ(0, upload.historyId);
    EXPECT_TRUE(upload.isUpload);
    upload.historyId = 12;
    EXPECT_EQ("<history><id>12</id><shareid>3</shareid><sharelocation>/data/a &amp; b &lt;c&gt;.txt</sharelocation>"
              "<filesize>" + Nerova::Util::readableFileSize(5000000000LL, 0) + "</filesize>"
              "<date>" + Nerova::Util::localTimeStrFromUTCStr("2010-03-07 18:05:09") + "</date>"
              "<userid>7</userid><username>&lt;bob&gt; &amp; &apos;al&apos;</username></history>",
              upload.toXML());

    // Leaving out the last argument makes the record a download.
    FenwykHistory download(3, "/x", 1, "2010-03-07 18:05:09", 7, "bob");
    EXPECT_EQ(0, download.historyId);
    EXPECT_FALSE(download.isUpload);
    // The additional leading number selects the constructor with an id: 9 is the history id and 3
    // the share id.
    FenwykHistory withId(9, 3, "/x", 1, "2010-03-07 18:05:09", 7, "bob");
    EXPECT_EQ(9, withId.historyId);
    EXPECT_EQ(3, withId.shareId);
    EXPECT_FALSE(withId.isUpload);
    FenwykHistory empty;
    EXPECT_EQ(0, empty.historyId);
    EXPECT_EQ("", empty.shareLocation);
}

// 25 entries; entry n (1 to 25) is n minutes after the first, went through share 1 when n is
// odd and share 2 when even, and is an upload when n is a multiple of 3. Stored in shuffled
// order, so that row ids do not follow time.
class HistoryTest : public FenwykTests::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        std::vector<int> order;
        for (int n = 1; n <= 25; ++n) order.push_back(n);
        // A fixed seed makes the order repeatable. With ids that do not follow time, a list sorted
        // by row id instead of date would give different pages.
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        for (int n : order) {
            char date[32];
            // Entry 25 gets 10:25:00. Zero padding keeps the order of the texts the same as the
            // order in time.
            std::snprintf(date, sizeof date, "2010-03-07 %02d:%02d:00", 10 + n / 60, n % 60);
            // For example, entry 6 goes to share 2 with 6000 bytes as an upload, and entry 7 to
            // share 1 with 7000 bytes as a download.
            FenwykHistory entry(n % 2 ? 1 : 2, "/f/" + std::to_string(n), 1000 * n, date, 5, "guest",
                                n % 3 == 0);
            ASSERT_TRUE(store.addHistory(entry));
            ASSERT_EQ(0, entry.historyId) << "the record is not changed";
        }
    }

    // The entry numbers of a page, in the order listed.
    static std::vector<int> entries(const std::string& xml) {
        std::vector<int> out;
        // Dropping the three characters of "/f/" leaves the number, so "/f/25" gives 25.
        for (const std::string& location : allBetween(xml, "<sharelocation>", "</sharelocation>"))
            out.push_back(std::stoi(location.substr(3)));
        return out;
    }
};

TEST_F(HistoryTest, PagesAndFilters) {
    struct Case {
        // A max of -1 lists up to the end and 0 lists nothing. A share of -1 turns the share
        // filter off, while 0 is an ordinary id that matches no entry here.
        int offset, max, share;
        // "UL" and "DL" select uploads and downloads. Other texts, such as "ALL" or the lower-case
        // "dl", do not filter.
        const char* filter;
        // The number of entries that pass the filters, before offset and max cut out the page.
        // With offset 2, max 3 and share 2, the share's 12 entries run 24, 22, 20, 18, 16 and on,
        // so the page is 20, 18, 16 and the total stays 12.
        int total;
        std::vector<int> listed;
    } cases[] = {
        {0, 5, -1, "", 25, {25, 24, 23, 22, 21}},
        {20, 10, -1, "", 25, {5, 4, 3, 2, 1}},
        {24, 10, -1, "", 25, {1}},
        {25, 10, -1, "", 25, {}},
        {22, -1, -1, "", 25, {3, 2, 1}},
        {0, 0, -1, "", 25, {}},
        {0, 100, 1, "", 13, {25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1}},
        {2, 3, 2, "", 12, {20, 18, 16}},
        {0, 100, -1, "UL", 8, {24, 21, 18, 15, 12, 9, 6, 3}},
        {0, 100, 2, "DL", 8, {22, 20, 16, 14, 10, 8, 4, 2}},
        {0, 3, 1, "UL", 4, {21, 15, 9}},
        {0, 2, -1, "dl", 25, {25, 24}},
        {0, 2, -1, "ALL", 25, {25, 24}},
        {0, 10, 0, "", 0, {}},
        {0, 10, 99, "", 0, {}},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.offset) + "," + std::to_string(c.max) + "," +
                                  std::to_string(c.share) + "," + c.filter;
        const std::string xml = store.getHistoryXML(c.offset, c.max, c.share, c.filter);
        // Adding 7, the length of "</meta>", keeps the closing tag in the compared part; the 12
        // further down is the length of "</histories>".
        EXPECT_EQ("<histories><meta><totalrecords>" + std::to_string(c.total) + "</totalrecords></meta>",
                  xml.substr(0, xml.find("</meta>") + 7))
            << label;
        EXPECT_EQ(c.listed, entries(xml)) << label;
        EXPECT_EQ("</histories>", xml.substr(xml.size() - 12)) << label;
    }
}

TEST_F(HistoryTest, EachEntryCarriesItsOwnRow) {
    // Row ids depend on the shuffled insertion, so they are read from the table and looked up by
    // location, which is unique here.
    std::map<std::string, std::string> idOf;
    for (const auto& row : rows("SELECT SHARELOCATION, HISTORYID FROM HISTORY;")) idOf[row[0]] = row[1];
    const std::string xml = store.getHistoryXML(0, 100, -1, "");
    const auto ids = allBetween(xml, "<id>", "</id>");
    const auto locations = allBetween(xml, "<sharelocation>", "</sharelocation>");
    ASSERT_EQ(25u, ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(idOf[locations[i]], ids[i]) << locations[i];

    // The newest entry comes first, so this is number 25: share 1 because it is odd, 25000 bytes,
    // at 10:25:00.
    const std::string first = xml.substr(xml.find("<history>"), xml.find("</history>") - xml.find("<history>"));
    EXPECT_EQ("1", element(first, "shareid"));
    EXPECT_EQ(Nerova::Util::readableFileSize(25000, 0), element(first, "filesize"));
    EXPECT_EQ(Nerova::Util::localTimeStrFromUTCStr("2010-03-07 10:25:00"), element(first, "date"));
    EXPECT_EQ("5", element(first, "userid"));
    EXPECT_EQ("guest", element(first, "username"));
}

TEST_F(HistoryTest, ClearRemovesEveryShareEntries) {
    EXPECT_TRUE(store.clearHistory());
    EXPECT_EQ(EMPTY, store.getHistoryXML(0, 10, -1, ""));
    EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM HISTORY;"));
    EXPECT_TRUE(store.clearHistory()) << "an empty table";
}

TEST_F(HistoryTest, TextsAreStoredAsGivenAndEscapedInTheList) {
    ASSERT_TRUE(store.clearHistory());
    // The texts must reach the table as they are and be escaped only when the XML is built.
    // Escaping them before storing would change the row and then escape them twice in the list.
    FenwykHistory entry(1, "/data/it's 100% <a&b>", 6000000000LL, "2011-01-01 00:00:00", 3, "o'neil <x>", true);
    ASSERT_TRUE(store.addHistory(entry));
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"1", "/data/it's 100% <a&b>", "2011-01-01 00:00:00", "6000000000", "3", "o'neil <x>", "1"}}),
              rows("SELECT SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME, ISUPLOAD FROM HISTORY;"));
    const std::string xml = store.getHistoryXML(0, 10, -1, "UL");
    EXPECT_EQ("/data/it&apos;s 100% &lt;a&amp;b&gt;", element(xml, "sharelocation"));
    EXPECT_EQ("o&apos;neil &lt;x&gt;", element(xml, "username"));
}

TEST_F(HistoryTest, DatabaseErrorsGiveTheFailureAnswers) {
    // Moving the table away frees its name for a view that can be counted but not read: json('{')
    // fails when DATE is evaluated, and COUNT(*) does not need DATE.
    exec("ALTER TABLE HISTORY RENAME TO HISTORY_DATA;");
    // Reading the rows fails, the count does not.
    exec("CREATE VIEW HISTORY AS SELECT HISTORYID, SHAREID, SHARELOCATION, json('{') AS DATE, FILESIZE, USERID, "
         "USERNAME, ISUPLOAD FROM HISTORY_DATA;");
    LogCapture log("Fenwyk");
    // The total was already found when reading the rows failed, so it stays in the answer with no
    // entries after it.
    EXPECT_EQ("<histories><meta><totalrecords>25</totalrecords></meta></histories>",
              store.getHistoryXML(0, 10, -1, ""));
    exec("DROP VIEW HISTORY;");
    // Now the count fails as well, and the answer has no meta element at all.
    EXPECT_EQ("<histories></histories>", store.getHistoryXML(0, 10, -1, ""));
    FenwykHistory entry(1, "/x", 1, "2011-01-01 00:00:00", 3, "u");
    EXPECT_FALSE(store.addHistory(entry));
    EXPECT_FALSE(store.clearHistory());
    // One error for each failing call: the two lists, the add and the clear. A failed count
    // therefore ends the list call without a second query.
    EXPECT_EQ(4u, log.texts(Poco::Message::PRIO_ERROR).size()) << log.all();
}

// Uses a store of its own, because the fixture above always fills the table.
TEST(HistoryEmptyTest, EmptyTableHasACountOfZero) {
    TestSupport::TempDir folder;
    Nerova::Fenwyk::FenwykDB store;
    ASSERT_TRUE(store.openDB(folder.file("fenwyk.db"), ""));
    EXPECT_EQ(EMPTY, store.getHistoryXML(0, 10, -1, ""));
    EXPECT_EQ(EMPTY, store.getHistoryXML(5, 10, 3, "DL"));
    EXPECT_TRUE(store.clearHistory());
}

} // namespace
