/*
 * Runs the share store from several threads at once and checks that it neither blocks needlessly
 * nor mixes up its rows. One test stops a listing at the moment it writes a log line and reads a
 * setting meanwhile; the other two release a group of threads together through a shared start
 * flag. The threads only count outcomes in atomics, and the test compares these with the rows in
 * the database after the threads have been joined.
 */
#include "plugins/pluginfenwyk/StoreFixture.h"

#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/util/PublicURL.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using Nerova::Fenwyk::Fenwyk;
using Nerova::Fenwyk::FenwykHistory;
using TestSupport::LogCapture;

// Starts every thread at once and waits for them all.
template <typename Work>
void race(int threads, Work work) {
    // Threads that are created early spin on this flag until the last one exists. Without it the
    // first could finish its work before the others start, and there would be no race.
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // The index is captured by copy because the loop changes its own variable while
            // threads start. The work object is shared by reference, so it runs on all threads at
            // once and may touch shared data only through atomics or the store.
            work(i);
        });
    go = true;
    // The threads hold references to the flag and the work, so they must end before this function
    // returns.
    for (std::thread& t : pool) t.join();
}

class StoreThreadsTest : public FenwykTests::StoreTest {};

// Runs a piece of work on another thread from inside the first line a logger writes, while
// the writer waits in the middle of what it is doing, and tells whether the work could finish
// meanwhile (it waits a few seconds for it).
class MidwayProbe : public Poco::Channel {
public:
    // Takes the place of the logger's channel until destruction. Lines logged in that time are
    // swallowed, not passed on to the old channel.
    MidwayProbe(const std::string& loggerName, std::function<void()> work)
        : m_logger(Poco::Logger::get(loggerName)), m_work(std::move(work)) {
        m_oldChannel = m_logger.getChannel();
        // Poco channels are reference counted and delete themselves at zero. The extra reference
        // keeps the count above zero when the logger lets go, so an object on the stack is not
        // deleted by it.
        duplicate(); // the logger shares this object; the test owns it
        m_logger.setChannel(this);
    }
    // The logger gets its old channel back before the members go away. The join comes next because
    // the worker uses those members, and work that was blocked midway can finish only once the
    // writer has moved on. Without a logged line there is no worker to join.
    ~MidwayProbe() override {
        m_logger.setChannel(m_oldChannel);
        if (m_worker.joinable()) m_worker.join();
    }
    void log(const Poco::Message&) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_probed) return;
        // Set before the worker starts, so a line that the work itself logs here returns at once
        // instead of starting a second probe.
        m_probed = true;
        m_worker = std::thread([this] {
            // The work runs without the mutex, which is needed only to report that it has ended.
            m_work();
            std::lock_guard<std::mutex> done(m_mutex);
            m_finished = true;
            m_changed.notify_all();
        });
        // Waiting releases the mutex, so the worker can set its flag. The result is the flag's
        // value at that moment: false after three seconds without an end, even if the work
        // finishes later.
        m_finishedMidway = m_changed.wait_for(lock, std::chrono::seconds(3), [this] { return m_finished; });
    }
    bool probed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_probed;
    }
    bool finishedMidway() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finishedMidway;
    }

private:
    Poco::Logger& m_logger;
    Poco::Channel::Ptr m_oldChannel;
    std::function<void()> m_work;
    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // m_finished may still turn true after the wait is over, while m_finishedMidway keeps what was
    // true during the wait and is the answer the test needs.
    bool m_probed = false, m_finished = false, m_finishedMidway = false;
};

