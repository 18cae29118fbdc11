#include "plugins/pluginfenwyk/StoreFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Nerova::Fenwyk::Fenwyk;
using Nerova::Fenwyk::FenwykHistory;
using TestSupport::LogCapture;

// Starts every thread at once and waits for them all.
template <typename Work>
void race(int threads, Work work) {
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            work(i);
        });
    go = true;
    for (std::thread& t : pool) t.join();
}

class StoreThreadsTest : public FenwykTests::StoreTest {};

TEST_F(StoreThreadsTest, AdditionsOfOneNameOrLocationStoreExactlyOne) {
    const int threads = 8, rounds = 30;
    LogCapture log("Fenwyk");
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> byName{0}, byLocation{0};
        race(threads, [&](int i) {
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
    EXPECT_EQ(std::to_string(2 * rounds), scalar("SELECT COUNT(*) FROM SHARE;"));
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

TEST_F(StoreThreadsTest, AdditionsRacingHistoryInsertsGetTheirOwnIds) {
    const int adders = 4, writers = 4, sharesEach = 40;
    std::atomic<int> addersLeft{adders};
    std::atomic<int> wrongIds{0}, failures{0};
    LogCapture log("Fenwyk");
    race(adders + writers + 1, [&](int i) {
        if (i < adders) {
            for (int k = 0; k < sharesEach; ++k) {
                const std::string n = std::to_string(i) + "-" + std::to_string(k);
                Fenwyk share("s" + n, "/data/" + n, "LIST", "", 0, 0, 1, 0);
                if (!store.addShare(share)) {
                    ++failures;
                    continue;
                }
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
    EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM PERMISSION P LEFT JOIN SHARE S ON S.SHAREID = P.SHAREID "
                          "WHERE S.SHAREID IS NULL;"));
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

} // namespace
