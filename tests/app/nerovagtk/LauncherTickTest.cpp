// The one-second poll, one tick at a time, against a scripted runner.
#include "LauncherFixture.h"

using namespace Nerova::Tray;
using TestSupport::LauncherTest;
using TestSupport::Notice;

namespace {

// Keeps the order of the record, so index 0 is the earliest call of that kind.
std::vector<Notice> calls(const std::vector<Notice>& notices, const std::string& call) {
    std::vector<Notice> out;
    for (const Notice& n : notices)
        if (n.call == call) out.push_back(n);
    return out;
}

} // namespace

// A pending restart counts only once the runner is ready: the first row restarts and ends the
// timer, the third does neither. The first row also expects no setting to be read, so the restart
// has to be checked before the settings are taken.
TEST_F(LauncherTest, BeforeTheRunnerIsReadyATickOnlyChecksForRestartAndShutdown) {
    struct Case {
        const char* name;
        bool ready, restartPending, shutdown;
        bool keepsTimer;
        int restarts;
        bool started;
    } cases[] = {
        {"ready with a restart pending", true, true, false, false, 1, false},
        {"shutdown before ready", false, false, true, false, 0, false},
        {"a restart pending but not ready", false, true, false, true, 0, false},
        {"still starting", false, false, false, true, 0, false},
        {"ready", true, false, false, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetLauncher();
        // Assigned in place because gRunner holds this object's address. The counters start from
        // zero in each row.
        runner = TestSupport::ScriptedRunner();
        runner.isReady = c.ready;
        runner.isRestartPending = c.restartPending;
        runner.shutdown = c.shutdown;
        // Keeps the last row, the one that starts the launcher, from opening a browser; the check
        // after the loop relies on it.
        runner.uiOnLaunch = false;
        EXPECT_EQ(c.keepsTimer, tick());
        EXPECT_EQ(c.restarts, runner.restarts);
        EXPECT_EQ(c.started, gStarted);
        EXPECT_EQ(c.started ? 2 : 0, runner.settingReads) << "the settings are read when the runner is first seen ready";
        EXPECT_EQ(0, runner.stops) << "stop is Shutdown's";
        // This holds for the "ready" row too: the tick that first sees the runner ready sets
        // gStarted but leaves the status to a later tick.
        EXPECT_EQ("", tooltip()) << "no status before the launcher has started";
        EXPECT_EQ(2, shownKind());
    }
    EXPECT_EQ(std::vector<std::string>(), openerCalls());
}

TEST_F(LauncherTest, BecomingReadyTakesTheSettingsOnceAndOpensTheBrowserOnlyWhenAsked) {
    runner.isReady = true;
    runner.uiOnLaunch = false;
    runner.notificationsOn = false;
    // The first tick takes the settings; the two after it show that they are not read again, as
    // the count stays at 2.
    ASSERT_TRUE(tick(3));
    EXPECT_FALSE(gShowUIOnLaunch);
    EXPECT_FALSE(gShowNotifications);
    EXPECT_EQ(2, runner.settingReads);
    EXPECT_EQ(std::vector<std::string>(), openerCalls()) << "show-UI off opens nothing";

    // Clears gStarted, so that the next tick sees the still ready runner as if for the first time
    // and takes the settings again.
    resetLauncher();
    runner.uiOnLaunch = true;
    // A shell would cut the address at the & and run $(x), so the recorded text comes back whole
    // only if none parses it.
    runner.url = "http://127.0.0.1:9/?a=1&b='$(x)'";
    ASSERT_TRUE(tick(3));
    EXPECT_EQ(std::vector<std::string>({"1:http://127.0.0.1:9/?a=1&b='$(x)'"}), openerCalls())
        << "once, with the address as the one argument and no shell between";
}

TEST_F(LauncherTest, OnceStartedShutdownOrRestartEndsTheTimer) {
    struct Case {
        bool shutdown, restart;
        bool keepsTimer;
        // The last row asks for both: the restart is still carried out, once.
        int restarts;
    } cases[] = {{false, false, true, 0}, {true, false, false, 0}, {false, true, false, 1}, {true, true, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shutdown) + " " + std::to_string(c.restart));
        runner = TestSupport::ScriptedRunner();
        // Set directly, so the tick skips the start-up step and the ready flag does not matter
        // here.
        gStarted = true;
        runner.shutdown = c.shutdown;
        runner.restartAsked = c.restart;
        EXPECT_EQ(c.keepsTimer, tick());
        EXPECT_EQ(c.restarts, runner.restarts);
    }
}

