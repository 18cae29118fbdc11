#pragma once

#include "morvath/Api.h"
#include "morvath/message/InternalService.h"
#include "morvath/message/Message.h"

#include <Poco/Util/Timer.h>

#include <boost/shared_ptr.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Nerova {
namespace System {

class MessageDispatcher;

// The core's "TimerService": on "START" it sends operation "TIMER" to the named service every
// interval, with the tag in row "TimerService", field "Tag", and owner-level authentication;
// "STOP" ends it. Ticks go out only while the profile is logged in. The profile setting
// "TimerIntervalOverrideMs", when set above 0, replaces every interval (tests).
class MORVATH_API TimerService : public InternalService {
public:
    static const char* const INTERVAL_OVERRIDE_SETTING;

    TimerService();
    ~TimerService() override;

    // start() registers with the dispatcher, enough on its own where no server runs; stop()
    // stops every timer and unregisters, and no tick is posted once it returns.

    // The same as the "START" and "STOP" messages. A new start of a running (service, tag)
    // replaces it. Repeats below 0 tick until stopped; 0 counts as one.
    bool startTimer(const std::string& service, const std::string& tag, long intervalMs, int repeats);
    bool stopTimer(const std::string& service, const std::string& tag);
    bool isTimerActive(const std::string& service, const std::string& tag) const;

    void onMessage(const void* sender, boost::shared_ptr<Data::Message>& msg) override;

private:
    class Tick;
    friend class Tick;
    using Key = std::pair<std::string, std::string>;
    struct Entry {
        Poco::Util::TimerTask::Ptr task;
        int remaining; // below 0: until stopped
    };

    void onStart() override;
    void onStartFailed() override;
    std::shared_ptr<void> onStop() override;

    // Runs on the timer's thread.
    void fire(const Key& key, const Tick* task);

    std::map<Key, Entry> m_entries;
    std::unique_ptr<Poco::Util::Timer> m_timer;
};

} // namespace System
} // namespace Nerova
