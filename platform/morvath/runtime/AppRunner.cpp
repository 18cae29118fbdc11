/*
 * Runs the server from start to stop on a thread of its own. start() prepares what the whole
 * process shares, then launches run(), which sets up logging, registers the core's services, loads
 * the plug-ins and opens the web listener last. Whether that works or fails, m_startedEvent is
 * set, and a failure also shows in shutdownRequested(). stop() joins the thread before it takes
 * everything down in an order of its own. m_mutex guards the owned parts and the log channels,
 * m_queueMutex the queued notifications and alerts.
 */
#include "morvath/runtime/AppRunner.h"

#include "morvath/data/ShortURLManager.h"
#include "morvath/http/CredentialChecker.h"
#include "morvath/http/SyncProxyService.h"
#include "morvath/http/UserManager.h"
#include "morvath/http/WebServer.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/runtime/PluginManager.h"
#include "morvath/runtime/TimerService.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/ServerSettings.h"

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Path.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Process.h>
#include <Poco/StringTokenizer.h>
#include <Poco/ThreadPool.h>
#include <Poco/UUIDGenerator.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>
#include <unistd.h>

namespace Nerova {
namespace Misc {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("AppRunner"); }

// Shared by all runners of the process. The handler does no more than set this flag, since little
// else is allowed inside a signal handler; shutdownRequested() polls it.
std::atomic<int> g_signalled{0};

void onTerminationSignal(int) { g_signalled = 1; }

// Signal handlers belong to the process, not to a runner, so the runners using them are counted:
// the first saves the old handlers and the last puts them back.
struct SignalState {
    std::mutex mutex;
    int users = 0;
    struct sigaction oldTerm {};
    struct sigaction oldInt {};
};

SignalState& signalState() {
    static SignalState state;
    return state;
}

void catchSignals() {
    SignalState& s = signalState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // With two runners the count goes 0 to 1, which installs the handlers, then 1 to 2, which
    // returns here. Installing twice would save our own handler as the old one, and the host's
    // would be lost.
    if (s.users++ > 0) return;
    // A signal left over from an earlier run must not make the new one look as if it had been
    // asked to shut down.
    g_signalled = 0;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &s.oldTerm);
    sigaction(SIGINT, &action, &s.oldInt);
}

void releaseSignals() {
    SignalState& s = signalState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A call without a matching catchSignals() changes nothing, so the count cannot drop below
    // zero.
    if (s.users == 0 || --s.users > 0) return;
    sigaction(SIGTERM, &s.oldTerm, nullptr);
    sigaction(SIGINT, &s.oldInt, nullptr);
}

// glibc keeps what a thread frees in that thread's arena, up to eight arenas a processor, and
// after a big block is freed it serves blocks up to that size from the arenas too: after a few
// big answers on many threads the server held a gigabyte it no longer used. One arena a
// processor, and every block of a megabyte or more mapped on its own, so that it goes back to
// the system as it is freed. Fewer arenas than processors make the request threads queue on
// their locks: with four, a tenth of the server's time at 100 clients went to those waits, and
// an operation's lock was held across them. What the environment sets for glibc wins.
void boundAllocator() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Two processors still get 4 arenas and sixteen get 16. The floor also covers
        // hardware_concurrency() returning 0, which it does when the number is unknown.
        if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(4u, std::thread::hardware_concurrency())));
        if (!std::getenv("MALLOC_MMAP_THRESHOLD_")) ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    });
}

// Runners still running at exit are stopped before the core's singletons go: a runner built
// before main is destroyed after them.
struct Running {
    std::mutex mutex;
    std::set<AppRunner*> runners;
};

Running& running() {
    static Running r;
    return r;
}

void stopRunnersAtExit() {
    std::set<AppRunner*> runners;
    {
        // Copied under the lock and stopped outside it: stop() takes the same mutex to erase its
        // runner, so holding it here would deadlock, and the erasing would upset the loop.
        std::lock_guard<std::mutex> lock(running().mutex);
        runners = running().runners;
    }
    for (AppRunner* runner : runners) runner->stop();
}