// The rows stand in order of precedence: idle, network disabled, not online, attention, online.
// Earlier rows also set conditions of later ones; the first is idle, disabled, offline and in need
// of attention, yet shows idle. The question count shows that the runner is asked about attention
// only when no earlier row matched.
TEST_F(LauncherTest, TheStatusImageAndTooltipFollowTheFirstMatchingRow) {
    struct Case {
        bool idle, networkEnabled, online, attention;
        int kind;
        const char* tooltip;
        int attentionQuestions;
    } cases[] = {
        {true, false, false, true, 2, "Nerova (Not Logged In)", 0},
        {true, true, true, true, 2, "Nerova (Not Logged In)", 0},
        {false, false, true, true, 0, "Nerova (Logged In, Network Disabled)", 0},
        {false, true, false, true, 0, "Nerova (Logged In, Unable to Connect)", 0},
        {false, true, true, true, 5, "Nerova (Logged in, Nerova Events need Attention)", 1},
        {false, true, true, false, 1, "Nerova (Logged In, Online)", 1},
    };
    gStarted = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tooltip);
        // Start from another image, so that each row shows it sets its own.
        SetTrayIcon(c.kind == 1 ? 0 : 1);
        runner.idle = c.idle;
        runner.networkEnabled = c.networkEnabled;
        runner.online = c.online;
        runner.attention = c.attention;
        runner.attentionQuestions = 0;
        ASSERT_TRUE(tick());
        EXPECT_EQ(c.kind, shownKind());
        EXPECT_EQ(c.tooltip, tooltip());
        EXPECT_EQ(c.attentionQuestions, runner.attentionQuestions);
        // The flags follow the runner even when an earlier row decides the image: the second row
        // is idle, yet both network flags change from the row before.
        EXPECT_EQ(!c.networkEnabled, gNetworkDisabled);
        EXPECT_EQ(c.idle, gIsIdle);
        EXPECT_EQ(c.online, gNetworkOnline);
    }
    // The last row left image 1 in place, so that is what must still be shown.
    SetTrayIcon(3);
    SetTrayIcon(4);
    EXPECT_EQ(1, shownKind()) << "kinds 3 and 4 leave the image as it is";
}

// Tick 1 shows the first notice and sets the countdown to 5. Ticks 2 to 6 count it down, tick 6
// closes the notice at zero, and tick 7 takes the next from the queue.
TEST_F(LauncherTest, ANotificationIsClosedAfterFiveTicksAndTheNextOneTakenAtTheSixth) {
    runner.notifications = {"first", "second <b>&amp;</b>"};
    ASSERT_TRUE(tick());
    std::vector<Notice> shown = calls(newNotices(), "notify");
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ("Nerova", shown[0].app);
    EXPECT_EQ("Nerova Message", shown[0].summary);
    EXPECT_EQ("first", shown[0].body);
    EXPECT_EQ("file://" + Poco::Path(NEROVAGTK_DIR).makeDirectory().toString() + "notify.svg", shown[0].icon);
    EXPECT_EQ(1, shown[0].urgency);

    for (int t = 2; t <= 5; ++t) {
        ASSERT_TRUE(tick());
        EXPECT_TRUE(calls(newNotices(), "close").empty()) << "tick " << t;
    }
    ASSERT_TRUE(tick());
    std::vector<Notice> closed = calls(newNotices(), "close");
    ASSERT_EQ(1u, closed.size()) << "closed at the fifth tick after";
    EXPECT_EQ(shown[0].id, closed[0].id);
    EXPECT_EQ(nullptr, nerovaNotification);
    EXPECT_EQ(1u, runner.notifications.size()) << "the next one waits a tick more";

    ASSERT_TRUE(tick());
    shown = calls(newNotices(), "notify");
    ASSERT_EQ(2u, shown.size());
    // The markup arrives as it was queued, neither escaped again nor stripped.
    EXPECT_EQ("second <b>&amp;</b>", shown[1].body);
    EXPECT_NE(shown[0].id, shown[1].id);
}

TEST_F(LauncherTest, ANotificationShownDuringTheCountdownReplacesTheHeldOneWhichStaysOpen) {
    runner.notifications = {"from the runner"};
    // One tick to show it and two of the countdown, which leaves 3 of 5.
    ASSERT_TRUE(tick(3));
    NotifyNotification* first = nerovaNotification;
    ASSERT_NE(nullptr, first);
    bool released = false;
    // The weak reference's callback runs when the object is disposed of, so the flag shows that
    // nobody kept a reference to it.
    g_object_weak_ref(G_OBJECT(first), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &released);

    ShowNotification("Network Enabled");
    EXPECT_TRUE(released) << "the launcher lets go of the one it replaced";
    EXPECT_NE(first, nerovaNotification);
    EXPECT_EQ(5, gCounter);
    // The new notice starts a full countdown, so it takes five ticks to close and not the three
    // that were left.
    ASSERT_TRUE(tick(5));
    const std::vector<Notice> shown = calls(newNotices(), "notify");
    const std::vector<Notice> closed = calls(newNotices(), "close");
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ("Network Enabled", shown[1].body);
    ASSERT_EQ(1u, closed.size()) << "only the held one is closed";
    EXPECT_EQ(shown[1].id, closed[0].id);
}

