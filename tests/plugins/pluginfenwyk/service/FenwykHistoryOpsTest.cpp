/*
 * Sends the owner's requests to list and to clear the share history and compares the XML replies.
 * The fixture stores a fixed set of entries before each test, so an expected page can be written
 * as a plain list of ids. Requests go through answer(), and small helpers pull the total and the
 * ids out of the reply text. Where a reply alone proves too little, as after a clear or a refusal,
 * the rows are counted in the database file itself.
 */
#include "plugins/pluginfenwyk/OwnerRequest.h"
#include "plugins/pluginfenwyk/StoreFixture.h"

#include "support/LogCapture.h"
#include "support/RawDB.h"

#include "morvath/util/HTTP.h"

#include <cstdio>

namespace {

using namespace FenwykTest;
using FenwykTests::allBetween;
using Nerova::Util::HTTP;

// The reply to a request that lacks a parameter. It carries no totalrecords element, unlike a
// valid request that matches nothing, which reports a total of 0.
const std::string NO_PAGE = "<histories><meta></meta></histories>";

// 25 entries, one a minute: the odd ones through share 2, every third one an upload.
class HistoryOpsTest : public OwnerRequestTest {
protected:
    // The tests take i to be the id the store gives the entry, so entries must go in one by one,
    // in order, into an empty table. Entry 21, for example, is odd and divisible by 3: share 2,
    // upload.
    void SetUp() override {
        OwnerRequestTest::SetUp();
        for (int i = 1; i <= 25; ++i) {
            char date[32];
            std::snprintf(date, sizeof date, "2026-03-01 10:%02d:00", i);
            Nerova::Fenwyk::FenwykHistory entry(i % 2 ? 2 : 1, "/home/owner/file" + std::to_string(i), 1024, date, 7,
                                                "guest", i % 3 == 0);
            ASSERT_TRUE(store().addHistory(entry));
        }
    }

