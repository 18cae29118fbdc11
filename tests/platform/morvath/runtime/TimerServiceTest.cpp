/*
 * Runs a timer service against the process-wide dispatcher and checks the tick messages that come
 * back. A sink registers as the service "ticksink" and stores the fields of each tick under a
 * mutex, while the test thread waits on the sink's condition variable or polls the timer service
 * until a timer has ended. Timers are started and stopped both by posted messages and by direct
 * calls. The fixture puts the profile root and the interval setting in place before it starts the
 * sink and then the timers, and ends them in reverse order.
 */
#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/runtime/TimerService.h"
#include "morvath/util/ProfileManager.h"

#include "common/Constants.h"

#include "support/TempDir.h"

#include <Poco/Delegate.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using Nerova::Data::Message;
using Nerova::System::TimerService;

namespace {

// Collects the ticks it receives.
class TickSink : public Nerova::System::Service {
public:
    struct Tick {
        std::string operation;
        std::string tag;
        std::string from;
        int source;
        int role;
    };

    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return m_name; }
    // Registers the sink with a fresh event object whose delegate leads to onMessage. The result
    // is that of registerService, so a refused registration fails SetUp.
    bool startup(Nerova::System::MessageDispatcher* dispatcher) override {
        boost::shared_ptr<Nerova::System::MessageEventInfo> event(new Nerova::System::MessageEventInfo);
        // The true asks Poco to pass the sender as first argument, which is why onMessage takes a
        // const void* before the message.
        event->m_event += Poco::Delegate<TickSink, boost::shared_ptr<Message>, true>(this, &TickSink::onMessage);
        return dispatcher->registerService(this, event);
    }
    bool shutdown() override { return Nerova::Dispatcher()->unregisterService(this); }
    // The tests block in waitForTicks while ticks come in, so this runs on another thread than
    // theirs and m_ticks needs the lock.
    void onMessage(const void*, boost::shared_ptr<Message>& msg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ticks.push_back({msg->m_operation, (*msg)[TIMER_SERVICE].get(TIMER_TAG).getString(), msg->m_fromService,
                           msg->m_authKey.m_authSource, msg->m_authKey.m_authRole});
        m_changed.notify_all();
    }

    // The condition is tested before the first wait, so ticks that came earlier count too. It
    // gives false after 20 s. More than count ticks may be stored on return, so a test of an exact
    // number needs its own check.
    bool waitForTicks(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_ticks.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can go through it while further ticks
    // arrive.
    std::vector<Tick> ticks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ticks;
    }

private:
    std::string m_name = "ticksink";
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Tick> m_ticks;
};

// Waits until the timer service has handled what was posted to it.
bool waitUntil(const std::function<bool()>& done) {
    // 2000 rounds of 10 ms give up after about 20 s. The last call of done() decides, so a
    // condition that comes true during the final sleep still counts.
    for (int i = 0; i < 2000 && !done(); ++i) Poco::Thread::sleep(10);
    return done();
}

class TimerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Nerova::API::ProfileManager::reset();
        Nerova::API::ProfileManager::setProfileRootDir(m_dir.path());
        // Ticks of 60 s arrive every 20 ms here.
        Nerova::API::ProfileManager::setSetting(TimerService::INTERVAL_OVERRIDE_SETTING, "20");
        // The sink comes first so that a receiver is registered before a timer can tick.
        ASSERT_TRUE(m_sink.startup(Nerova::Dispatcher()));
        ASSERT_TRUE(m_timers.start(Nerova::Dispatcher()));
    }
    void TearDown() override {
        // The timers stop before the sink leaves the dispatcher, the reverse of SetUp.
        m_timers.stop();
        m_sink.shutdown();
        Nerova::API::ProfileManager::reset();
    }

    // Members are destroyed in reverse order, so the directory goes last, after the timer service
    // and the sink.
    TestSupport::TempDir m_dir;
    TickSink m_sink;
    TimerService m_timers;
};

} // namespace

TEST_F(TimerServiceTest, MessagesStartCountedTicksWithTheTagAndOwnerRights) {
    Nerova::Dispatcher()->postMessage(Nerova::Util::MessageUtil::createNewTimerStartMessage("ticksink", "T1", 60000, 3));
    ASSERT_TRUE(m_sink.waitForTicks(3));
    // The third tick reaching the sink and the timer being dropped are separate events, so the end
    // is polled for.
    ASSERT_TRUE(waitUntil([&] { return !m_timers.isTimerActive("ticksink", "T1"); })) << "three ticks end the timer";
    // Lets a surplus fourth tick through before the count is compared.
    Nerova::Dispatcher()->waitIdle();
    const std::vector<TickSink::Tick> ticks = m_sink.ticks();
    ASSERT_EQ(3u, ticks.size());
    for (const TickSink::Tick& tick : ticks) {
        EXPECT_EQ(TIMER, tick.operation);
        EXPECT_EQ("T1", tick.tag);
        EXPECT_EQ(SVC_TIMER_SERVICE, tick.from);
        EXPECT_EQ(100, tick.source);
        EXPECT_EQ(100, tick.role);
    }
}

