#include "morvath/util/Worker.h"

#include <Poco/Event.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using Nerova::Util::Worker;

namespace {

struct Job {
    Job() : worker(this, &Job::run) {}
    void run() {
        started.set();
        while (!worker.isStopped()) release.tryWait(1);
        ++runs;
    }
    Poco::Event started;
    Poco::Event release;
    std::atomic<int> runs{0};
    Worker<Job> worker;
};

struct Quick {
    Quick() : worker(this, &Quick::run) {}
    void run() { value = 42; }
    int value = 0;
    Worker<Quick> worker;
};

} // namespace

TEST(WorkerTest, FreeingRightAfterTheWaitIsSafe) {
    // The owner goes at once after the wait: the run's thread must be done with both.
    for (int i = 0; i < 2000; ++i) {
        std::unique_ptr<Quick> job(new Quick);
        job->worker.start();
        job->worker.stop();
        if (job->worker.isRunning()) job->worker.wait();
    }
    std::unique_ptr<Quick> job(new Quick);
    job->worker.start();
    job->worker.wait();
    EXPECT_EQ(42, job->value);
    EXPECT_FALSE(job->worker.isRunning());
}

TEST(WorkerTest, StopEndsTheRunAndATimedWaitThrowsWhileItGoesOn) {
    Job job;
    EXPECT_TRUE(job.worker.isStopped());
    job.worker.start();
    job.started.wait();
    EXPECT_TRUE(job.worker.isRunning());
    EXPECT_FALSE(job.worker.isStopped());
    job.worker.start(); // a second start while running does nothing
    EXPECT_THROW(job.worker.wait(20), Poco::TimeoutException);
    job.worker.stop();
    job.worker.wait(10000);
    EXPECT_FALSE(job.worker.isRunning());
    EXPECT_EQ(1, job.runs);
    // It can run again once ended, and the destructor joins a run still going.
    job.worker.start();
    job.started.wait();
}

TEST(WorkerTest, WaitWithoutStartReturnsAtOnce) {
    Quick job;
    job.worker.wait();
    job.worker.wait(1);
    EXPECT_EQ(0, job.value);
}