// Exit handlers and the destructors of static objects run in reverse order of their registration.
// Touching each singleton first and registering stopRunnersAtExit last therefore makes the runners
// stop while the singletons still exist. A singleton that stop() comes to need belongs in this
// list, above the atexit call.
void holdSingletons() {
    static std::once_flag once;
    std::call_once(once, [] {
        Poco::Logger::root();
        Nerova::Dispatcher();
        Nerova::DeferredDispatcher();
        Nerova::PluginManager();
        Nerova::ShortURLManager();
        Poco::ThreadPool::defaultPool();
        Poco::UUIDGenerator::defaultGenerator();
        API::ProfileManager::getProfileRootDir();
        running();
        std::atexit(stopRunnersAtExit);
    });
}

// Every connection, download and zip walk holds files open; the usual soft limit of 1,024 is
// soon reached under load, and the hard limit is there to be taken.
void raiseOpenFileLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) logger().warning("Cannot raise the open-file limit");
}

// Every logger that writes to one channel writes to the other from now on; a logger given a
// channel of its own keeps it.
void moveLoggers(const Poco::AutoPtr<Poco::Channel>& from, const Poco::AutoPtr<Poco::Channel>& to) {
    std::vector<std::string> names;
    // The root logger is among the names, so loggers created later, which inherit their parent's
    // channel, get the new one as well.
    Poco::Logger::names(names);
    for (const std::string& name : names) {
        Poco::Logger& each = Poco::Logger::get(name);
        if (each.getChannel() == from) each.setChannel(to);
    }
}

// Turns a listen address into a host that a browser can open. A wildcard is no destination, so it
// becomes the loopback address of its family; other IPv6 addresses get the brackets a URL needs,
// and text that is not an IP address is returned unchanged.
std::string urlHost(const std::string& address) {
    Poco::Net::IPAddress ip;
    if (!Poco::Net::IPAddress::tryParse(address, ip)) return address;
    if (ip.isWildcard()) return ip.family() == Poco::Net::IPAddress::IPv6 ? "[::1]" : "127.0.0.1";
    return ip.family() == Poco::Net::IPAddress::IPv6 ? "[" + ip.toString() + "]" : ip.toString();
}

} // namespace

const char* const AppRunner::PROFILE_ROOT = "ProfileRoot";
const char* const AppRunner::PLUGIN_FOLDERS = "PluginFolders";
const char* const AppRunner::LOG_FILE = "nerova.log";

AppRunner::AppRunner()
    : m_startedEvent(Poco::Event::EVENT_MANUALRESET),
      m_ready(false),
      m_restartPending(false),
      m_run(*this, &AppRunner::run),
      m_thread("AppRunner"),
      m_failed(false),
      m_shutdownRequested(false),
      m_restartRequested(false) {}

AppRunner::~AppRunner() { stop(); }

// Must come before start(): the runner's thread reads m_settings through setting() without taking
// the lock.
void AppRunner::init(bool consoleLog, const Data::VariantRow& settings) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_consoleLog = consoleLog;
    m_settings = settings;
}

std::string AppRunner::setting(const std::string& field) const { return m_settings.get(field).getString(); }

void AppRunner::start() {
    boundAllocator();
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        // A runner starts once: stop() does not clear m_started, so a later start() does nothing
        // either.
        if (m_started) return;
        m_started = true;
    }
    holdSingletons();
    raiseOpenFileLimit();
    {
        std::lock_guard<std::mutex> lock(running().mutex);
        running().runners.insert(this);
    }
    catchSignals();
    try {
        m_thread.start(m_run);
    } catch (Poco::Exception& e) {
        // run() will not happen, so the event it would set is set here; otherwise whoever waits
        // for the start would hang.
        failStart(e.displayText());
        m_startedEvent.set();
    }
}

