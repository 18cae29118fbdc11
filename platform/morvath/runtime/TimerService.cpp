/*
 * Posts messages to services at intervals, with a Poco timer as the clock. A timer is known by its
 * service and tag; startTimer and stopTimer, called directly or through onMessage, keep m_entries,
 * and the timer's thread comes back through Tick into fire. The entries, the timer and the posting
 * share m_mutex. An entry is what makes a tick valid: once it is gone or replaced, a late tick is
 * dropped.
 */
#include "morvath/runtime/TimerService.h"

#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/util/ProfileManager.h"

#include "common/Constants.h"

#include <Poco/Logger.h>
#include <Poco/NumberParser.h>

namespace Nerova {
namespace System {

namespace {

// A positive override replaces every interval: with "50", a timer asked for 60000 ms ticks each 50
// ms. Unset, unreadable, zero or negative values leave the caller's interval.
long effectiveInterval(long intervalMs) {
    int override = 0;
    if (Poco::NumberParser::tryParse(API::ProfileManager::getSetting(TimerService::INTERVAL_OVERRIDE_SETTING, ""), override) &&
        override > 0)
        return override;
    return intervalMs;
}

} // namespace

const char* const TimerService::INTERVAL_OVERRIDE_SETTING = "TimerIntervalOverrideMs";

// Passes its own address along with the key, so that fire can tell it from a newer task under the
// same key. It refers to the service, so the timer has to end before the service does.
class TimerService::Tick : public Poco::Util::TimerTask {
public:
    Tick(TimerService& owner, Key key) : m_owner(owner), m_key(std::move(key)) {}
    void run() override { m_owner.fire(m_key, this); }

private:
    TimerService& m_owner;
    Key m_key;
};

TimerService::TimerService() : InternalService(SVC_TIMER_SERVICE, "Cannot register the timer service") {}

TimerService::~TimerService() { stop(); }

void TimerService::onStart() { m_timer.reset(new Poco::Util::Timer); }

void TimerService::onStartFailed() { m_timer.reset(); }

// The timer moves into the returned pointer, which leaves m_timer null, so that startTimer refuses
// from then on.
std::shared_ptr<void> TimerService::onStop() {
    for (auto& entry : m_entries) entry.second.task->cancel();
    m_entries.clear();
    // Dropped outside the lock: it waits for a tick in progress, which finds its entry gone and
    // posts nothing.
    return std::shared_ptr<Poco::Util::Timer>(std::move(m_timer));
}

bool TimerService::startTimer(const std::string& service, const std::string& tag, long intervalMs, int repeats) {
    const long interval = effectiveInterval(intervalMs);
    if (service.empty() || interval <= 0) {
        logger().error("Refused timer \"" + tag + "\" for \"" + service + "\": no service or no interval");
        return false;
    }
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (!m_timer) return false;
    Key key(service, tag);
    // Starting a running timer again replaces it: the old task is cancelled, and both interval and
    // count begin anew.
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        it->second.task->cancel();
        m_entries.erase(it);
    }
    Poco::Util::TimerTask::Ptr task(new Tick(*this, key));
    // A negative count runs until stopped, stored as -1; 0 is taken as 1, a single tick; 3 gives
    // three ticks.
    m_entries[key] = Entry{task, repeats < 0 ? -1 : (repeats == 0 ? 1 : repeats)};
    // The first tick comes after one full interval, not at once. The entry is already in place,
    // and fire waits for the lock, so even a very short interval finds it.
    m_timer->schedule(task, interval, interval);
    return true;
}

bool TimerService::stopTimer(const std::string& service, const std::string& tag) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = m_entries.find(Key(service, tag));
    if (it == m_entries.end()) return false;
    it->second.task->cancel();
    m_entries.erase(it);
    return true;
}

bool TimerService::isTimerActive(const std::string& service, const std::string& tag) const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_entries.count(Key(service, tag)) != 0;
}

void TimerService::fire(const Key& key, const Tick* task) {
    // Holding the lock while posting keeps a tick from slipping out after stopTimer returned.
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = m_entries.find(key);
    // Comparing the task matters when a timer was restarted while its old tick waited for the
    // lock: the key is found, but it belongs to the new task.
    if (it == m_entries.end() || it->second.task.get() != task || !m_dispatcher) return;
    // Ticks without a logged-in profile are skipped and not counted, so a timer with 3 repeats
    // still has all 3 after login.
    if (!API::ProfileManager::isProfileLoggedIn()) return;
    boost::shared_ptr<Data::Message> tick = Util::MessageUtil::createNewMessage(key.first, TIMER);
    tick->m_fromService = name();
    Data::VariantRow& row = (*tick)[TIMER_SERVICE];
    row[TIMER_SERVICE_2] = Data::VariantField(key.first);
    row[TIMER_TAG] = Data::VariantField(key.second);
    // No user's request stands behind a tick, so its auth key is filled in here, with the owner's
    // role and the server as location.
    tick->m_authKey.m_authSource = Data::AuthKey::SOURCE_LISTENER;
    tick->m_authKey.m_authRole = Data::AuthKey::ROLE_OWNER;
    tick->m_authKey.m_authLocation = Data::AuthKey::LOCATION_SERVER;
    m_dispatcher->postMessage(tick);
    // From 3 the count goes to 2, 1 and 0, and the third tick ends the timer. The -1 of an endless
    // one fails the first test and is not changed. Poco's timer holds the running task itself, so
    // erasing the entry does not destroy it, or the key it lends, in mid-run.
    if (it->second.remaining > 0 && --it->second.remaining == 0) {
        it->second.task->cancel();
        m_entries.erase(it);
    }
}

// Offers the two calls to other services as messages. Their results are not sent back; stopping an
// unknown timer changes nothing.
void TimerService::onMessage(const void*, boost::shared_ptr<Data::Message>& msg) {
    const Data::VariantRow row = (*msg)[TIMER_SERVICE];
    const std::string service = row.get(TIMER_SERVICE_2).getString();
    const std::string tag = row.get(TIMER_TAG).getString();
    if (msg->m_operation == TIMER_START) {
        startTimer(service, tag, static_cast<long>(row.get(TIMER_INTERVAL).getInt64()), row.get(TIMER_NUM_REPEATS).getInt());
    } else if (msg->m_operation == TIMER_STOP) {
        stopTimer(service, tag);
    } else {
        logger().debug("Ignored \"" + msg->m_operation + "\"");
    }
}

} // namespace System
} // namespace Nerova
