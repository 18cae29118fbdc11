/*
 * Drives one lock from six threads to show that it keeps others out, lets its holder take it twice
 * and ends with no waiters.
 */
#include "common/OperationLock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using Nerova::Util::OperationLock;

TEST(OperationLockTest, OneHolderAtATimeThatMayTakeItAgain) {
    // More threads than may look for the lock at once, so that some of them sleep for it.
    const int THREADS = 6;
    const int ROUNDS = 20000;
    OperationLock lock;
    long long counted = 0;
    int inside = 0;
    bool overlapped = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < ROUNDS; ++round) {
                std::lock_guard<OperationLock> hold(lock);
                std::lock_guard<OperationLock> again(lock);
                // inside, overlapped and counted are plain variables with no guard but this lock,
                // so two holders at once could lose an update and miss the total of 6 * 20000 =
                // 120000.
                if (++inside != 1) overlapped = true;
                ++counted;
                --inside;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(static_cast<long long>(THREADS) * ROUNDS, counted);
    EXPECT_EQ(0, lock.waiters().load());
}