TEST_F(TimerServiceTest, RepeatsUntilAStopMessageAndNothingAfterIt) {
    // A count of -1 sets no end: after five ticks the timer must still be active.
    Nerova::Dispatcher()->postMessage(Nerova::Util::MessageUtil::createNewTimerStartMessage("ticksink", "FOREVER", 60000, -1));
    ASSERT_TRUE(m_sink.waitForTicks(5));
    EXPECT_TRUE(m_timers.isTimerActive("ticksink", "FOREVER"));
    Nerova::Dispatcher()->postMessage(Nerova::Util::MessageUtil::createNewTimerStopMessage("ticksink", "FOREVER"));
    ASSERT_TRUE(waitUntil([&] { return !m_timers.isTimerActive("ticksink", "FOREVER"); }));
    // A tick posted just before the stop may still be queued. It is let through first, so that it
    // belongs to the count taken next.
    Nerova::Dispatcher()->waitIdle();
    const std::size_t stopped = m_sink.ticks().size();
    // 200 ms is ten intervals of 20 ms, so a timer still running would raise the count.
    Poco::Thread::sleep(200);
    Nerova::Dispatcher()->waitIdle();
    EXPECT_EQ(stopped, m_sink.ticks().size());
}

TEST_F(TimerServiceTest, StopOfOneTagLeavesTheOthersAndARestartReplaces) {
    ASSERT_TRUE(m_timers.startTimer("ticksink", "A", 60000, -1));
    ASSERT_TRUE(m_timers.startTimer("ticksink", "B", 60000, -1));
    // Both starts of B use the same service and tag. The first would run without end, so B
    // becoming inactive shows that the count of 1 took its place.
    ASSERT_TRUE(m_timers.startTimer("ticksink", "B", 60000, 1)) << "a second start replaces the first";
    ASSERT_TRUE(waitUntil([&] { return !m_timers.isTimerActive("ticksink", "B"); }));
    EXPECT_TRUE(m_timers.stopTimer("ticksink", "A"));
    EXPECT_FALSE(m_timers.stopTimer("ticksink", "A"));
    EXPECT_FALSE(m_timers.startTimer("", "C", 1000, 1)) << "no service";
    // The override has to go first: while it is set, an interval of 0 could be hidden behind its
    // 20 ms.
    Nerova::API::ProfileManager::removeSetting(TimerService::INTERVAL_OVERRIDE_SETTING);
    EXPECT_FALSE(m_timers.startTimer("ticksink", "D", 0, 1)) << "no interval";
}

TEST_F(TimerServiceTest, NoTicksWhileTheProfileIsLoggedOut) {
    Nerova::API::ProfileManager::setProfileLoggedIn(false);
    ASSERT_TRUE(m_timers.startTimer("ticksink", "LATER", 60000, 2));
    // About ten intervals pass for a timer of two ticks. If unsent ticks were counted, it would
    // have ended by now.
    Poco::Thread::sleep(200);
    Nerova::Dispatcher()->waitIdle();
    EXPECT_TRUE(m_sink.ticks().empty());
    EXPECT_TRUE(m_timers.isTimerActive("ticksink", "LATER")) << "ticks not sent are not counted";
    Nerova::API::ProfileManager::setProfileLoggedIn(true);
    ASSERT_TRUE(m_sink.waitForTicks(2));
    EXPECT_TRUE(waitUntil([&] { return !m_timers.isTimerActive("ticksink", "LATER"); }));
}

TEST_F(TimerServiceTest, StopEndsEveryTimerAndUnregisters) {
    ASSERT_TRUE(m_timers.startTimer("ticksink", "A", 60000, -1));
    ASSERT_TRUE(m_sink.waitForTicks(1));
    m_timers.stop();
    EXPECT_FALSE(Nerova::Dispatcher()->isServiceRegistered(SVC_TIMER_SERVICE));
    EXPECT_FALSE(m_timers.isTimerActive("ticksink", "A"));
    // The same call succeeded before the stop, so only the stopped state can make it fail.
    EXPECT_FALSE(m_timers.startTimer("ticksink", "A", 60000, -1)) << "not running";
    ASSERT_TRUE(m_timers.start(Nerova::Dispatcher())) << "and it can start again";
    EXPECT_TRUE(m_timers.startTimer("ticksink", "A", 60000, 1));
}
