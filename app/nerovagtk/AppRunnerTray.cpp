/*
 * Joins the launcher to the core's runner: each call goes straight to the one AppRunner given at
 * construction, and its answer comes back unchanged. The adapter holds no state or lock of its
 * own, so order and thread rules are those of the runner. main calls init, start and waitStarted
 * in that order before the GTK loop begins.
 */
#include "nerovagtk/AppRunnerTray.h"

#include "morvath/runtime/AppRunner.h"

namespace Nerova {
namespace Tray {

void AppRunnerTray::init(bool consoleLog, const Data::VariantRow& settings) { m_runner.init(consoleLog, settings); }
void AppRunnerTray::start() { m_runner.start(); }
// Blocks the calling thread on the runner's own event. main calls it before gtk_main, so no poll
// is dispatched until it returns.
void AppRunnerTray::waitStarted() { m_runner.m_startedEvent.wait(); }
// Reads the runner's member at each call, so a poll sees the value of that moment.
bool AppRunnerTray::ready() { return m_runner.m_ready; }
std::string AppRunnerTray::startFailure() { return m_runner.startFailure(); }
bool AppRunnerTray::restartPending() { return m_runner.m_restartPending; }
std::string AppRunnerTray::webURL() { return m_runner.m_webURL; }

bool AppRunnerTray::showUIOnLaunch() { return m_runner.showUIOnLaunch(); }
void AppRunnerTray::showUIOnLaunch(bool show) { m_runner.showUIOnLaunch(show); }
bool AppRunnerTray::showNotifications() { return m_runner.showNotifications(); }
void AppRunnerTray::showNotifications(bool show) { m_runner.showNotifications(show); }

bool AppRunnerTray::shutdownRequested() { return m_runner.shutdownRequested(); }
bool AppRunnerTray::restartRequested() { return m_runner.restartRequested(); }
void AppRunnerTray::restart() { m_runner.restart(); }
void AppRunnerTray::stop() { m_runner.stop(); }

bool AppRunnerTray::isNetworkEnabled() { return m_runner.isNetworkEnabled(); }
void AppRunnerTray::enableNetwork(bool enable) { m_runner.enableNetwork(enable); }
bool AppRunnerTray::isIdle() { return m_runner.isIdle(); }
bool AppRunnerTray::isNetworkOnline() { return m_runner.isNetworkOnline(); }
bool AppRunnerTray::needsUserAttention() { return m_runner.needsUserAttention(); }

bool AppRunnerTray::getNextNotificationItem(std::string& title, std::string& text, std::string& link) {
    return m_runner.getNextNotificationItem(title, text, link);
}
bool AppRunnerTray::getNextAlertItem(std::string& title, std::string& text, std::string& link) {
    return m_runner.getNextAlertItem(title, text, link);
}

} // namespace Tray
} // namespace Nerova
