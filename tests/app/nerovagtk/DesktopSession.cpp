/*
 * Gives the whole test program one private desktop and the helpers to look at it. A GoogleTest
 * environment, registered during static initialisation, builds the session before the first test,
 * connects GTK to it and drops it after the last. The constructor's order matters: a program
 * inherits the variables set before its launch, so each server's address is exported before the
 * programs that need it start. Tests then read back the recorder's text file, query the X server,
 * or poll with GTK's events running.
 */
#include "DesktopSession.h"

#include "support/TextFile.h"

#include <Poco/NumberParser.h>
#include <Poco/StreamCopier.h>
#include <Poco/StringTokenizer.h>

// Before Xlib, whose macros (None, Bool) would rename GoogleTest's own names.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <sstream>

namespace TestSupport {

namespace {

// Fontconfig keeps the fonts it has matched for the life of the process, and its frames cannot
// be unwound past. Suppressed for this program and, through LSAN_OPTIONS, for the launcher.
const char* const LEAK_SUPPRESSIONS = "leak:libfontconfig.so\n";

// Stops inside the listen element, so that the session's directory can be put between head and
// tail. The daemon picks the socket's name in that directory itself, which is why its address is
// read from its output.
const char* const BUS_CONFIG_HEAD =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:dir=";
// No service directories: nothing installed on the machine is started on demand.
const char* const BUS_CONFIG_TAIL =
    "</listen><auth>EXTERNAL</auth>"
    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
    "<allow own=\"*\"/></policy></busconfig>\n";

ChildProcess::Options capturing(bool quiet = false) {
    ChildProcess::Options options;
    options.captureOutput = true;
    // The servers' start-up chatter (displays tried, limits not raised) is not the test's.
    options.captureErrors = quiet;
    return options;
}

// Set from SetUp to TearDown only. desktop() dereferences it without a check, so static
// initialisers must not call it.
std::unique_ptr<DesktopSession> session;

// Every test of this program runs in the session, with GTK connected to its display.
class DesktopEnvironment : public ::testing::Environment {
public:
    // The session comes first because its constructor sets the DISPLAY that gtk_init_check reads.
    void SetUp() override {
        session.reset(new DesktopSession);
        if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("GTK cannot open " + session->display());
        // A critical message is a call that GTK refused.
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL));
    }
    void TearDown() override { session.reset(); }
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

} // namespace

// C linkage gives the function the plain name LeakSanitizer looks for, although it stands in a
// namespace.
extern "C" const char* __lsan_default_suppressions() { return LEAK_SUPPRESSIONS; }

DesktopSession& desktop() { return *session; }