void AppRunner::startLogging(const std::string& profileRoot) {
    Poco::AutoPtr<Poco::Channel> target;
    if (m_consoleLog) {
        target = new Poco::ConsoleChannel;
    } else {
        // A desktop host has no console: why the server failed must still be found afterwards.
        Poco::File(profileRoot).createDirectories();
        const std::string path = Poco::Path(Poco::Path::forDirectory(profileRoot), LOG_FILE).toString();
        Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel(path));
        // The current file and two numbered archives of a megabyte each bound the log to about
        // three megabytes.
        file->setProperty("rotation", "1 M");
        file->setProperty("archive", "number");
        file->setProperty("purgeCount", "2");
        target = file;
    }
    Poco::AutoPtr<Poco::PatternFormatter> pattern(new Poco::PatternFormatter("%Y-%m-%d %H:%M:%S [%p] %s: %t"));
    Poco::AutoPtr<Poco::Channel> channel(new Poco::FormattingChannel(pattern, target));
    // A log that cannot be written fails the start here, not a log call later.
    channel->open();
    // Remembered so that stopLogging() can give the loggers back what the host had set.
    const Poco::AutoPtr<Poco::Channel> previous = Poco::Logger::root().getChannel();
    moveLoggers(previous, channel);
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_logChannel = channel;
    m_previousChannel = previous;
}

void AppRunner::stopLogging() {
    Poco::AutoPtr<Poco::Channel> channel;
    Poco::AutoPtr<Poco::Channel> previous;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        // Swapping leaves the members empty, so a second call, or one after a start that failed
        // before logging was set up, returns below.
        channel.swap(m_logChannel);
        previous.swap(m_previousChannel);
    }
    if (!channel) return;
    // The loggers move away before the channel closes, so that they are not left writing to a
    // closed one.
    moveLoggers(channel, previous);
    channel->close();
}

void AppRunner::failStart(const std::string& why) {
    logger().error("Start failed: " + why);
    {
        // The reason is stored before m_failed is raised, so a caller that sees the failure
        // through shutdownRequested() finds the text in startFailure().
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_failure = why;
    }
    m_failed = true;
}

std::string AppRunner::startFailure() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_failure;
}

