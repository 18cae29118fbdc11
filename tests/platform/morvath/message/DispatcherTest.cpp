/*
 * Checks how message dispatchers deliver to registered services: on which thread, how many at
 * once, in what order, and what happens around unregistering. A recording service subscribes its
 * handler to an event, registers it under the service's name, and logs the deliveries it handles.
 * The tests steer that handler by operation name, then wait on its condition variable or on a
 * dispatcher's waitIdle before they judge the log. A service has to be unregistered before it goes
 * out of scope, since the delegate in its event keeps a raw pointer to it.
 */
#include "morvath/message/DeliveryPool.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageUtil.h"

#include <Poco/Delegate.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using Nerova::Data::Message;
using Nerova::System::MessageDispatcher;
using Nerova::System::MessageEventInfo;

namespace {

// Records every delivery; a delivery of operation "block" waits until released.
class RecordingService : public Nerova::System::Service {
public:
    struct Delivery {
        std::string operation;
        // Copied from m_isDeferred of the dispatcher that made the delivery; zero marks a plain
        // one, nonzero a deferred one.
        long deferred;
        std::thread::id thread;
    };

    explicit RecordingService(std::string name) : m_name(std::move(name)) {}

    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return m_name; }
    bool startup(MessageDispatcher* dispatcher) override {
        boost::shared_ptr<MessageEventInfo> event(new MessageEventInfo);
        // The true argument makes Poco hand the sender to the handler. onMessage is virtual, so a
        // call through this member pointer also reaches the overrides in the derived test
        // services.
        event->m_event += Poco::Delegate<RecordingService, boost::shared_ptr<Message>, true>(this, &RecordingService::onMessage);
        return dispatcher->registerService(this, event);
    }
    bool shutdown() override { return true; }

    // The mutex is held for the whole handler except while a "block" delivery waits. Other
    // deliveries therefore raise and lower m_running under one lock, and only blocked ones show up
    // in the count a waiting test sees.
    void onMessage(const void* sender, boost::shared_ptr<Message>& msg) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_deliveries.push_back({msg->m_operation, static_cast<const MessageDispatcher*>(sender)->m_isDeferred, std::this_thread::get_id()});
        ++m_running;
        m_changed.notify_all();
        if (msg->m_operation == "block") m_changed.wait(lock, [this] { return m_released; });
        // back() is still this delivery's own entry, because a "repost" never gives up the mutex
        // in between. The second time round the deferred flag is nonzero, so the message is
        // reposted once and not endlessly.
        if (msg->m_operation == "repost" && m_deliveries.back().deferred == 0) Nerova::DeferredDispatcher()->postMessage(msg);
        --m_running;
        m_changed.notify_all();
    }

    // The predicate runs with m_mutex held, so it must read the public fields directly; calling
    // deliveries() there would lock the same mutex twice. The result is false if the condition is
    // not met within ten seconds, which turns a lost delivery into a failed test instead of a
    // hang.
    template <class Pred>
    bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return pred(*this); });
    }

    // The flag stays set, so "block" deliveries that start later pass straight through until
    // hold() clears it.
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    // Deliveries of "block" wait again until the next release.
    void hold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Released deliveries must have finished before this: one that has not yet woken would
        // find the flag false and go on waiting.
        m_released = false;
    }

    // Returns a copy made under the lock, so a test can examine it while further deliveries are
    // being recorded.
    std::vector<Delivery> deliveries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }

    // Public for the predicates given to waitFor, which already hold m_mutex.
    std::vector<Delivery> m_deliveries;
    int m_running = 0;

private:
    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

boost::shared_ptr<Message> message(const std::string& to, const std::string& op) {
    return Nerova::Util::MessageUtil::createNewMessage(to, op);
}

} // namespace

TEST(DispatcherTest, DeliversOnPoolThreadAndDeferredRepostOnAnother) {
    RecordingService service("dispatch-test-repost");
    ASSERT_TRUE(service.startup(Nerova::Dispatcher()));
    EXPECT_FALSE(service.startup(Nerova::Dispatcher())) << "a name is registered once";

    Nerova::Dispatcher()->postMessage(message(service.name(), "repost"));
    ASSERT_TRUE(service.waitFor([](RecordingService& s) { return s.m_deliveries.size() == 2; }));
    // The handler records its entry before it reposts, so d[0] is the plain delivery and d[1] the
    // deferred one.
    auto d = service.deliveries();
    EXPECT_EQ(0, d[0].deferred);
    EXPECT_NE(0, d[1].deferred);
    EXPECT_NE(std::this_thread::get_id(), d[0].thread);
    EXPECT_NE(d[0].thread, d[1].thread);
    EXPECT_TRUE(Nerova::Dispatcher()->unregisterService(&service));
    EXPECT_FALSE(Nerova::Dispatcher()->unregisterService(&service));
}

