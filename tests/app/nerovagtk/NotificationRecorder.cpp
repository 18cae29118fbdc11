// A desktop notification server for the tests: it owns org.freedesktop.Notifications on the
// session bus, answers as a server does and writes every call, one line each, to the file
// named by its argument:
//   notify <TAB> id <TAB> app name <TAB> summary <TAB> body <TAB> icon <TAB> urgency
//   close <TAB> id
// It prints "ready" once it owns the name and ends on SIGTERM.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>

namespace {

// GDBus checks incoming calls against this description before it hands them to onCall, so the
// argument positions and types read there have to change together with this text. A method that is
// not listed here never reaches the handler.
const char* const INTERFACE_XML =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

// Opened in main before the name is requested, so onCall writes to it without a null check.
FILE* record = nullptr;
GMainLoop* loop = nullptr;
// Raised before use, so the first id given out is 1; 0 in a Notify call means that nothing is
// replaced.
guint32 lastId = 0;

void onCall(GDBusConnection* connection, const gchar*, const gchar* path, const gchar* interface, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "Notify") == 0) {
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        // "&s" borrows the text from the parameters instead of copying it. The invocation owns
        // those, and replying gives the invocation up, so the line has to be written before the
        // reply.
        g_variant_get_child(parameters, 0, "&s", &app);
        g_variant_get_child(parameters, 1, "u", &replaces);
        g_variant_get_child(parameters, 2, "&s", &icon);
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        GVariant* hints = g_variant_get_child_value(parameters, 6);
        // The lookup leaves this untouched when the hint is absent or is not a byte, so 255 in the
        // record means that no usable urgency was sent.
        guchar urgency = 255;
        g_variant_lookup(hints, "urgency", "y", &urgency);
        g_variant_unref(hints);
        // With lastId at 4, a call that replaces 0 gets id 5, while one that replaces 2 keeps id 2
        // and leaves the counter alone.
        const guint32 id = replaces != 0 ? replaces : ++lastId;
        std::fprintf(record, "notify\t%u\t%s\t%s\t%s\t%s\t%d\n", id, app, summary, body, icon, urgency);
        // Flushed before the reply, so a caller that has its answer already finds the line in the
        // file.
        std::fflush(record);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (g_strcmp0(method, "CloseNotification") == 0) {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        std::fprintf(record, "close\t%u\n", id);
        std::fflush(record);
        // The null destination broadcasts the signal. It goes out for whatever id was asked, as
        // ids are not checked against earlier notifications.
        g_dbus_connection_emit_signal(connection, nullptr, path, interface, "NotificationClosed", g_variant_new("(uu)", id, 3u),
                                      nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        const gchar* caps[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else {
        // GetServerInformation is the one method of the interface left for this branch.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "tests", "1.0", "1.2"));
    }
}

const GDBusInterfaceVTable VTABLE = {onCall, nullptr, nullptr, {nullptr}};
GDBusNodeInfo* introspection = nullptr;

// GDBus calls this before it requests the name, so the object is there by the time clients can
// find the server.
void onBus(GDBusConnection* connection, const gchar*, gpointer) {
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", introspection->interfaces[0], &VTABLE,
                                      nullptr, nullptr, nullptr);
}

void onName(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

// Also called when another server already holds the name, because main asks not to be queued. The
// program then ends without having printed "ready".
void onNameLost(GDBusConnection*, const gchar*, gpointer) { g_main_loop_quit(loop); }

// GLib runs this from the main loop and not in signal context, so it may quit the loop directly.
gboolean onTerm(gpointer) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: notification_recorder RECORD-FILE\n");
        return 2;
    }
    record = std::fopen(argv[1], "a");
    if (!record) return 1;
    introspection = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
    loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, onTerm, nullptr);
    const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                       onBus, onName, onNameLost, nullptr, nullptr);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(introspection);
    std::fclose(record);
    return 0;
}
