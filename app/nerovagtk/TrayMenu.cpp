/*
 * Turns clicks on the tray icon into actions: a left double click opens the browser and a right
 * click builds a fresh menu. The menu handlers change the launcher's globals and pass the new
 * value to gRunner, so later menus and the poll agree with the choice. The About box takes its
 * address from the customization or the runner and opens links through the launcher. gRunner must
 * be set before any of this is used.
 */
#include "nerovagtk/TrayMenu.h"

#include "nerovagtk/Launcher.h"
#include "nerovagtk/TrayRunner.h"

#include "morvath/runtime/CustomizationManager.h"

#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

namespace Nerova {
namespace Tray {

bool gUrlHookSet = false;
GtkWidget* gTrayMenu = nullptr;

namespace {

GtkWidget* appendItem(GtkWidget* menu, GtkWidget* item) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

// The mark is set before the handler is connected: setting it activates the item.
GtkWidget* appendCheckItem(GtkWidget* menu, const char* label, bool active, const char* signal, GCallback handler,
                           gpointer data = nullptr) {
    GtkWidget* item = gtk_check_menu_item_new_with_label(label);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), active ? TRUE : FALSE);
    g_signal_connect(G_OBJECT(item), signal, handler, data);
    // The menu takes over the new item, so callers have nothing to free.
    return appendItem(menu, item);
}

void onOpen(GtkMenuItem*, gpointer) { LaunchBrowser(); }

void onShutdown(GtkMenuItem*, gpointer) { Shutdown(); }

} // namespace

gboolean docklet_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
    // GTK sends plain presses before the double-click event; those left presses fall through to
    // FALSE, so only the pair opens the browser.
    if (event->type == GDK_2BUTTON_PRESS && event->button == 1) {
        LaunchBrowser();
        return TRUE;
    }
    if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
        ShowTrayMenu();
        return TRUE;
    }
    return FALSE;
}

GtkWidget* BuildTrayMenu() {
    GtkWidget* menu = gtk_menu_new();
    g_signal_connect(G_OBJECT(appendItem(menu, gtk_menu_item_new_with_label("Open"))), "activate", G_CALLBACK(onOpen), nullptr);

    GtkWidget* network = appendItem(menu, gtk_menu_item_new_with_label("Network"));
    GtkWidget* submenu = gtk_menu_new();
    // Both entries share one handler, and the pointer itself carries the choice: 1 enables, 0
    // disables. Picking the entry that is already marked sends the same request again.
    appendCheckItem(submenu, "Enable", !gNetworkDisabled, "activate", G_CALLBACK(network_menu_activate), GINT_TO_POINTER(1));
    appendCheckItem(submenu, "Disable", gNetworkDisabled, "activate", G_CALLBACK(network_menu_activate), GINT_TO_POINTER(0));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(network), submenu);

    appendItem(menu, gtk_separator_menu_item_new());
    appendCheckItem(menu, "Open Browser on Launch", gShowUIOnLaunch, "toggled", G_CALLBACK(ToggleBrowserOnLaunch));
    appendCheckItem(menu, "Show Notifications", gShowNotifications, "toggled", G_CALLBACK(ToggleNotifications));
    appendItem(menu, gtk_separator_menu_item_new());
    g_signal_connect(G_OBJECT(appendItem(menu, gtk_menu_item_new_with_label("About"))), "activate", G_CALLBACK(ShowAboutDialog),
                     nullptr);
    g_signal_connect(G_OBJECT(appendItem(menu, gtk_menu_item_new_with_label("Shutdown"))), "activate", G_CALLBACK(onShutdown),
                     nullptr);
    return menu;
}

void ShowTrayMenu() {
    // Not from the menu's "deactivate": that comes before the chosen item's "activate".
    if (gTrayMenu) gtk_widget_destroy(gTrayMenu);
    gTrayMenu = BuildTrayMenu();
    gtk_widget_show_all(gTrayMenu);
    gtk_menu_popup(GTK_MENU(gTrayMenu), nullptr, nullptr, nullptr, nullptr, 1, gdk_event_get_time(nullptr));
}

void network_menu_activate(GtkMenuItem*, gpointer data) { SetNetworkEnabled(GPOINTER_TO_INT(data)); }

void SetNetworkEnabled(int enable) {
    if (enable == 0) {
        gNetworkDisabled = true;
        gRunner->enableNetwork(false);
        ShowNotification("Network Disabled");
    } else {
        gNetworkDisabled = false;
        gRunner->enableNetwork(true);
        ShowNotification("Network Enabled");
    }
    // Gives an answer at once; the next status poll corrects it. After "Enable" without a
    // connection the online image shows until that poll sets KIND_OFFLINE.
    SetTrayIcon(enable == 0 ? KIND_OFFLINE : KIND_ONLINE);
}

void ToggleBrowserOnLaunch(GtkCheckMenuItem*, gpointer) {
    // Flips the stored flag without reading the item's mark. The two agree because BuildTrayMenu
    // set the mark from this flag before connecting the handler.
    gShowUIOnLaunch = !gShowUIOnLaunch;
    gRunner->showUIOnLaunch(gShowUIOnLaunch);
}

void ToggleNotifications(GtkCheckMenuItem*, gpointer) {
    // The flag governs ShowNotification and ShowAlert alike, so switching it off silences both
    // from now on.
    gShowNotifications = !gShowNotifications;
    gRunner->showNotifications(gShowNotifications);
}

std::string ProductWebsite() {
    const std::optional<std::string> site = Nerova::CustomizationManager()->getCustomizationValue("PRODUCT_WEBSITE_URL");
    // Without a web site of its own the product is shown by the server's home.
    return site && !site->empty() ? *site : gRunner->webURL();
}

void ShowAboutDialog(GtkMenuItem*, gpointer) {
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
    GError* error = nullptr;
    GdkPixbuf* logo = gdk_pixbuf_new_from_file("./nerova.ico", &error);
    if (logo) {
        gtk_about_dialog_set_logo(about, logo);
        // The dialog holds its own reference to the logo, so ours is released here.
        g_object_unref(logo);
    } else {
        // A null logo means the error was set; the box then opens without this image.
        g_error_free(error);
    }
    // Before the web site is set, so that it is shown as a link that calls the hook.
    if (!gUrlHookSet) {
        // The hook belongs to GTK as a whole, not to one dialog, so setting it once serves later
        // About boxes too.
        gUrlHookSet = true;
        gtk_about_dialog_set_url_hook(about_url_hook, nullptr, nullptr);
    }
    gtk_about_dialog_set_program_name(about, DEFAULT_NEROVA.c_str());
    gtk_about_dialog_set_version(about, NEROVAGTK_VERSION);
    gtk_about_dialog_set_website(about, ProductWebsite().c_str());
    // Runs a nested main loop until the box is answered, so the poll timer keeps firing meanwhile.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void about_url_hook(GtkAboutDialog*, const gchar* link, gpointer) { OpenURL(link); }

} // namespace Tray
} // namespace Nerova