TEST(DispatcherTest, ASentMessageRunsOnTheSendersThreadAndWhatItsServiceDefersOnAnother) {
    RecordingService service("dispatch-test-send");
    ASSERT_TRUE(service.startup(Nerova::Dispatcher()));
    EXPECT_TRUE(Nerova::Dispatcher()->sendMessage(message(service.name(), "repost")));
    // The deferred delivery may still be under way when sendMessage returns, so the log is read
    // only once both entries are there.
    ASSERT_TRUE(service.waitFor([](RecordingService& s) { return s.m_deliveries.size() == 2; }));
    std::vector<RecordingService::Delivery> d = service.deliveries();
    EXPECT_EQ(0, d[0].deferred);
    EXPECT_NE(0, d[1].deferred);
    EXPECT_EQ(std::this_thread::get_id(), d[0].thread);
    // A handler that blocks must not hold the sender, whose reply time-out has to run.
    EXPECT_NE(std::this_thread::get_id(), d[1].thread);
    EXPECT_FALSE(Nerova::Dispatcher()->sendMessage(message("dispatch-test-nobody", "x")));
    EXPECT_TRUE(Nerova::Dispatcher()->unregisterService(&service));
}

TEST(DispatcherTest, AWarmPoolRunsABurstOfBlockingDeliveriesAtOnce) {
    // The pool's threads first run and finish deliveries, so the burst meets idle threads that
    // must each take one delivery, and new threads for the rest.
    for (int warm : {1, 3}) {
        SCOPED_TRACE(warm);
        MessageDispatcher dispatcher;
        RecordingService service("dispatch-test-parallel");
        ASSERT_TRUE(service.startup(&dispatcher));
        for (int i = 0; i < warm; ++i) dispatcher.postMessage(message(service.name(), "block"));
        ASSERT_TRUE(service.waitFor([&](RecordingService& s) { return s.m_running == warm; }));
        service.release();
        dispatcher.waitIdle();

        service.hold();
        // With warm at 3, six deliveries must overlap, though only three threads were needed
        // before. The first round has already left m_running, so the count starts again from 0.
        for (int i = 0; i < 2 * warm; ++i) dispatcher.postMessage(message(service.name(), "block"));
        // A failed EXPECT still goes on to release() and unregisterService; leaving the test here
        // would destroy the service while handlers wait inside it.
        EXPECT_TRUE(service.waitFor([&](RecordingService& s) { return s.m_running == 2 * warm; }))
            << "a delivery waited behind a blocking one";
        service.release();
        EXPECT_TRUE(dispatcher.unregisterService(&service));
    }
}

TEST(DispatcherTest, UnregisterWaitsForRunningDeliveriesAndStopsNewOnes) {
    MessageDispatcher dispatcher;
    // The service is registered with the first dispatcher only; this one is built from it, and
    // must also stop delivering once the service is unregistered there.
    MessageDispatcher deferred(dispatcher);
    RecordingService service("dispatch-test-unregister");
    ASSERT_TRUE(service.startup(&dispatcher));
    dispatcher.postMessage(message(service.name(), "block"));
    ASSERT_TRUE(service.waitFor([](RecordingService& s) { return s.m_running == 1; }));

    std::atomic<bool> unregistered{false};
    std::thread stopper([&] {
        EXPECT_TRUE(dispatcher.unregisterService(&service));
        unregistered = true;
    });
    // Gives an unregisterService that does not wait the time to return and set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(unregistered.load()) << "unregisterService returned while a delivery was still running";
    service.release();
    stopper.join();

    dispatcher.postMessage(message(service.name(), "late"));
    deferred.postMessage(message(service.name(), "late"));
    dispatcher.waitIdle();
    deferred.waitIdle();
    // The one entry is the "block" delivery. Both dispatchers are idle by now, so a "late" message
    // that got through would already have been recorded.
    EXPECT_EQ(1u, service.deliveries().size()) << "nothing may arrive after unregisterService";
}

TEST(DispatcherTest, ServiceMayUnregisterFromItsOwnDelivery) {
    MessageDispatcher dispatcher;
    struct SelfStopping : RecordingService {
        using RecordingService::RecordingService;
        // A local struct cannot use the enclosing function's local variables, so the handler gets
        // its dispatcher through this pointer, set before startup.
        MessageDispatcher* dispatcher = nullptr;
        std::atomic<bool> result{false};
        // The call is made from inside the delivery that unregisterService would otherwise wait
        // for, so waiting for that one too would never end.
        void onMessage(const void*, boost::shared_ptr<Message>&) override { result = dispatcher->unregisterService(this); }
    } service("dispatch-test-self");
    service.dispatcher = &dispatcher;
    ASSERT_TRUE(service.startup(&dispatcher));
    dispatcher.postMessage(message(service.name(), "stop"));
    dispatcher.waitIdle();
    EXPECT_TRUE(service.result.load());
    EXPECT_FALSE(dispatcher.isServiceRegistered(service.name()));
}

