/*
 * Shows the runner's state in a tray icon and turns its queued items into notifications and alert
 * boxes. main sets gRunner, creates the icon and starts a timer on PollRunner, which waits for
 * readiness and then copies the runner's flags into the globals on each tick. Those globals are
 * shared with the tray menu without a lock, so they must stay on the GTK thread. When PollRunner
 * returns FALSE, GLib removes the timer and its destroy notification runs Shutdown.
 */
#include "nerovagtk/Launcher.h"

#include "nerovagtk/TrayMenu.h"
#include "nerovagtk/TrayRunner.h"

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace Nerova {
namespace Tray {

TrayRunner* gRunner = nullptr;

EggTrayIcon* gTrayIcon = nullptr;
GtkWidget* box = nullptr;
GtkWidget* image = nullptr;
GtkTooltips* nerovaToolTip = nullptr;
NotifyNotification* nerovaNotification = nullptr;
// Ticks left for the notification on screen; no new one is fetched while it is above zero.
int gCounter = 0;
int gAlertCounter = 0;
// Alert boxes still open; a box leaves the list before it is destroyed, so Shutdown cannot destroy
// it twice.
std::list<GtkWidget*> gOpenAlerts;
int urgency = NOTIFY_URGENCY_NORMAL;
bool gShowUIOnLaunch = true;
bool gShowNotifications = true;
bool gNetworkDisabled = true;
bool gIsIdle = true;
bool gNetworkOnline = false;
// Set once, on the first tick that finds the runner ready; it moves PollRunner from waiting to
// showing status.
bool gStarted = false;

namespace {

// Ticks a notification stays before it is closed.
const int NOTIFICATION_TICKS = 5;

const char* iconFile(int kind) {
    switch (kind) {
    case KIND_OFFLINE: return "./nerova-offline.ico";
    case KIND_ONLINE: return "./nerova.ico";
    case KIND_IDLE: return "./nerova-idle.ico";
    case KIND_ATTENTION: return "./nerova-attention.ico";
    // Kinds without an image, such as 3 or 4, give null, and SetTrayIcon then keeps the current
    // image.
    default: return nullptr;
    }
}

struct Status {
    int kind;
    const char* tooltip;
};

// First match wins; the runner is asked about attention only when it can matter.
Status currentStatus() {
    if (gIsIdle) return {KIND_IDLE, "Nerova (Not Logged In)"};
    // With the user logged in and the network disabled, this line decides the result even if
    // gNetworkOnline is still true.
    if (gNetworkDisabled) return {KIND_OFFLINE, "Nerova (Logged In, Network Disabled)"};
    if (!gNetworkOnline) return {KIND_OFFLINE, "Nerova (Logged In, Unable to Connect)"};
    if (gRunner->needsUserAttention()) return {KIND_ATTENTION, "Nerova (Logged in, Nerova Events need Attention)"};
    return {KIND_ONLINE, "Nerova (Logged In, Online)"};
}

// The notification server runs elsewhere, so a path relative to our folder means nothing to it.
std::string notificationIcon() {
    gchar* folder = g_get_current_dir();
    gchar* path = g_build_filename(folder, "notify.svg", nullptr);
    gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
    // The conversion gives null on failure, and a std::string must not be built from null. The
    // text is copied here because the GLib buffers are freed below.
    const std::string icon = uri ? uri : "";
    g_free(uri);
    g_free(path);
    g_free(folder);
    return icon;
}

void dropHeldNotification() {
    g_object_unref(nerovaNotification);
    // Cleared so that neither the countdown nor Shutdown uses a pointer whose reference was given
    // up.
    nerovaNotification = nullptr;
}

} // namespace

void CreateTrayIcon() {
    gTrayIcon = egg_tray_icon_new("Nerova");
    box = gtk_event_box_new();
    image = gtk_image_new_from_file(iconFile(KIND_IDLE));
    gtk_container_add(GTK_CONTAINER(box), image);
    gtk_container_add(GTK_CONTAINER(gTrayIcon), box);
    // gtk_check_version returns null when the running GTK is new enough. Without its own visible
    // window the box still receives clicks but paints no background behind the icon.
    if (gtk_check_version(2, 4, 0) == nullptr) g_object_set(G_OBJECT(box), "visible-window", FALSE, nullptr);
    g_signal_connect(G_OBJECT(box), "button-press-event", G_CALLBACK(docklet_button_press), nullptr);
    g_signal_connect(G_OBJECT(gTrayIcon), "destroy", G_CALLBACK(docklet_destroyed), nullptr);
    gtk_widget_show_all(GTK_WIDGET(gTrayIcon));
}

void SetTrayIcon(int kind) {
    const char* file = iconFile(kind);
    if (file && image) gtk_image_set_from_file(GTK_IMAGE(image), file);
}

gboolean PollRunner(gpointer) {
    // The tray icon went away in this turn of the main loop: main stops the runner next.
    if (!gTrayIcon) return TRUE;
    TrayRunner& runner = *gRunner;
    if (!gStarted) {
        if (runner.ready() && runner.restartPending()) {
            // A restart already pending at start-up is carried out before the browser opens or any
            // status is shown.
            runner.restart();
            return FALSE;
        }
        if (runner.shutdownRequested()) return FALSE;
        if (runner.ready()) {
            gShowUIOnLaunch = runner.showUIOnLaunch();
            gStarted = true;
            gShowNotifications = runner.showNotifications();
            // gStarted is already true here, so this branch is not entered again and the browser
            // opens by itself at most once.
            if (gShowUIOnLaunch) LaunchBrowser();
        }
    } else {
        if (runner.shutdownRequested() || runner.restartRequested()) {
            // restart comes before the return, and so before the stop that Shutdown calls from the
            // timer's destroy notification.
            if (runner.restartRequested()) runner.restart();
            return FALSE;
        }
        if (!nerovaToolTip) nerovaToolTip = gtk_tooltips_new();
        // The runner's answers replace whatever the menu wrote into these flags since the last
        // tick.
        gNetworkDisabled = !runner.isNetworkEnabled();
        gIsIdle = runner.isIdle();
        gNetworkOnline = runner.isNetworkOnline();
        const Status status = currentStatus();
        SetTrayIcon(status.kind);
        gtk_tooltips_set_tip(nerovaToolTip, box, status.tooltip, nullptr);
    }

    PumpNotifications();
    // Alerts are asked for on every second tick: the counter goes from 0 to 1 without asking, then
    // to 2 and asks.
    if (++gAlertCounter % 2 == 0) {
        std::string title, text, link;
        if (runner.getNextAlertItem(title, text, link)) ShowAlert(text);
    }
    return TRUE;
}

void PumpNotifications() {
    if (gCounter > 0) {
        // A notification shown on tick N sets the counter to 5; ticks N+1 to N+5 count it down,
        // the last one closes it, and tick N+6 fetches the next.
        if (--gCounter == 0 && nerovaNotification) {
            notify_notification_close(nerovaNotification, nullptr);
            dropHeldNotification();
        }
        return;
    }
    std::string title, text, link;
    if (gRunner->getNextNotificationItem(title, text, link)) ShowNotification(text);
}

void ShowNotification(const std::string& text) {
    // With notifications off the item has already been taken from the runner and is dropped; the
    // counter stays as it was.
    if (!gShowNotifications) return;
    if (!notify_is_initted()) notify_init("Nerova");
    // This libnotify takes no widget to attach the notification to.
    NotifyNotification* notification = notify_notification_new("Nerova Message", text.c_str(), notificationIcon().c_str());
    notify_notification_set_urgency(notification, static_cast<NotifyUrgency>(urgency));
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error) && error) g_error_free(error);
    // The one held before stays on screen until the server removes it; only our reference goes.
    if (nerovaNotification) dropHeldNotification();
    nerovaNotification = notification;
    // Also restarts the count when the menu shows a message while an older one is still counting
    // down.
    gCounter = NOTIFICATION_TICKS;
}