TEST_F(StoreThreadsTest, ListingsLeaveTheLockFreeWhileTheyTestFilesAndAskTheCore) {
    Nerova::API::ProfileManager::setSetting(Nerova::Util::PUBLIC_BASE_URL_SETTING, "http://box.test");
    TestSupport::TempDir disk;
    std::string rows;
    // Real folders and public access make the listing test a path and seek a short link for the
    // shares. The rows go in with one statement, where only the first has no comma before it.
    for (int i = 0; i < 300; ++i) {
        const std::string location = disk.file("share" + std::to_string(i));
        Poco::File(location).createDirectories();
        rows += std::string(rows.empty() ? "" : ", ") + "('Share" + std::to_string(i) + "', '" + location + "', 'LIST', '', 0, 0, 1, 1)";
    }
    exec("INSERT INTO SHARE (SHARENAME, SHARELOCATION, VIEWMODE, VALIDITYPERIOD, SHARESIZELIMIT, VIEWSIZE, THUMBSIZE, "
         "ALLOWPUBLICACCESS) VALUES " + rows + ";");
    ASSERT_TRUE(store.addUserToShare(1, 1, 0));
    ASSERT_GT(Nerova::API::GuestUserManager::guestUserAdd("ann", "pw"), 0);
    // The short links and the guests cannot be reached, so each listing logs where it waits
    // on the core.
    Poco::File(profile.path() + "/shorturls.db").createDirectories();
    // A directory named shorturls.db cannot be opened as a database, while guests.db still opens
    // but has no table to query. Both failures produce the log line that the probe waits for.
    TestSupport::RawDB(profile.path() + "/guests.db").exec("DROP TABLE GUESTS;");

    const struct {
        const char* listing;
        const char* logger;
        std::function<std::string()> run;
    } cases[] = {
        {"getSharesXML", "ShortURL", [&] { return store.getSharesXML(); }},
        {"getUsersForShareXML", "Guests", [&] { return store.getUsersForShareXML(1); }},
        {"getAddUsersForShareXML", "Guests", [&] { return store.getAddUsersForShareXML(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listing);
        // Declared before the probe, so it outlives the worker that writes to it: the probe is
        // destroyed first and joins.
        std::string setting;
        MidwayProbe probe(c.logger, [&] { setting = store.getConfigValue("fenwyk", "showgs", "1"); });
        const std::string xml = c.run();
        // If the listing logged nothing, the work never ran and the next check would tell nothing
        // about the lock.
        ASSERT_TRUE(probe.probed());
        EXPECT_TRUE(probe.finishedMidway()) << "the settings waited for the listing";
        // Only the first listing holds shares. The count shows that failing short links drop none
        // of the 300.
        if (&c == &cases[0]) {
            EXPECT_EQ(300u, FenwykTests::allBetween(xml, "<shareid>", "</shareid>").size());
        }
    }
}

// Checks that testing for a duplicate and inserting act as one step: of eight threads that offer
// the same name or location, one succeeds and the others get false.
TEST_F(StoreThreadsTest, AdditionsOfOneNameOrLocationStoreExactlyOne) {
    const int threads = 8, rounds = 30;
    LogCapture log("Fenwyk");
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> byName{0}, byLocation{0};
        race(threads, [&](int i) {
            // In round 3, thread 5 offers race3 at /race/3-5 and then spot3-5 at /spot/3. The
            // first clashes with the other threads by name alone, the second by location alone.
            const std::string n = std::to_string(round) + "-" + std::to_string(i);
            // Same name, each its own location; then each its own name, same location.
            Fenwyk sameName("race" + std::to_string(round), "/race/" + n, "LIST", "", 0, 0, 1, 0);
            if (store.addShare(sameName)) ++byName;
            Fenwyk sameLocation("spot" + n, "/spot/" + std::to_string(round), "LIST", "", 0, 0, 1, 0);
            if (store.addShare(sameLocation)) ++byLocation;
        });
        EXPECT_EQ(1, byName.load()) << "round " << round;
        EXPECT_EQ(1, byLocation.load()) << "round " << round;
    }
    EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM (SELECT SHARENAME FROM SHARE GROUP BY SHARENAME HAVING COUNT(*) > 1);"));
    EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM (SELECT SHARELOCATION FROM SHARE GROUP BY SHARELOCATION "
                          "HAVING COUNT(*) > 1);"));
    // Each round leaves one winner by name and one by location, so 30 rounds give 60 rows.
    EXPECT_EQ(std::to_string(2 * rounds), scalar("SELECT COUNT(*) FROM SHARE;"));
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

// Shares and history rows are inserted at the same time, so an id picked up from the wrong insert
// would show as a share with a foreign location.
TEST_F(StoreThreadsTest, AdditionsRacingHistoryInsertsGetTheirOwnIds) {
    const int adders = 4, writers = 4, sharesEach = 40;
    // Writers and readers loop until this reaches zero. An adder lowers it once, after its last
    // share, and a failed addition only skips to the next share, so the loops end.
    std::atomic<int> addersLeft{adders};
    std::atomic<int> wrongIds{0}, failures{0};
    LogCapture log("Fenwyk");
    // Threads 0 to 3 add shares, 4 to 7 write history and 8 reads.
    race(adders + writers + 1, [&](int i) {
        if (i < adders) {
            for (int k = 0; k < sharesEach; ++k) {
                const std::string n = std::to_string(i) + "-" + std::to_string(k);
                Fenwyk share("s" + n, "/data/" + n, "LIST", "", 0, 0, 1, 0);
                if (!store.addShare(share)) {
                    ++failures;
                    continue;
                }
                // The addition has put the new id into the object. Reading back by that id must
                // lead to this thread's own location.
                auto stored = store.getShare(share.shareId);
                if (!stored || stored->shareLocation != "/data/" + n) ++wrongIds;
                if (!store.addUserToShare(share.shareId, i + 1, 0)) ++failures;
            }
            --addersLeft;
        } else if (i < adders + writers) {
            while (addersLeft > 0) {
                FenwykHistory entry(i, "/data/f", 1, "2020-01-01 00:00:00", 1, "g", false);
                if (!store.addHistory(entry)) ++failures;
            }
        } else {
            // Readers go on at the same time.
            while (addersLeft > 0) {
                store.getSharesXML();
                store.isLocationSharedPublic("/data/0-0");
                store.getHistoryXML(0, 5, -1, "");
            }
        }
    });
    EXPECT_EQ(0, wrongIds.load());
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(std::to_string(adders * sharesEach), scalar("SELECT COUNT(*) FROM SHARE;"));
    // Finds permissions whose share id matches no share, as a wrong id passed to addUserToShare
    // could leave behind.
    EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM PERMISSION P LEFT JOIN SHARE S ON S.SHAREID = P.SHAREID "
                          "WHERE S.SHAREID IS NULL;"));
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

} // namespace
