#pragma once

#include "morvath/message/VariantRow.h"

#include <string>

namespace Nerova {
namespace Tray {

// What the launcher asks of the core's runner: the program hands it the real runner, the
// tests one that follows a script.
class TrayRunner {
public:
    virtual ~TrayRunner() = default;

    virtual void init(bool consoleLog, const Data::VariantRow& settings) = 0;
    virtual void start() = 0;
    // Blocks until the runner has finished starting, well or not.
    virtual void waitStarted() = 0;
    virtual bool ready() = 0;
    // Why the start failed; "" while it has not.
    virtual std::string startFailure() = 0;
    virtual bool restartPending() = 0;
    virtual std::string webURL() = 0;

    virtual bool showUIOnLaunch() = 0;
    virtual void showUIOnLaunch(bool show) = 0;
    virtual bool showNotifications() = 0;
    virtual void showNotifications(bool show) = 0;

    virtual bool shutdownRequested() = 0;
    virtual bool restartRequested() = 0;
    virtual void restart() = 0;
    virtual void stop() = 0;

    virtual bool isNetworkEnabled() = 0;
    virtual void enableNetwork(bool enable) = 0;
    virtual bool isIdle() = 0;
    virtual bool isNetworkOnline() = 0;
    virtual bool needsUserAttention() = 0;

    virtual bool getNextNotificationItem(std::string& title, std::string& text, std::string& link) = 0;
    virtual bool getNextAlertItem(std::string& title, std::string& text, std::string& link) = 0;
};

} // namespace Tray
} // namespace Nerova
