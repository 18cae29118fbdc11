#pragma once

// What the user does with the tray icon: clicks, the right-click menu and the About box.
// Everything here belongs to the GTK main thread.

#include <gtk/gtk.h>

#include <string>

namespace Nerova {
namespace Tray {

extern bool gUrlHookSet;
// The menu of the last right click, destroyed when the next one is built.
extern GtkWidget* gTrayMenu;

gboolean docklet_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data);
// A new menu whose marks show the settings of this moment; building it runs no handler.
GtkWidget* BuildTrayMenu();
void ShowTrayMenu();
void network_menu_activate(GtkMenuItem* item, gpointer data);
void SetNetworkEnabled(int enable);
void ToggleBrowserOnLaunch(GtkCheckMenuItem* item, gpointer data);
void ToggleNotifications(GtkCheckMenuItem* item, gpointer data);
void ShowAboutDialog(GtkMenuItem* item, gpointer data);
void about_url_hook(GtkAboutDialog* about, const gchar* link, gpointer data);
// The address the About box shows.
std::string ProductWebsite();

} // namespace Tray
} // namespace Nerova