TEST(DispatcherTest, ASequenceRunsOneAtATimeInOrderAndOtherWorkGoesBesideIt) {
    MessageDispatcher dispatcher;
    RecordingService service("dispatch-test-sequence");
    ASSERT_TRUE(service.startup(&dispatcher));
    // Messages that share this one object form the sequence; "other" is posted without it and so
    // may overtake.
    const auto notices = std::make_shared<Nerova::System::DeliverySequence>();
    const int COUNT = 20;
    for (int i = 0; i < COUNT; ++i) {
        boost::shared_ptr<Message> notice = message(service.name(), i == 0 ? "block" : "notice-" + std::to_string(i));
        notice->m_sequence = notices;
        dispatcher.postMessage(notice);
    }
    ASSERT_TRUE(service.waitFor([](RecordingService& s) { return s.m_running == 1; }));
    dispatcher.postMessage(message(service.name(), "other"));
    // The log cannot be empty here, since the wait above saw the first delivery running.
    EXPECT_TRUE(service.waitFor([](RecordingService& s) { return s.m_deliveries.back().operation == "other"; }))
        << "other work waited behind the sequence";
    std::vector<RecordingService::Delivery> seen = service.deliveries();
    ASSERT_EQ(2u, seen.size()) << "the sequence went on while its first one ran";
    EXPECT_EQ("block", seen[0].operation);
    EXPECT_EQ("other", seen[1].operation);

    service.release();
    dispatcher.waitIdle();
    seen = service.deliveries();
    // Twenty from the sequence, "block" and notice-1 to notice-19, plus the one "other".
    ASSERT_EQ(static_cast<std::size_t>(COUNT + 1), seen.size());
    std::vector<std::string> order;
    for (const RecordingService::Delivery& d : seen)
        if (d.operation != "other") order.push_back(d.operation);
    // order[0] is "block", so notice-i belongs at index i.
    for (int i = 1; i < COUNT; ++i) EXPECT_EQ("notice-" + std::to_string(i), order[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(dispatcher.unregisterService(&service));
}

TEST(DispatcherTest, EveryMessageArrivesOnceWhilePostersCrowdAndServicesComeAndGo) {
    MessageDispatcher dispatcher;
    MessageDispatcher deferred(dispatcher);
    struct Counting : RecordingService {
        using RecordingService::RecordingService;
        std::mutex mutex;
        std::map<std::string, int> seen;
        void onMessage(const void* sender, boost::shared_ptr<Message>& msg) override {
            // Half of them go round the deferred dispatcher first, as a plug-in's requests do.
            if (static_cast<const MessageDispatcher*>(sender)->m_isDeferred == 0 && msg->m_operation.back() % 2 == 0) {
                // The last character is the last digit of the poster's counter, and digit
                // characters have the parity of their digit: "3-14" ends in '4' and takes this
                // detour. On its return the sender is deferred, so it is counted below.
                deferredDispatcher->postMessage(msg);
                return;
            }
            // Posters' own threads, through sendMessage, and pool threads can be in this handler
            // together, so the map needs a lock.
            std::lock_guard<std::mutex> lock(mutex);
            ++seen[msg->m_operation];
        }
        MessageDispatcher* deferredDispatcher = nullptr;
    } service("dispatch-test-crowd");
    service.deferredDispatcher = &deferred;
    ASSERT_TRUE(service.startup(&dispatcher));

    const int POSTERS = 8;
    const int EACH = 2000;
    std::atomic<bool> posting{true};
    std::thread churn([&] {
        for (int round = 0; posting; ++round) {
            // Four names are used in turn, so the set of registered services keeps changing while
            // the posters' messages are being delivered.
            RecordingService passing("dispatch-test-passing-" + std::to_string(round % 4));
            if (passing.startup(&dispatcher)) dispatcher.unregisterService(&passing);
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < POSTERS; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < EACH; ++i) {
                // Poster and counter together make each operation unique, which lets the map tell
                // a lost message from a repeated one.
                const std::string op = std::to_string(p) + "-" + std::to_string(i);
                if (i % 3 == 0)
                    dispatcher.sendMessage(message(service.name(), op));
                else
                    dispatcher.postMessage(message(service.name(), op));
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    // Cleared only after the posters are done, so services come and go during the whole crowd.
    posting = false;
    churn.join();
    // What the deferred dispatcher takes on comes from deliveries of the first one.
    dispatcher.waitIdle();
    deferred.waitIdle();
    EXPECT_TRUE(dispatcher.unregisterService(&service));
    std::lock_guard<std::mutex> lock(service.mutex);
    // 8 posters times 2000 messages gives 16000 different operations; a lost message would leave
    // fewer.
    EXPECT_EQ(static_cast<std::size_t>(POSTERS * EACH), service.seen.size());
    int twice = 0;
    // An entry exists only once it has been counted, so any value other than 1 means a repeated
    // delivery.
    for (const auto& entry : service.seen) twice += entry.second != 1;
    EXPECT_EQ(0, twice);
}