void AppRunner::run() {
    try {
        std::string root = setting(PROFILE_ROOT);
        if (root.empty()) root = "var/profile";
        // Made absolute once, so that a later change of the working directory cannot move the
        // profile.
        root = Poco::Path(root).makeAbsolute().toString();
        startLogging(root);
        API::ProfileManager::setProfileRootDir(root);
        API::ProfileManager::setProfileLoggedIn(true);
        logger().information("Profile " + API::ProfileManager::getProfileRootDir());
        // A missing password does not stop the start: it is logged and queued as an alert for the
        // host to show.
        if (!System::CredentialChecker::hasOwnerPassword()) {
            const std::string text = "No owner password is set, so owner logins fail: set one with \"morvathd set-password\".";
            logger().warning(text);
            addAlertItem("Nerova", text, "");
        }

        {
            Poco::FastMutex::ScopedLock lock(m_mutex);
            m_credentials.reset(new System::CredentialChecker);
            m_sync.reset(new System::SyncProxyService);
            m_timers.reset(new System::TimerService);
            m_users.reset(new System::UserManager);
        }
        System::MessageDispatcher* dispatcher = Nerova::Dispatcher();
        // The first service that fails keeps the ones after it from starting. The throw leads to
        // tearDown(), which calls stop() on all three, so each must accept stop() without a
        // successful start.
        if (!m_sync->start(dispatcher) || !m_timers->start(dispatcher) || !m_users->start(dispatcher))
            throw Poco::IllegalStateException("the core's services cannot register");

        std::vector<std::string> folders;
        // The setting wins over the server settings even when it is empty, which then means no
        // folders at all. Blanks and empty parts are dropped: "a; ;b" gives "a" and "b".
        if (m_settings.hasField(PLUGIN_FOLDERS)) {
            Poco::StringTokenizer items(setting(PLUGIN_FOLDERS), ";", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
            folders.assign(items.begin(), items.end());
        } else {
            folders = System::ServerSettings::pluginFolders();
        }
        const int loaded = Nerova::PluginManager()->loadAll(folders, dispatcher);
        logger().information(Poco::NumberFormatter::format(loaded) + " plug-in(s) loaded");

        System::WebRequestHandler::Context context;
        context.dispatcher = dispatcher;
        context.sync = m_sync.get();
        context.credentials = m_credentials.get();
        context.isRoutable = [](const std::string& name) { return Nerova::PluginManager()->isPluginNameLoaded(name); };
        {
            Poco::FastMutex::ScopedLock lock(m_mutex);
            m_web.reset(new System::WebServer(context));
        }
        std::string error;
        // The port opens after the plug-ins are loaded, so that the first request already finds
        // them.
        if (!listen(error)) throw std::runtime_error(error);
        // Tells a desktop user where to go, also when the browser is not opened at start.
        addNotificationItem("Nerova", "Nerova is ready at " + m_webURL, m_webURL);
        m_ready = true;
    } catch (Poco::Exception& e) {
        failStart(e.displayText());
        // Takes down whatever part of the start was reached. The later stop() calls tearDown()
        // again and finds the pointers empty.
        tearDown();
    } catch (std::exception& e) {
        failStart(e.what());
        tearDown();
    } catch (...) {
        failStart("an unknown error");
        tearDown();
    }
    // Reached on success and after each catch above, so a waiter is released in both cases and has
    // to check which one it was.
    m_startedEvent.set();
}

// Takes no lock, because enableNetwork() calls it while holding m_mutex, which is not recursive.
// On failure it fills error and leaves m_webURL as it was.
bool AppRunner::listen(std::string& error) {
    const std::string address = System::ServerSettings::listenAddress();
    try {
        m_web->start(address, System::ServerSettings::httpPort(), System::ServerSettings::maxConnections());
    } catch (Poco::Exception& e) {
        error = "Cannot listen on " + address + ": " + e.displayText();
        logger().error(error);
        return false;
    }
    m_webURL = "http://" + urlHost(address) + ":" + Poco::NumberFormatter::format(m_web->port()) + "/";
    return true;
}

// Moves the parts out under the lock and stops them outside it, so that a slow stop does not block
// other callers of m_mutex and a second call has nothing left to stop.
void AppRunner::tearDown() {
    std::unique_ptr<System::WebServer> web;
    std::unique_ptr<System::UserManager> users;
    std::unique_ptr<System::TimerService> timers;
    std::unique_ptr<System::SyncProxyService> sync;
    std::unique_ptr<System::CredentialChecker> credentials;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        web = std::move(m_web);
        users = std::move(m_users);
        timers = std::move(m_timers);
        sync = std::move(m_sync);
        credentials = std::move(m_credentials);
    }
    // The listener first, so that no request reaches a plug-in on its way out.
    if (web) web->stop();
    // The plug-ins go while the core's services still run, so one that sends them a message during
    // its shutdown can still reach them.
    Nerova::PluginManager()->unloadAll();
    if (users) users->stop();
    if (timers) timers->stop();
    if (sync) sync->stop();
}

void AppRunner::stop() {
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        // Of several callers one does the work; the others return at once, without waiting for it
        // to finish.
        if (!m_started || m_stopped) return;
        m_stopped = true;
    }
    // Joined without holding m_mutex, which run() needs to finish. After the join nothing more is
    // created by the start, so tearDown() sees all of it.
    m_thread.join();
    m_ready = false;
    tearDown();
    API::ProfileManager::setProfileLoggedIn(false);
    releaseSignals();
    {
        std::lock_guard<std::mutex> lock(running().mutex);
        running().runners.erase(this);
    }
    logger().information("Stopped");
    // Comes last, so that the line above still reaches this runner's log.
    stopLogging();
}

// Starts the same program again with the same arguments. The kernel separates the arguments in
// cmdline with zero bytes, so "prog", "-x" are read as two items; the first is dropped below
// because launch() takes the program separately.
void AppRunner::restart() {
    std::vector<std::string> args;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(cmdline, arg, '\0')) args.push_back(arg);
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // The old server stops before the new process is launched, so that the two do not compete for
    // the port. It therefore stays down if the launch fails.
    stop();
    if (length <= 0 || args.empty()) {
        logger().error("Cannot restart: the program's own path is unknown");
        return;
    }
    args.erase(args.begin());
    try {
        // readlink() adds no terminating zero, hence the explicit length.
        Poco::Process::launch(std::string(self, static_cast<std::size_t>(length)), args);
    } catch (Poco::Exception& e) {
        logger().error("Cannot restart: " + e.displayText());
    }
}

