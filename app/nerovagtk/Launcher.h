#pragma once

// The launcher's state and its life: start-up of the tray icon, the one-second poll of the
// runner, the status image and tooltip, notifications, alerts and the shutdown. Everything
// here belongs to the GTK main thread.

#include "eggtrayicon/EggTrayIcon.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <list>
#include <string>

namespace Nerova {
namespace Tray {

class TrayRunner;

// The runner the launcher drives; set by main before anything else here runs.
extern TrayRunner* gRunner;

extern EggTrayIcon* gTrayIcon;
extern GtkWidget* box;
extern GtkWidget* image;
extern GtkTooltips* nerovaToolTip;
extern NotifyNotification* nerovaNotification;
extern int gCounter;
extern int gAlertCounter;
extern std::list<GtkWidget*> gOpenAlerts;
extern int urgency;
extern bool gShowUIOnLaunch;
extern bool gShowNotifications;
extern bool gNetworkDisabled;
extern bool gIsIdle;
extern bool gNetworkOnline;
extern bool gStarted;

// Status image kinds.
enum { KIND_OFFLINE = 0, KIND_ONLINE = 1, KIND_IDLE = 2, KIND_ATTENTION = 5 };
// At most this many alert boxes are open at once.
const std::size_t MAX_OPEN_ALERTS = 10;

void CreateTrayIcon();
void SetTrayIcon(int kind);
gboolean PollRunner(gpointer data);
void PumpNotifications();
void ShowNotification(const std::string& text);
void ShowAlert(const std::string& text);
void alert_response(GtkDialog* dialog, gint response, gpointer data);
void OpenURL(const std::string& url);
void LaunchBrowser();
void Shutdown();
// Tells the user why the runner could not start: on standard error and in an alert box that
// holds the program until it is closed.
void ReportStartFailure(const std::string& reason);
// Shutdown as the poll timer's destroy notification.
void ShutdownNotify(gpointer data);
void docklet_destroyed(GtkWidget* widget, gpointer data);

} // namespace Tray
} // namespace Nerova
