#pragma once

#include "morvath/Api.h"
#include "morvath/message/VariantRow.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/RunnableAdapter.h>
#include <Poco/Thread.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>

namespace Nerova {

namespace System {
class CredentialChecker;
class SyncProxyService;
class TimerService;
class UserManager;
class WebServer;
} // namespace System

namespace Misc {

// Runs the server in the host's process: the owner's profile, the core's services, the
// plug-ins and the HTTP listener. Built before main by the tray launcher, so the constructor
// does nothing; start() works on a thread of its own and sets m_startedEvent when it is done,
// whether or not the server came up (m_ready tells which); once up, a notification tells where.
// SIGTERM and SIGINT ask for shutdown while it runs. The loggers write to the console or, for a
// desktop host, to LOG_FILE in the profile, from the start until stop().
class MORVATH_API AppRunner {
public:
    // Fields of the settings row given to init.
    static const char* const PROFILE_ROOT;   // the profile folder, "./var/profile" by default
    static const char* const PLUGIN_FOLDERS; // plug-in folders for this run, in place of the profile's
    static const char* const LOG_FILE;       // "nerova.log"

    AppRunner();
    // Stops the server when stop() was not called.
    ~AppRunner();

    AppRunner(const AppRunner&) = delete;
    AppRunner& operator=(const AppRunner&) = delete;

    // consoleLog sends the loggers to the console (a program without a desktop), else to LOG_FILE.
    void init(bool consoleLog, const Data::VariantRow& settings);
    void start();
    // Stops the listener, the plug-ins (in reverse order) and the core's services; then the
    // signals are the host's again.
    void stop();
    // Stops and starts this program anew with the same arguments.
    void restart();
    // Why the start failed, in words for the user; "" while it has not failed.
    std::string startFailure();

    bool showUIOnLaunch();
    void showUIOnLaunch(bool show);
    bool showNotifications();
    void showNotifications(bool show);

    bool shutdownRequested();
    bool restartRequested();
    void requestShutdown();
    void requestRestart();

    // Switched on, the listener takes the "NetworkInterface" address instead of loopback.
    bool isNetworkEnabled();
    void enableNetwork(bool enable);
    // No profile logged in, or not started.
    bool isIdle();
    // The listener is up.
    bool isNetworkOnline();
    // Alerts are waiting.
    bool needsUserAttention();

    // Title, text and a link; true when an item was taken off the queue.
    bool getNextNotificationItem(std::string& title, std::string& text, std::string& link);
    bool getNextAlertItem(std::string& title, std::string& text, std::string& link);
    void addNotificationItem(const std::string& title, const std::string& text, const std::string& link);
    void addAlertItem(const std::string& title, const std::string& text, const std::string& link);

    Poco::Event m_startedEvent;
    std::atomic<bool> m_ready;
    std::atomic<bool> m_restartPending;
    // Where the web interface is, set before m_startedEvent.
    std::string m_webURL;

private:
    struct Item {
        std::string title;
        std::string text;
        std::string link;
    };

    void run();
    void startLogging(const std::string& profileRoot);
    void stopLogging();
    void failStart(const std::string& why);
    // Starts the listener; on failure, says why in error.
    bool listen(std::string& error);
    void tearDown();
    std::string setting(const std::string& field) const;
    // Takes the oldest item of the queue; the caller holds m_queueMutex.
    static bool popItem(std::deque<Item>& queue, std::string& title, std::string& text, std::string& link);

    Poco::FastMutex m_mutex;
    Poco::RunnableAdapter<AppRunner> m_run;
    Poco::Thread m_thread;
    Data::VariantRow m_settings;
    bool m_consoleLog = false;
    bool m_started = false;
    bool m_stopped = false;
    std::atomic<bool> m_failed;
    std::string m_failure;
    // The loggers' channel for this run, and the one they had before.
    Poco::AutoPtr<Poco::Channel> m_logChannel;
    Poco::AutoPtr<Poco::Channel> m_previousChannel;
    std::atomic<bool> m_shutdownRequested;
    std::atomic<bool> m_restartRequested;
    std::unique_ptr<System::CredentialChecker> m_credentials;
    std::unique_ptr<System::SyncProxyService> m_sync;
    std::unique_ptr<System::TimerService> m_timers;
    std::unique_ptr<System::UserManager> m_users;
    std::unique_ptr<System::WebServer> m_web;
    Poco::FastMutex m_queueMutex;
    std::deque<Item> m_notifications;
    std::deque<Item> m_alerts;
};

} // namespace Misc
} // namespace Nerova