bool AppRunner::showUIOnLaunch() { return System::ServerSettings::flag(System::ServerSettings::SHOW_UI_ON_LAUNCH, true); }

void AppRunner::showUIOnLaunch(bool show) { System::ServerSettings::setFlag(System::ServerSettings::SHOW_UI_ON_LAUNCH, show); }

bool AppRunner::showNotifications() { return System::ServerSettings::flag(System::ServerSettings::SHOW_NOTIFICATIONS, true); }

void AppRunner::showNotifications(bool show) {
    System::ServerSettings::setFlag(System::ServerSettings::SHOW_NOTIFICATIONS, show);
}

// A failed start counts as a request too, so a host that polls this leaves its loop without
// checking for failure separately.
bool AppRunner::shutdownRequested() { return g_signalled != 0 || m_failed || m_shutdownRequested; }

bool AppRunner::restartRequested() { return m_restartRequested; }

void AppRunner::requestShutdown() { m_shutdownRequested = true; }

void AppRunner::requestRestart() {
    m_restartRequested = true;
    if (!m_ready) m_restartPending = true;
}

bool AppRunner::isNetworkEnabled() { return System::ServerSettings::networkEnabled(); }

void AppRunner::enableNetwork(bool enable) {
    // Saved before the checks below, so a change made while the server is not up still applies at
    // the next start.
    System::ServerSettings::setNetworkEnabled(enable);
    // Held to the end, so that tearDown() cannot take m_web away during the switch.
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (!m_ready || m_stopped || !m_web) return;
    const std::string address = System::ServerSettings::listenAddress();
    // An unchanged address leaves the open connections alone. A listener that is down is tried
    // again even at the same address.
    if (m_web->isRunning() && m_web->address() == address) return;
    m_web->stop();
    std::string error;
    if (!listen(error)) logger().error("The listener is down until the network setting changes again");
}

bool AppRunner::isIdle() { return !m_ready || !API::ProfileManager::isProfileLoggedIn(); }

bool AppRunner::isNetworkOnline() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_ready && m_web && m_web->isRunning();
}

bool AppRunner::needsUserAttention() {
    Poco::FastMutex::ScopedLock lock(m_queueMutex);
    return !m_alerts.empty();
}

// Hands out the oldest item first; an empty queue leaves the three outputs untouched. The caller
// must hold m_queueMutex.
bool AppRunner::popItem(std::deque<Item>& queue, std::string& title, std::string& text, std::string& link) {
    if (queue.empty()) return false;
    title = queue.front().title;
    text = queue.front().text;
    link = queue.front().link;
    queue.pop_front();
    return true;
}

bool AppRunner::getNextNotificationItem(std::string& title, std::string& text, std::string& link) {
    Poco::FastMutex::ScopedLock lock(m_queueMutex);
    return popItem(m_notifications, title, text, link);
}

bool AppRunner::getNextAlertItem(std::string& title, std::string& text, std::string& link) {
    Poco::FastMutex::ScopedLock lock(m_queueMutex);
    return popItem(m_alerts, title, text, link);
}

// Has a lock apart from m_mutex, so the runner's thread can queue items while the host takes them
// out, without either waiting for work done under m_mutex.
void AppRunner::addNotificationItem(const std::string& title, const std::string& text, const std::string& link) {
    Poco::FastMutex::ScopedLock lock(m_queueMutex);
    m_notifications.push_back(Item{title, text, link});
}

void AppRunner::addAlertItem(const std::string& title, const std::string& text, const std::string& link) {
    Poco::FastMutex::ScopedLock lock(m_queueMutex);
    m_alerts.push_back(Item{title, text, link});
}

} // namespace Misc
} // namespace Nerova
