/*
 * Stands in for the real runner so that launcher code can be tested without a core. A test sets
 * the public answer fields, lets the launcher act and then reads the counters and lists. The two
 * sides are kept apart: what the launcher switches is recorded but does not alter the answers it
 * gets afterwards.
 */
#pragma once

#include "nerovagtk/TrayRunner.h"

#include <deque>
#include <string>
#include <vector>

namespace TestSupport {

// A runner whose answers the test sets, and which counts what the launcher asks and tells it.
class ScriptedRunner : public Nerova::Tray::TrayRunner {
public:
    // The answers.
    bool isReady = false;
    bool isRestartPending = false;
    std::string failure;
    std::string url = "http://127.0.0.1:8480/";
    bool uiOnLaunch = true;
    bool notificationsOn = true;
    bool shutdown = false;
    bool restartAsked = false;
    bool networkEnabled = false;
    bool idle = true;
    bool online = false;
    bool attention = false;
    std::deque<std::string> notifications;
    std::deque<std::string> alerts;

    // What the launcher did.
    int restarts = 0;
    // Stopping is only counted; ready() goes on answering with isReady until the test changes it.
    int stops = 0;
    int attentionQuestions = 0;
    // Shared by both setting getters: one read of each makes 2.
    int settingReads = 0;
    // The lists keep order and repeats, so enabling twice and then disabling gives true, true,
    // false.
    std::vector<bool> networkSwitches;
    std::vector<bool> uiOnLaunchChoices;
    std::vector<bool> notificationChoices;

    void init(bool, const Nerova::Data::VariantRow&) override {}
    void start() override {}
    void waitStarted() override {}
    bool ready() override { return isReady; }
    bool restartPending() override { return isRestartPending; }
    std::string startFailure() override { return failure; }
    std::string webURL() override { return url; }

    bool showUIOnLaunch() override {
        ++settingReads;
        return uiOnLaunch;
    }
    // uiOnLaunch keeps its value here, so a later read still returns the answer the test set.
    void showUIOnLaunch(bool show) override { uiOnLaunchChoices.push_back(show); }
    bool showNotifications() override {
        ++settingReads;
        return notificationsOn;
    }
    void showNotifications(bool show) override { notificationChoices.push_back(show); }

    bool shutdownRequested() override { return shutdown; }
    bool restartRequested() override { return restartAsked; }
    void restart() override { ++restarts; }
    void stop() override { ++stops; }

    bool isNetworkEnabled() override { return networkEnabled; }
    void enableNetwork(bool enable) override { networkSwitches.push_back(enable); }
    bool isIdle() override { return idle; }
    bool isNetworkOnline() override { return online; }
    bool needsUserAttention() override {
        ++attentionQuestions;
        return attention;
    }

    bool getNextNotificationItem(std::string& title, std::string& text, std::string& link) override {
        return take(notifications, title, text, link);
    }
    bool getNextAlertItem(std::string& title, std::string& text, std::string& link) override {
        return take(alerts, title, text, link);
    }

private:
    // Hands out the oldest text and removes it, so a queue of two answers true twice and then
    // false. On false the three strings are left as they were. The title is fixed and the link
    // comes back empty, since a queue entry holds just the text.
    static bool take(std::deque<std::string>& queue, std::string& title, std::string& text, std::string& link) {
        if (queue.empty()) return false;
        title = "Nerova";
        text = queue.front();
        link.clear();
        queue.pop_front();
        return true;
    }
};

} // namespace TestSupport
