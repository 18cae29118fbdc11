// The installed launcher as a person meets it: under the session's X server with a real tray
// manager, notification server and core.
#include "DesktopSession.h"

#include "support/FakeCommand.h"
#include "support/HttpClient.h"
#include "support/RawDB.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

#include <Poco/File.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NumberParser.h>
#include <Poco/StringTokenizer.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <unistd.h>

using TestSupport::ChildProcess;
using TestSupport::desktop;
using TestSupport::eventually;

namespace {

const char* const IMAGES[] = {"nerova.ico", "nerova-idle.ico", "nerova-offline.ico", "nerova-attention.ico", "notify.svg"};

// A number stays at -1 when xwininfo does not print its line, so a window that has vanished reads
// as not viewable and on the root.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    bool onRoot = true;
};

std::string xdotool(const std::vector<std::string>& args) { return TestSupport::commandOutput("xdotool", args); }

// The windows whose name matches.
std::vector<std::string> windows(const std::string& pattern, bool onlyVisible = false) {
    // The pattern is a regular expression. Callers anchor it with ^ and $, or "Nerova" would also
    // match longer titles that contain it.
    std::vector<std::string> args = {"search"};
    if (onlyVisible) args.push_back("--onlyvisible");
    args.insert(args.end(), {"--name", pattern});
    Poco::StringTokenizer ids(xdotool(args), "\n", Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
    return std::vector<std::string>(ids.begin(), ids.end());
}

// The first of them; "" when there is none.
std::string window(const std::string& pattern, bool onlyVisible = false) {
    const std::vector<std::string> ids = windows(pattern, onlyVisible);
    return ids.empty() ? "" : ids[0];
}

// Reads the number that follows the label on the same line: for "Width: 24" and the label "Width:"
// the rest up to the line end is " 24", which is trimmed and parsed as 24. A label that is not
// there gives -1, but text that is no number throws.
int field(const std::string& text, const std::string& label) {
    const std::string::size_type at = text.find(label);
    if (at == std::string::npos) return -1;
    return Poco::NumberParser::parse(Poco::StringTokenizer(text.substr(at + label.size()), "\n", Poco::StringTokenizer::TOK_TRIM)[0]);
}

Geometry geometry(const std::string& id) {
    Geometry g;
    const std::string info = TestSupport::commandOutput("xwininfo", {"-id", id});
    // A second call, because the parent window is listed with -children and not in the plain
    // output.
    const std::string tree = TestSupport::commandOutput("xwininfo", {"-children", "-id", id});
    g.x = field(info, "Absolute upper-left X:");
    g.y = field(info, "Absolute upper-left Y:");
    g.width = field(info, "Width:");
    g.height = field(info, "Height:");
    g.viewable = info.find("Map State: IsViewable") != std::string::npos;
    const std::string::size_type parent = tree.find("Parent window id:");
    // The root marker counts only when it stands on the parent's own line, before the next line
    // break. If it is not found, npos is the larger position and the window counts as embedded.
    g.onRoot = parent == std::string::npos || tree.find("(the root window)", parent) < tree.find('\n', parent);
    return g;
}

// The tray menu is up. Its window, like the icon's tooltip, bears the program's name; only the
// menu is taller than the tray.
bool menuShown() {
    for (const std::string& id : windows("^nerovagtk$", true))
        if (geometry(id).height > 40) return true;
    return false;
}

// A connection that succeeds is closed again at once. The tests use this after the program has
// ended, to check that the core no longer listens.
bool accepts(int port) {
    try {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
        return true;
    } catch (Poco::Exception&) {
        return false;
    }
}

class TrayProgramTest : public ::testing::Test {
protected:
    // An install folder of the launcher's own for each test: the program and its images, with
    // the profile the runner finds there, var/profile.
    void SetUp() override {
        for (const std::string& name : std::vector<std::string>(std::begin(IMAGES), std::end(IMAGES)))
            ASSERT_EQ(0, ::symlink((std::string(NEROVAGTK_DIR) + "/" + name).c_str(), m_install.file(name).c_str()));
        ASSERT_EQ(0, ::symlink(NEROVAGTK_PROGRAM, m_install.file("nerovagtk").c_str()));
        m_profile = m_install.file("var/profile");
        Poco::File(m_profile).createDirectories();
        // Port 0 lets the system pick a free one, so the tests have to learn it through webPort.
        // The stream is a temporary, so the file is written and closed before a launcher can read
        // it.
        std::ofstream(m_profile + "/profile.properties") << "HttpPort=0\nPluginFolders=" << PLUGINS_DIR << "\n";
    }

    // An empty command means the installed launcher; another command gets the arguments as they
    // are. HOME points into the test's folder to keep the user's own files out of it. Set
    // m_captureErrors before calling this, since it is read here.
    void start(const std::vector<std::string>& args = {}, const std::string& command = "") {
        ChildProcess::Options options;
        options.directory = m_install.path();
        options.env["HOME"] = m_install.path();
        options.captureErrors = m_captureErrors;
        m_launcher.reset(new ChildProcess(command.empty() ? m_install.file("nerovagtk") : command, args, options));
    }

    // One entry for each run of the fake xdg-open, as argument count, colon and first argument, so
    // "1:" shows that it got the address and nothing else.
    std::vector<std::string> opened() {
        Poco::StringTokenizer lines(m_xdgOpen.recorded(), "\n", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
        return std::vector<std::string>(lines.begin(), lines.end());
    }

    // The launcher opens the web interface once the core is ready, which tells its port.
    int webPort() {
        EXPECT_TRUE(eventually([&] { return !opened().empty(); }));
        // The expectation above does not end the function on a time-out, so the list may still be
        // empty here.
        const std::string first = opened().empty() ? "" : opened()[0];
        const std::string prefix = "1:http://127.0.0.1:";
        if (first.compare(0, prefix.size(), prefix) != 0) return 0;
        m_url = first.substr(2);
        return Poco::NumberParser::parse(first.substr(prefix.size(), first.size() - prefix.size() - 1));
    }

    std::string trayIcon() {
        std::string id;
        // Searches hidden windows too, since the icon may not be mapped before a tray takes it.
        // After a time-out the id is "", which callers check.
        eventually([&] { return !(id = window("^Nerova$")).empty(); });
        return id;
    }

    // The core asks for an owner password in an alert box, which is modal: until it is closed,
    // the tray icon takes no click.
    void closeThePasswordAlert() {
        std::string alert;
        ASSERT_TRUE(eventually([&] { return !(alert = window("^Alert$", true)).empty(); }));
        // The key is sent without naming a window and goes to whichever has the keyboard, so the
        // pointer is moved over the box first.
        xdotool({"mousemove", "--window", alert, "20", "20", "key", "Escape"});
        ASSERT_TRUE(eventually([&] { return window("^Alert$", true).empty(); }));
    }

    // The launcher reads its X events in the order they came: once it has answered a click on
    // the icon, it has seen the icon docked, which it cannot learn after the tray has gone.
    void waitUntilTheLauncherSeesItDocked(const std::string& icon) {
        ASSERT_TRUE(eventually([&] { return geometry(icon).viewable; })) << "the tray shows the icon";
        xdotool({"mousemove", "--window", icon, "4", "4", "click", "3"});
        ASSERT_TRUE(eventually(menuShown)) << "the menu pops up";
        xdotool({"key", "Escape"});
        // Waits for the menu to go, so that the next step does not meet a menu that is still open.
        ASSERT_TRUE(eventually([] { return !menuShown(); }));
    }

    // Compares the whole body, so the address in the ready message has to match to the last
    // character.
    bool noticeWith(const std::string& body) {
        for (const TestSupport::Notice& n : desktop().notices())
            if (n.call == "notify" && n.summary == "Nerova Message" && n.body == body) return true;
        return false;
    }

    TestSupport::TempDir m_install;
    // The script appends its argument count and first argument to the record and opens nothing.
    TestSupport::FakeCommand m_xdgOpen{"xdg-open", "printf '%s:%s\\n' \"$#\" \"$1\" >> \"$record\"\n"};
    std::string m_profile;
    std::string m_url;
    bool m_captureErrors = false;
    // Declared last and so destroyed first, before the install folder and the fake command that
    // the process uses.
    std::unique_ptr<ChildProcess> m_launcher;
};

} // namespace

TEST_F(TrayProgramTest, DocksRunsTheCoreShowsItsMessagesAndShutsDownFromTheMenu) {
    // Started before the launcher, so the icon finds a tray at once; the next test covers the
    // other order.
    desktop().startTray();
    start();
    const int port = webPort();
    ASSERT_NE(0, port) << "opened: " << m_xdgOpen.recorded();
    EXPECT_NE(std::string::npos, TestSupport::get(port, "/app/fenwyk/getshares").body.find("Bad Role"))
        << "the share plug-in answers";

    const std::string icon = trayIcon();
    ASSERT_FALSE(icon.empty());
    // Embedding shows as a parent other than the root window. The position is of use only after
    // that, because docking moves the icon.
    ASSERT_TRUE(eventually([&] { return !geometry(icon).onRoot && geometry(icon).viewable; })) << "the tray embeds the icon";
    EXPECT_TRUE(eventually([&] { return noticeWith("Nerova is ready at " + m_url); }));

    closeThePasswordAlert();

    const Geometry g = geometry(icon);
    // The centre in screen coordinates: an icon at x 100 that is 24 wide is clicked at 112.
    const std::string x = std::to_string(g.x + g.width / 2), y = std::to_string(g.y + g.height / 2);
    desktop().screenshot(ARTEFACT_DIR "/tray-under-xvfb.png");
    desktop().screenshot(ARTEFACT_DIR "/tray-under-xvfb-zoomed.png", 96, 28, 6);

    // Two clicks 80 ms apart, close enough to count as a double click. The list then holds two
    // addresses, the one opened at start and this one.
    xdotool({"mousemove", x, y, "click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(eventually([&] { return opened().size() == 2; })) << "a double click opens the browser";
    EXPECT_EQ("1:" + m_url, opened().back());

    xdotool({"mousemove", x, y, "click", "3"});
    ASSERT_TRUE(eventually(menuShown)) << "the menu pops up";
    // The last item is "Shutdown".
    xdotool({"key", "Up", "Return"});
    // Exit statuses stop at 255, so this sum expects an end by the signal itself and not a return
    // from main: 256 + 15 = 271 on Linux.
    EXPECT_EQ(256 + SIGTERM, m_launcher->waitFor(60000));
    EXPECT_FALSE(accepts(port));
}

TEST_F(TrayProgramTest, ATrayThatComesLaterGetsTheIconAndOneThatGoesAwayEndsTheProgramCleanly) {
    start();
    const int port = webPort();
    ASSERT_NE(0, port);
    const std::string icon = trayIcon();
    ASSERT_FALSE(icon.empty());
    EXPECT_TRUE(geometry(icon).onRoot) << "no tray yet";
    // Closed before the tray comes, since the check for docking below clicks on the icon.
    closeThePasswordAlert();

    desktop().startTray();
    ASSERT_TRUE(eventually([&] { return !geometry(icon).onRoot; })) << "docked when the tray appeared";
    waitUntilTheLauncherSeesItDocked(icon);
    desktop().killTray();
    // Unlike Shutdown and SIGTERM, losing the tray is expected to end in a normal return with
    // status 0.
    EXPECT_EQ(0, m_launcher->waitFor(60000)) << "the core is stopped and main returns";
    EXPECT_FALSE(accepts(port));
    // Opened after the process has ended, so the check sees the database as the core left it.
    // SQLite answers "ok" when it finds no damage.
    TestSupport::RawDB db(m_profile + "/plugindata/fenwyk/fenwyk.db");
    EXPECT_EQ("ok", db.scalar("PRAGMA integrity_check;"));
}

TEST_F(TrayProgramTest, SIGTERMFromTheSessionStopsTheCoreAndEndsTheProgram) {
    desktop().startTray();
    start();
    const int port = webPort();
    ASSERT_NE(0, port);
    // Sent once webPort has returned, so the signal meets a core that is already serving.
    m_launcher->signal(SIGTERM);
    EXPECT_EQ(256 + SIGTERM, m_launcher->waitFor(60000));
    EXPECT_FALSE(accepts(port));
    TestSupport::RawDB db(m_profile + "/plugindata/fenwyk/fenwyk.db");
    EXPECT_EQ("ok", db.scalar("PRAGMA integrity_check;"));
}

TEST_F(TrayProgramTest, ACoreThatCannotStartIsReportedInAnAlertBoxAndTheProgramFails) {
    // Another program, or another instance on the same profile, holds the port.
    Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0));
    // The socket stays open until the test ends, so the port remains taken for the whole life of
    // the launcher.
    const std::string port = std::to_string(taken.address().port());
    // Replaces the file from SetUp, whose port 0 could not collide with anything.
    std::ofstream(m_profile + "/profile.properties") << "HttpPort=" << port << "\nPluginFolders=" << PLUGINS_DIR << "\n";
    desktop().startTray();
    m_captureErrors = true;
    start();

    std::string alert;
    ASSERT_TRUE(eventually([&] { return !(alert = window("^Alert$", true)).empty(); })) << "the failure is shown";
    EXPECT_TRUE(window("^Nerova$").empty()) << "the tray icon is gone";
    EXPECT_TRUE(m_launcher->running()) << "the box holds the program until it is closed";
    // Read while the box is still open: a "Stopped" found now must have been written before the
    // user answers.
    const std::string log = TestSupport::readFile(m_profile + "/nerova.log");
    EXPECT_NE(std::string::npos, log.find("Start failed: Cannot listen on 127.0.0.1")) << log;
    EXPECT_NE(std::string::npos, log.find("Stopped")) << "the core was stopped before the box came: " << log;

    xdotool({"mousemove", "--window", alert, "20", "20", "key", "Escape"});
    // The box is closed by Escape and the program then reports the failed start with status 1.
    EXPECT_EQ(1, m_launcher->waitFor(60000));
    const std::string errors = m_launcher->errors();
    EXPECT_NE(std::string::npos, errors.find("Nerova cannot start: Cannot listen on 127.0.0.1")) << errors;
    EXPECT_NE(std::string::npos, errors.find(port)) << errors;
    EXPECT_TRUE(opened().empty()) << "no browser for a server that is not there";
    TestSupport::RawDB db(m_profile + "/plugindata/fenwyk/fenwyk.db");
    EXPECT_EQ("ok", db.scalar("PRAGMA integrity_check;")) << "the plug-ins were shut down";
}

TEST_F(TrayProgramTest, WithoutADisplayItSaysSoAndNeverStartsTheCore) {
    m_captureErrors = true;
    // Runs env as the command, which removes DISPLAY and then starts the launcher named in its
    // arguments, so the test process keeps its own display.
    start({"-u", "DISPLAY", m_install.file("nerovagtk")}, "/usr/bin/env");
    const std::string errors = m_launcher->errors();
    EXPECT_EQ(1, m_launcher->waitFor(60000));
    EXPECT_NE(std::string::npos, errors.find("no display")) << errors;
    EXPECT_NE(std::string::npos, errors.find("needs a desktop session")) << errors;
    // The folder where the other tests find the plug-in's database serves as the sign that a core
    // has run.
    EXPECT_FALSE(Poco::File(m_profile + "/plugindata").exists()) << "the runner was not started";
    EXPECT_TRUE(opened().empty());
}