    // Any number of totals other than one gives a text such as "<0 counts>", which equals no
    // expected number and shows in the failure what was found.
    std::string total(const std::string& xml) {
        std::vector<std::string> t = allBetween(xml, "<totalrecords>", "</totalrecords>");
        return t.size() == 1 ? t[0] : "<" + std::to_string(t.size()) + " counts>";
    }
    std::vector<int> ids(const std::string& xml) {
        std::vector<int> out;
        for (const std::string& id : allBetween(xml, "<id>", "</id>")) out.push_back(std::stoi(id));
        return out;
    }
    // Counts down with both ends included: range(24, 2, 2) is 24, 22, ... 2. The step must be
    // positive, or the loop does not come to its end.
    static std::vector<int> range(int from, int down, int step = 1) {
        std::vector<int> out;
        for (int i = from; i >= down; i -= step) out.push_back(i);
        return out;
    }
    std::string rowCount() { return TestSupport::RawDB(databaseFile()).scalar("SELECT COUNT(*) FROM HISTORY;"); }
};

TEST_F(HistoryOpsTest, PagesNewestFirstWithTheCountOfAllMatches) {
    std::string first = answer("gethistory", "offset=0&max=20&shareid=-1");
    EXPECT_EQ("25", total(first));
    EXPECT_EQ(range(25, 6), ids(first));
    EXPECT_EQ(0u, first.find("<histories><meta><totalrecords>25</totalrecords></meta><history>"));

    // Skipping 20 of 25 entries leaves five, fewer than max allows, and the total still counts all
    // 25.
    std::string last = answer("gethistory", "offset=20&max=10&shareid=-1");
    EXPECT_EQ("25", total(last));
    EXPECT_EQ(range(5, 1), ids(last));
    // Integers are read up to the first other character.
    EXPECT_EQ(range(23, 21), ids(answer("gethistory", "offset=+2xyz&max=3.9&shareid=%20-1")));
}

TEST_F(HistoryOpsTest, FiltersByShareAndDirection) {
    struct Case {
        std::string query;
        std::vector<int> ids;
    } cases[] = {
        {"offset=0&max=50&shareid=1", range(24, 2, 2)},
        {"offset=0&max=50&shareid=2&filter=UL", {21, 15, 9, 3}},
        {"offset=0&max=50&shareid=-1&filter=UL", range(24, 3, 3)},
        {"offset=0&max=4&shareid=-1&filter=DL", {25, 23, 22, 20}},
        {"offset=0&max=50&shareid=abc", {}},
        {"offset=0&max=50&shareid=3", {}},
    };
    // Share and direction combine: uploads of share 2 are the odd multiples of 3. Paging comes
    // after filtering, so four downloads are 25, 23, 22, 20, with the uploads 24 and 21 passed
    // over. A share id that is no number selects nothing, not everything as -1 does.
    for (const Case& c : cases) EXPECT_EQ(c.ids, ids(answer("gethistory", c.query))) << c.query;
    EXPECT_EQ("8", total(answer("gethistory", "offset=0&max=1&shareid=-1&filter=UL")));
    EXPECT_EQ("0", total(answer("gethistory", "offset=0&max=20&shareid=x7")));
    // Only the exact upper-case filters select.
    for (const char* filter : {"&filter=dl", "&filter=", "&filter=ul", ""})
        EXPECT_EQ("25", total(answer("gethistory", std::string("offset=0&max=1&shareid=-1") + filter))) << filter;
}

TEST_F(HistoryOpsTest, AMissingParameterAnswersAnEmptyPage) {
    // The first three queries each leave out one of shareid, offset and max; a filter does not
    // make up for them.
    for (const char* query : {"offset=0&max=20", "max=20&shareid=-1", "offset=0&shareid=-1", "", "filter=DL"})
        EXPECT_EQ(NO_PAGE, answer("gethistory", query)) << query;
}

TEST_F(HistoryOpsTest, ClearEmptiesTheHistoryAndSucceedsWhenEmpty) {
    EXPECT_EQ(HTTP::getXMLResult("clearhistory", true, ""), answer("clearhistory"));
    EXPECT_EQ("0", rowCount());
    EXPECT_EQ("<histories><meta><totalrecords>0</totalrecords></meta></histories>",
              answer("gethistory", "offset=0&max=20&shareid=-1"));
    // With no rows left to delete, the clear still counts as done.
    EXPECT_EQ(HTTP::getXMLResult("clearhistory", true, ""), answer("clearhistory"));
}

TEST_F(HistoryOpsTest, AFailedClearAnswersFailureAndKeepsTheRows) {
    // RAISE(ABORT) makes the DELETE fail and undoes what that statement had changed, so the
    // operation meets a real database error with all rows still in place.
    TestSupport::RawDB(databaseFile())
        .exec("CREATE TRIGGER KEEP BEFORE DELETE ON HISTORY BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    EXPECT_EQ(HTTP::getXMLResult("clearhistory", false, ""), answer("clearhistory"));
    EXPECT_EQ("25", rowCount());
}

TEST_F(HistoryOpsTest, OnlyTheOwnerReadsOrClearsTheHistory) {
    const std::string badRole = HTTP::getXMLResult("Authentication Failed", false, "Bad Role");
    const std::string badSource = HTTP::getXMLResult("Authentication Failed", false, "Bad Source");
    for (Caller caller : {GUEST, ANONYMOUS}) {
        EXPECT_EQ(badRole, answer("gethistory", "offset=0&max=20&shareid=-1", "", caller));
        EXPECT_EQ(badRole, answer("clearhistory", "", "", caller));
    }
    EXPECT_EQ(badSource, answer("clearhistory", "", "", Caller{69, 100}));
    // The login state is set through a static call and not through the request, so it is switched
    // back on once the refusal has been seen.
    Nerova::API::ProfileManager::setProfileLoggedIn(false);
    EXPECT_EQ(HTTP::getXMLResult("Profile Unavailable", false, "No Profile Available for Operation"),
              answer("clearhistory"));
    Nerova::API::ProfileManager::setProfileLoggedIn(true);
    // Counted after all the refused clears, so a request that answered a refusal but deleted
    // anyway would show here.
    EXPECT_EQ("25", rowCount());
}

} // namespace
