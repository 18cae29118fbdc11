/*
 * Declares the adapter that lets the launcher drive an AppRunner through the TrayRunner interface.
 * It overrides the interface's operations and forwards them to the runner it refers to.
 */
#pragma once

#include "nerovagtk/TrayRunner.h"

namespace Nerova {
namespace Misc {
// A forward declaration is enough for the reference below, so users of this header do not pull in
// the core's runner.
class AppRunner;
}

namespace Tray {

// The core's own runner as the launcher sees it.
class AppRunnerTray : public TrayRunner {
public:
    explicit AppRunnerTray(Misc::AppRunner& runner) : m_runner(runner) {}

    void init(bool consoleLog, const Data::VariantRow& settings) override;
    void start() override;
    void waitStarted() override;
    bool ready() override;
    std::string startFailure() override;
    bool restartPending() override;
    std::string webURL() override;

    bool showUIOnLaunch() override;
    void showUIOnLaunch(bool show) override;
    bool showNotifications() override;
    void showNotifications(bool show) override;

    bool shutdownRequested() override;
    bool restartRequested() override;
    void restart() override;
    void stop() override;

    bool isNetworkEnabled() override;
    void enableNetwork(bool enable) override;
    bool isIdle() override;
    bool isNetworkOnline() override;
    bool needsUserAttention() override;

    bool getNextNotificationItem(std::string& title, std::string& text, std::string& link) override;
    bool getNextAlertItem(std::string& title, std::string& text, std::string& link) override;

private:
    // Borrowed, not owned: the runner must outlive this object, as the global one in main does.
    Misc::AppRunner& m_runner;
};

} // namespace Tray
} // namespace Nerova