// Alerts are due at ticks 2 and 4, so four ticks are the fewest that empty both queues. No
// countdown starts, or "two" would have to wait until tick 7.
TEST_F(LauncherTest, WithNotificationsOffQueuedItemsAreTakenAndLost) {
    runner.isReady = true;
    runner.uiOnLaunch = false;
    runner.notificationsOn = false;
    runner.notifications = {"one", "two", "three"};
    runner.alerts = {"alert one", "alert two"};
    ASSERT_TRUE(tick(4));
    EXPECT_TRUE(runner.notifications.empty()) << "one a tick";
    EXPECT_TRUE(runner.alerts.empty()) << "one every second tick";
    EXPECT_TRUE(newNotices().empty());
    EXPECT_TRUE(gOpenAlerts.empty());
    EXPECT_EQ(0, gCounter);
}

// The settings are not read before the runner is ready, so gShowNotifications still has the true
// that resetLauncher gave it. The second tick is there for the alert.
TEST_F(LauncherTest, BeforeTheRunnerIsReadyNotificationsAndAlertsAreShown) {
    runner.notifications = {"early"};
    runner.alerts = {"early alert"};
    ASSERT_TRUE(tick(2));
    EXPECT_EQ(1u, calls(newNotices(), "notify").size());
    EXPECT_EQ(1u, gOpenAlerts.size());
}

TEST_F(LauncherTest, AlertsAreTakenEverySecondTickAndAtMostTenStayOpen) {
    // Used as a format string, this text would be changed or read arguments that were not passed.
    runner.alerts = {"100% %s %d %n"};
    for (int i = 2; i <= 12; ++i) runner.alerts.push_back("alert " + std::to_string(i));
    ASSERT_TRUE(tick());
    EXPECT_EQ(12u, runner.alerts.size()) << "not at the first tick";
    ASSERT_TRUE(tick());
    ASSERT_EQ(1u, gOpenAlerts.size());

    GtkWidget* dialog = gOpenAlerts.front();
    gchar* text = nullptr;
    g_object_get(G_OBJECT(dialog), "text", &text, nullptr);
    EXPECT_STREQ("100% %s %d %n", text) << "the text is shown as it comes";
    g_free(text);
    EXPECT_STREQ("Alert", gtk_window_get_title(GTK_WINDOW(dialog)));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(dialog)));
    EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(dialog)));
    EXPECT_EQ(GTK_WINDOW(gTrayIcon), gtk_window_get_transient_for(GTK_WINDOW(dialog)));
    EXPECT_TRUE(gtk_widget_get_visible(dialog));

    // Twenty ticks in all take ten of the twelve alerts. The next two ticks take the eleventh
    // while ten are open, so it gets no dialog.
    ASSERT_TRUE(tick(18));
    EXPECT_EQ(10u, gOpenAlerts.size());
    EXPECT_EQ(2u, runner.alerts.size());
    ASSERT_TRUE(tick(2));
    EXPECT_EQ(10u, gOpenAlerts.size());
    EXPECT_EQ(1u, runner.alerts.size()) << "the eleventh is taken and lost";

    // Closing one, with its Close button, makes room for the next.
    GtkWidget* third = *std::next(gOpenAlerts.begin(), 2);
    bool destroyed = false;
    g_object_weak_ref(G_OBJECT(third), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &destroyed);
    // The response signal is handled within this call, so the checks below need no main loop.
    gtk_dialog_response(GTK_DIALOG(third), GTK_RESPONSE_CLOSE);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(9u, gOpenAlerts.size());
    // Compares addresses only; the destroyed dialog is not touched.
    EXPECT_EQ(gOpenAlerts.end(), std::find(gOpenAlerts.begin(), gOpenAlerts.end(), third));
    ASSERT_TRUE(tick(2));
    EXPECT_EQ(10u, gOpenAlerts.size());
    EXPECT_TRUE(runner.alerts.empty());
    g_object_get(G_OBJECT(gOpenAlerts.back()), "text", &text, nullptr);
    EXPECT_STREQ("alert 12", text);
    g_free(text);
}

// The icon has to go while a main loop runs, because its destroy handler quits that loop. So an
// idle callback does it and then calls the poll directly, as a timer due in the same turn would.
TEST_F(LauncherTest, ATickInTheSameTurnAsTheTrayIconGoingAwayTouchesNothing) {
    // The tray's end and the timer can be due in one turn of the main loop; the widgets are gone.
    gStarted = true;
    runner.notifications = {"late"};
    runner.alerts = {"late alert"};
    g_idle_add(
        [](gpointer) {
            gtk_widget_destroy(GTK_WIDGET(gTrayIcon));
            EXPECT_TRUE(PollRunner(nullptr));
            // A second tick, because alerts are due only at every second one; a single tick could
            // not show that the alert is left alone.
            EXPECT_TRUE(PollRunner(nullptr));
            return FALSE;
        },
        nullptr);
    gtk_main(); // until the icon's "destroy" quits it
    EXPECT_EQ(nullptr, gTrayIcon);
    EXPECT_EQ(1u, runner.notifications.size());
    EXPECT_EQ(1u, runner.alerts.size());
    EXPECT_TRUE(gOpenAlerts.empty());
    EXPECT_EQ(0, runner.stops) << "main stops the runner once the loop has ended";
}
