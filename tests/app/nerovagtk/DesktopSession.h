#pragma once

#include "ChildProcess.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

// One call that reached the notification server.
struct Notice {
    std::string call; // "notify" or "close"
    unsigned id = 0;
    std::string app;
    std::string summary;
    std::string body;
    std::string icon;
    int urgency = -1;
};

// A desktop of the test's own: an X server on a free display, a session bus with a
// notification server that records what it is sent, and, when asked, a tray manager. This
// process's DISPLAY and DBUS_SESSION_BUS_ADDRESS name them, so what it starts uses them too.
class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& display() const { return m_display; }
    const TempDir& dir() const { return m_dir; }
    std::vector<Notice> notices() const;

    // Starts the tray manager and waits until it owns the tray of screen 0.
    void startTray();
    // Ends it as a crash would: its windows go with its connection.
    void killTray();
    bool trayOwned() const;

    // The screen as it is now, as PNG; with a width, only that part of it from the top left
    // corner, enlarged so that a person can see the pixels.
    void screenshot(const std::string& path, int width = 0, int height = 0, int zoom = 1) const;

private:
    TempDir m_dir;
    std::string m_display;
    std::unique_ptr<ChildProcess> m_xserver;
    std::unique_ptr<ChildProcess> m_bus;
    std::unique_ptr<ChildProcess> m_recorder;
    std::unique_ptr<ChildProcess> m_tray;
    std::unique_ptr<ScopedEnv> m_displayEnv;
    std::unique_ptr<ScopedEnv> m_busEnv;
    std::unique_ptr<ScopedEnv> m_leaksEnv;
};

// The session of this test program, made before its first test.
DesktopSession& desktop();

// Runs GTK's pending events and checks again, every 10 ms, until the condition holds or the
// time is up; true when it held.
bool eventually(const std::function<bool()>& condition, long milliseconds = 30000);

// What a command prints on standard output; "" when it fails.
std::string commandOutput(const std::string& command, const std::vector<std::string>& args);

} // namespace TestSupport
