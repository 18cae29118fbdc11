#include "eggtrayicon/EggTrayIcon.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <stdio.h>
#include <string.h>

#define SYSTEM_TRAY_REQUEST_DOCK 0

struct _EggTrayIconPrivate {
    Atom selection_atom;
    Atom manager_atom;
    Atom opcode_atom;
    Window manager_window;
};

G_DEFINE_TYPE_WITH_PRIVATE(EggTrayIcon, egg_tray_icon, GTK_TYPE_PLUG)

static Display* icon_xdisplay(EggTrayIcon* icon) {
    return GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(GTK_WIDGET(icon)));
}

static void send_dock_request(EggTrayIcon* icon) {
    Display* xdisplay = icon_xdisplay(icon);
    XClientMessageEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.type = ClientMessage;
    ev.window = icon->priv->manager_window;
    ev.message_type = icon->priv->opcode_atom;
    ev.format = 32;
    ev.data.l[0] = CurrentTime;
    ev.data.l[1] = SYSTEM_TRAY_REQUEST_DOCK;
    ev.data.l[2] = (long)gtk_plug_get_id(GTK_PLUG(icon));
    gdk_error_trap_push();
    XSendEvent(xdisplay, icon->priv->manager_window, False, NoEventMask, (XEvent*)&ev);
    XSync(xdisplay, False);
    gdk_error_trap_pop();
}

/* Looks up the tray manager and asks it to embed the icon. The server is grabbed so that the
 * owner cannot vanish between the look-up and the watch on its window. */
static void find_manager(EggTrayIcon* icon) {
    Display* xdisplay = icon_xdisplay(icon);
    EggTrayIconPrivate* priv = icon->priv;
    XGrabServer(xdisplay);
    priv->manager_window = XGetSelectionOwner(xdisplay, priv->selection_atom);
    if (priv->manager_window != None) {
        gdk_error_trap_push();
        XSelectInput(xdisplay, priv->manager_window, StructureNotifyMask);
        XSync(xdisplay, False);
        if (gdk_error_trap_pop() != 0) priv->manager_window = None;
    }
    XUngrabServer(xdisplay);
    XFlush(xdisplay);
    if (priv->manager_window != None) send_dock_request(icon);
}

static GdkFilterReturn manager_filter(GdkXEvent* gdk_xevent, GdkEvent* event, gpointer data) {
    (void)event;
    EggTrayIcon* icon = EGG_TRAY_ICON(data);
    EggTrayIconPrivate* priv = icon->priv;
    XEvent* xev = (XEvent*)gdk_xevent;
    if (xev->type == ClientMessage && xev->xclient.message_type == priv->manager_atom &&
        (Atom)xev->xclient.data.l[1] == priv->selection_atom) {
        /* A tray appeared, or another one took over. */
        if ((Window)xev->xclient.data.l[2] != priv->manager_window || !gtk_plug_get_embedded(GTK_PLUG(icon)))
            find_manager(icon);
    } else if (xev->type == DestroyNotify && priv->manager_window != None &&
               xev->xdestroywindow.window == priv->manager_window) {
        /* The plug itself ends with its embedder; an icon that was not embedded yet waits for the next tray. */
        priv->manager_window = None;
        find_manager(icon);
    }
    return GDK_FILTER_CONTINUE;
}

static void egg_tray_icon_realize(GtkWidget* widget) {
    EggTrayIcon* icon = EGG_TRAY_ICON(widget);
    EggTrayIconPrivate* priv = icon->priv;
    GTK_WIDGET_CLASS(egg_tray_icon_parent_class)->realize(widget);

    GdkScreen* screen = gtk_widget_get_screen(widget);
    Display* xdisplay = icon_xdisplay(icon);
    char name[64];
    snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", gdk_screen_get_number(screen));
    priv->selection_atom = XInternAtom(xdisplay, name, False);
    priv->manager_atom = XInternAtom(xdisplay, "MANAGER", False);
    priv->opcode_atom = XInternAtom(xdisplay, "_NET_SYSTEM_TRAY_OPCODE", False);

    /* Trays announce themselves to the root window's structure listeners. */
    GdkWindow* root = gdk_screen_get_root_window(screen);
    gdk_window_set_events(root, (GdkEventMask)(gdk_window_get_events(root) | GDK_STRUCTURE_MASK));
    /* The manager's window is not one of ours, so its events reach only the filters of all windows. */
    gdk_window_add_filter(NULL, manager_filter, icon);
    find_manager(icon);
}

static void egg_tray_icon_unrealize(GtkWidget* widget) {
    gdk_window_remove_filter(NULL, manager_filter, widget);
    EGG_TRAY_ICON(widget)->priv->manager_window = None;
    GTK_WIDGET_CLASS(egg_tray_icon_parent_class)->unrealize(widget);
}

static void egg_tray_icon_class_init(EggTrayIconClass* klass) {
    GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
    widget_class->realize = egg_tray_icon_realize;
    widget_class->unrealize = egg_tray_icon_unrealize;
}

static void egg_tray_icon_init(EggTrayIcon* icon) {
    icon->priv = (EggTrayIconPrivate*)egg_tray_icon_get_instance_private(icon);
    icon->priv->manager_window = None;
}

EggTrayIcon* egg_tray_icon_new(const gchar* name) {
    EggTrayIcon* icon = EGG_TRAY_ICON(g_object_new(EGG_TYPE_TRAY_ICON, NULL));
    gtk_window_set_title(GTK_WINDOW(icon), name);
    return icon;
}
