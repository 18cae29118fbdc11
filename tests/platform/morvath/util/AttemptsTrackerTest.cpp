/*
 * Checks a failure counter that locks a key once enough failures fall into a time window. Two
 * tests give the tracker a clock they move by hand, so windows of 60 s and locks of 600 s pass
 * without waiting; the third keeps the tracker's own clock and adds failures from several threads.
 */
#include "morvath/util/AttemptsTracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Nerova::Util::AttemptsTracker;

namespace {

// A clock the test moves by hand, in whole seconds.
struct FakeClock {
    std::atomic<long long> seconds{1000000};
    // The returned function points to this object, so the clock must outlive the tracker; the
    // tests declare it first. Poco timestamps count microseconds, and resolution() is the factor
    // from seconds.
    AttemptsTracker::Clock clock() {
        return [this] { return Poco::Timestamp(seconds.load() * Poco::Timestamp::resolution()); };
    }
};

} // namespace

TEST(AttemptsTrackerTest, LocksAfterTheFailuresOfOneWindowAndForTheLockTime) {
    struct Step {
        long long at;     // seconds after the start
        char what;        // 'f' a failure, 'c' clear, 'n' only a look
        bool lockedAfter; // isLocked right after the step
    };
    struct Case {
        const char* name;
        // Times count from the start of the case, not from the step before. In the third case the
        // failures at 0 and 1 are more than 60 s old at 62, which leaves 2, 3, 61 and 62: four,
        // one short of the lock. A lock set at 0 holds at 599 and is gone at 600, where a new
        // failure counts as the first again.
        std::vector<Step> steps;
    } cases[] = {
        {"four failures do not lock", {{0, 'f', false}, {1, 'f', false}, {2, 'f', false}, {3, 'f', false}}},
        {"the fifth within the window locks", {{0, 'f', false}, {1, 'f', false}, {2, 'f', false}, {3, 'f', false}, {59, 'f', true}}},
        {"failures that left the window do not count",
         {{0, 'f', false}, {1, 'f', false}, {2, 'f', false}, {3, 'f', false}, {61, 'f', false}, {62, 'f', false}}},
        {"the lock lasts its time and then lifts",
         {{0, 'f', false}, {0, 'f', false}, {0, 'f', false}, {0, 'f', false}, {0, 'f', true}, {599, 'f', true}, {600, 'f', false}}},
        {"failures while locked do not stretch the lock",
         {{0, 'f', false}, {0, 'f', false}, {0, 'f', false}, {0, 'f', false}, {0, 'f', true}, {300, 'f', true}, {599, 'n', true}, {600, 'n', false}}},
        {"clear lifts the lock and the count",
         {{0, 'f', false}, {0, 'f', false}, {0, 'f', false}, {0, 'f', false}, {0, 'f', true}, {1, 'c', false}, {2, 'f', false}}},
    };
    for (const Case& c : cases) {
        FakeClock time;
        // Five failures within 60 s lock the key for 600 s. Each case gets a new tracker, so no
        // count carries over.
        AttemptsTracker tracker(5, 60, 600);
        tracker.setClock(time.clock());
        const long long start = time.seconds;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            time.seconds = start + c.steps[i].at;
            if (c.steps[i].what == 'f') tracker.addAttempt("peer");
            if (c.steps[i].what == 'c') tracker.clear("peer");
            EXPECT_EQ(c.steps[i].lockedAfter, tracker.isLocked("peer")) << c.name << ", step " << i;
        }
    }
}

TEST(AttemptsTrackerTest, KeysCountApartAndTheDefaultKeyIsOneCounter) {
    FakeClock time;
    AttemptsTracker tracker(2, 60, 600);
    tracker.setClock(time.clock());
    tracker.addAttempt("a");
    tracker.addAttempt("b");
    EXPECT_FALSE(tracker.isLocked("a"));
    EXPECT_FALSE(tracker.isLocked("b"));
    tracker.addAttempt("a");
    EXPECT_TRUE(tracker.isLocked("a"));
    EXPECT_FALSE(tracker.isLocked("b"));
    // The call without a key has its own counter: "a" is locked here and "b" has one failure, yet
    // it is not locked until its own two failures.
    EXPECT_FALSE(tracker.isLocked());
    tracker.addAttempt();
    tracker.addAttempt();
    EXPECT_TRUE(tracker.isLocked());
}

TEST(AttemptsTrackerTest, FailuresFromManyThreadsAreAllCounted) {
    // 8 threads with 50 failures each make exactly the limit of 400, so a single lost count would
    // leave the key unlocked. The 600 s window keeps early failures from dropping out.
    AttemptsTracker tracker(400, 600, 600);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) tracker.addAttempt("shared");
        });
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(tracker.isLocked("shared"));
}