void ShowAlert(const std::string& text) {
    // With 10 boxes open an eleventh alert is not shown, and nothing here keeps it for later.
    if (!gShowNotifications || gOpenAlerts.size() >= MAX_OPEN_ALERTS) return;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE, "%s", text.c_str());
    GtkWindow* window = GTK_WINDOW(dialog);
    gtk_window_set_title(window, "Alert");
    gtk_window_set_skip_taskbar_hint(window, FALSE);
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_transient_for(window, GTK_WINDOW(gTrayIcon));
    gtk_window_set_resizable(window, TRUE);
    // Shown without gtk_dialog_run, so the call returns at once and polling goes on;
    // alert_response cleans up later.
    gtk_widget_show(dialog);
    gOpenAlerts.push_back(dialog);
    g_signal_connect(G_OBJECT(dialog), "response", G_CALLBACK(alert_response), nullptr);
}

void alert_response(GtkDialog* dialog, gint, gpointer) {
    for (auto it = gOpenAlerts.begin(); it != gOpenAlerts.end(); ++it) {
        if (*it == GTK_WIDGET(dialog)) {
            gOpenAlerts.erase(it);
            // The erased iterator is no longer valid, so the loop must end here.
            break;
        }
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void OpenURL(const std::string& url) {
    // No shell, and no wait: GLib reaps the opener itself.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
    GError* error = nullptr;
    // The search flag is needed because the program is named without a path. A failed start sets
    // the error, which is only freed.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) g_error_free(error);
}

void LaunchBrowser() { OpenURL(gRunner->webURL()); }

void Shutdown() {
    // This only marks the loop to end; the rest of Shutdown still runs before gtk_main returns.
    gtk_main_quit();
    gRunner->stop();
    std::list<GtkWidget*> alerts;
    // The global list is emptied first, so the loop walks a list that no handler can change.
    alerts.swap(gOpenAlerts);
    for (GtkWidget* dialog : alerts) gtk_widget_destroy(dialog);
    // Destroying the icon calls docklet_destroyed, which clears gTrayIcon, box and image.
    if (gTrayIcon) gtk_widget_destroy(GTK_WIDGET(gTrayIcon));
    if (nerovaNotification) notify_notification_close(nerovaNotification, nullptr);
    // A runner that could not start was not asked to end: main says why and fails.
    if (!gRunner->startFailure().empty()) return;
    ::kill(::getpid(), SIGTERM);
}

void ReportStartFailure(const std::string& reason) {
    std::cerr << "nerovagtk: Nerova cannot start: " << reason << std::endl;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", "Nerova cannot start.");
    // Passed as an argument to "%s", so a percent sign in the reason is not read as a format.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Alert");
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), FALSE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void ShutdownNotify(gpointer) { Shutdown(); }

// Runs whether the icon vanished by itself or Shutdown destroyed it. The box and image go with the
// icon, so clearing the pointers keeps PollRunner and SetTrayIcon from using dead widgets.
void docklet_destroyed(GtkWidget*, gpointer) {
    gtk_main_quit();
    gTrayIcon = nullptr;
    box = nullptr;
    image = nullptr;
}

} // namespace Tray
} // namespace Nerova
