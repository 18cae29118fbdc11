/* A tray icon: a window that docks into the system tray of its screen. */
#ifndef EGG_TRAY_ICON_H
#define EGG_TRAY_ICON_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define EGG_TYPE_TRAY_ICON (egg_tray_icon_get_type())
#define EGG_TRAY_ICON(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), EGG_TYPE_TRAY_ICON, EggTrayIcon))
#define EGG_IS_TRAY_ICON(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), EGG_TYPE_TRAY_ICON))

typedef struct _EggTrayIcon EggTrayIcon;
typedef struct _EggTrayIconClass EggTrayIconClass;
typedef struct _EggTrayIconPrivate EggTrayIconPrivate;

struct _EggTrayIcon {
    GtkPlug parent_instance;
    EggTrayIconPrivate* priv;
};

struct _EggTrayIconClass {
    GtkPlugClass parent_class;
};

GType egg_tray_icon_get_type(void);

/* A new tray icon titled name, not yet shown. Once realised it asks the screen's tray manager,
 * now or when one appears later, to embed it; it is destroyed when its embedder goes away. */
EggTrayIcon* egg_tray_icon_new(const gchar* name);

G_END_DECLS

#endif