// When a step throws, this class's destructor does not run, but the members already made are
// destroyed, which ends the programs started so far.
DesktopSession::DesktopSession() {
    // -displayfd: the server takes a free display itself and says which once it accepts clients.
    m_xserver.reset(new ChildProcess("Xvfb", {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"},
                                     capturing(true)));
    m_display = ":" + m_xserver->readLine();
    m_displayEnv.reset(new ScopedEnv("DISPLAY", m_display));

    const std::string config = m_dir.file("bus.conf");
    writeFile(config, std::string(BUS_CONFIG_HEAD) + m_dir.path() + BUS_CONFIG_TAIL);
    // Without forking, the daemon stays the process that was launched, so the handle can signal it
    // and wait for it.
    m_bus.reset(new ChildProcess("dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"},
                                 capturing(true)));
    m_busEnv.reset(new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", m_bus->readLine()));

    // Started once the bus address is exported, as it finds the bus through it. Waiting for its
    // line keeps a test from sending a notice before it listens.
    m_recorder.reset(new ChildProcess(NOTIFICATION_RECORDER, {m_dir.file("notices.txt")}, capturing()));
    if (m_recorder->readLine() != "ready") throw std::runtime_error("the notification server did not start");

    writeFile(m_dir.file("lsan.supp"), LEAK_SUPPRESSIONS);
    m_leaksEnv.reset(new ScopedEnv("LSAN_OPTIONS", "suppressions=" + m_dir.file("lsan.supp")));
}

// Clients end before the servers they are connected to, and each reset waits for its program. The
// directory, declared first, is destroyed last, when none of them uses it.
DesktopSession::~DesktopSession() {
    m_tray.reset();
    m_recorder.reset();
    m_bus.reset();
    m_xserver.reset();
}

// Reads the whole record again on each call, so the result covers the session and not one test; a
// test has to skip what was there when it began.
std::vector<Notice> DesktopSession::notices() const {
    std::vector<Notice> out;
    std::istringstream in(readFile(m_dir.file("notices.txt")));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::string::size_type start = 0;
        // Empty fields are kept, so later ones stay in place: "notify", tab, "3", tab, tab, "Hi"
        // gives four fields, the third empty. A line without a tab gives one, so fields[0] exists.
        for (std::string::size_type tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        Notice notice;
        notice.call = fields[0];
        notice.id = fields.size() > 1 ? static_cast<unsigned>(Poco::NumberParser::parseUnsigned(fields[1])) : 0;
        if (notice.call == "notify" && fields.size() == 7) {
            notice.app = fields[2];
            notice.summary = fields[3];
            notice.body = fields[4];
            notice.icon = fields[5];
            notice.urgency = Poco::NumberParser::parse(fields[6]);
        }
        out.push_back(notice);
    }
    return out;
}

void DesktopSession::startTray() {
    m_tray.reset(new ChildProcess("trayer", {"--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "96",
                                             "--heighttype", "pixel", "--height", "28", "--SetDockType", "false",
                                             "--transparent", "false"}));
    if (!eventually([this] { return trayOwned(); })) throw std::runtime_error("the tray manager did not take the tray");
}

// The signal comes first because the reset alone would send SIGTERM and allow an orderly exit. The
// reset then waits, so the process is gone on return.
void DesktopSession::killTray() {
    if (m_tray) m_tray->signal(SIGKILL);
    m_tray.reset();
}

bool DesktopSession::trayOwned() const {
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    return XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, "_NET_SYSTEM_TRAY_S0", False)) != None;
}

void DesktopSession::screenshot(const std::string& path, int width, int height, int zoom) const {
    GdkWindow* root = gdk_get_default_root_window();
    // Without a width both sizes are replaced, even a given height; with one, the caller must pass
    // the height too.
    if (width <= 0) gdk_drawable_get_size(GDK_DRAWABLE(root), &width, &height);
    GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, GDK_DRAWABLE(root), gdk_drawable_get_colormap(GDK_DRAWABLE(root)), 0,
                                                   0, 0, 0, width, height);
    if (!shot) throw std::runtime_error("cannot read the screen");
    if (zoom > 1) {
        GdkPixbuf* large = gdk_pixbuf_scale_simple(shot, width * zoom, height * zoom, GDK_INTERP_NEAREST);
        g_object_unref(shot);
        shot = large;
    }
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
    g_object_unref(shot);
    if (!saved) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot save " + path + ": " + message);
    }
}

bool eventually(const std::function<bool()>& condition, long milliseconds) {
    Poco::Timestamp start;
    for (;;) {
        while (gtk_events_pending()) gtk_main_iteration();
        if (condition()) return true;
        // The condition is tested before the time, so it is checked at least once even with a
        // limit of 0. Poco counts in microseconds, hence the factor.
        if (start.elapsed() > milliseconds * 1000) return false;
        Poco::Thread::sleep(10);
    }
}

// The exception readLine throws at the end of the output is what ends the loop. Reading everything
// before waiting keeps a full pipe from blocking the command. A last line without a newline gains
// one.
std::string commandOutput(const std::string& command, const std::vector<std::string>& args) {
    ChildProcess child(command, args, capturing());
    std::string text;
    try {
        for (;;) text += child.readLine() + "\n";
    } catch (std::runtime_error&) {
    }
    return child.waitFor(20000) == 0 ? text : "";
}

} // namespace TestSupport
