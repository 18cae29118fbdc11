#pragma once

// What the share plug-in's tests share: a service that collects the replies, a way to let the
// dispatchers run dry, requests with a caller's rights, and a plug-in started on a temp profile.

#include "support/Collector.h"
#include "support/TempDir.h"
#include "support/ZipFixture.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/pages/CacheActivity.h"
#include "pluginfenwyk/pages/CompressFolderActivity.h"

#include "morvath/message/Message.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageEventInfo.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/runtime/CustomizationManager.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/Delegate.h>
#include <Poco/Thread.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace FenwykTest {

using Nerova::Data::Message;
using MessagePtr = boost::shared_ptr<Message>;

using TestSupport::Collector;

using TestSupport::settle;

inline std::string newToken() { return Poco::UUIDGenerator::defaultGenerator().createRandom().toString(); }

struct Caller {
    int source;
    int role;
};

const Caller OWNER{70, 100};
const Caller ANONYMOUS{70, 0};
const Caller GUEST{70, 30};

// A request for the plug-in as the core builds it.
inline MessagePtr request(const std::string& operation, const std::string& token, Caller caller = OWNER) {
    MessagePtr msg = Nerova::Util::MessageUtil::createNewMessage("fenwyk", operation);
    (*msg)["SyncProxyService"]["Token"] = Nerova::Data::VariantField(token);
    (*msg)["HTTPRequest"]["HTTPRequest"] = Nerova::Data::VariantField("");
    msg->m_authKey.m_authSource = caller.source;
    msg->m_authKey.m_authRole = caller.role;
    return msg;
}

inline std::string body(const MessagePtr& msg) { return msg->m_rawData ? msg->m_rawData->bytes() : std::string(); }
inline std::string response(const MessagePtr& msg, const std::string& field) {
    return (*msg)["HTTPResponse"].get(field).getString();
}
inline bool hasResponse(const MessagePtr& msg, const std::string& field) { return (*msg)["HTTPResponse"].hasField(field); }

inline std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Opens the plug-in's members to the tests.
class PluginProbe : public Nerova::Fenwyk::FenwykPlugin {
public:
    using FenwykPlugin::m_css;
    using FenwykPlugin::m_db;
    using FenwykPlugin::m_dispatcher;
    using FenwykPlugin::m_guestUsers;
    using FenwykPlugin::m_loginAttempts;
    using FenwykPlugin::m_sizeTable;
    using FenwykPlugin::SIZE_COUNT;
    using FenwykPlugin::THUMB_SMALL;
    using FenwykPlugin::getThumbSizePx;
    using FenwykPlugin::getViewSizeHeightPx;
    using FenwykPlugin::getViewSizeWidthPx;
    using FenwykPlugin::recursiveListFolder;
    using FenwykPlugin::sendShareImage;

    // Takes a pre-cache job as "startcaching" would leave it.
    void plantCacheJob(Nerova::Cache::CacheActivity* job, const std::string& startToken = std::string()) {
        Poco::Mutex::ScopedLock lock(m_cacheMutex);
        m_cacheActivity = job;
        m_cacheJobToken = startToken;
    }
    Nerova::Cache::CacheActivity* cacheJob() {
        Poco::Mutex::ScopedLock lock(m_cacheMutex);
        return m_cacheActivity;
    }
    // A handler has taken the job for stopping.
    bool cacheJobStopping() {
        Poco::Mutex::ScopedLock lock(m_cacheMutex);
        return m_cacheJobStopping;
    }
    void addZipJob(const std::string& key, boost::shared_ptr<Nerova::Fenwyk::CompressFolderActivity> job) {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        m_zipJobs[key] = job;
    }
    // The download entries, by token.
    std::map<std::string, Nerova::Fenwyk::DownloadItem> downloads() {
        Poco::Mutex::ScopedLock lock(m_downloadsMutex);
        std::map<std::string, Nerova::Fenwyk::DownloadItem> out;
        for (const auto& entry : m_downloads) out[entry.first.toString()] = entry.second;
        return out;
    }
    // Runs right after a file was handed off, before the router goes on.
    std::function<void()> afterHandOff;
    bool handOffFile(MessagePtr& request, const Nerova::Util::OpenedFile::Ptr& file, const std::string& name, int userId,
                     bool deleteWhenDone) override {
        const bool posted = FenwykPlugin::handOffFile(request, file, name, userId, deleteWhenDone);
        if (afterHandOff) afterHandOff();
        return posted;
    }

    using FenwykPlugin::onCancelSync;
    using FenwykPlugin::pollZip;
    // Makes the share pages' zip jobs, when set.
    std::function<Nerova::Fenwyk::CompressFolderActivity*(const std::string& folder, const std::string& zipName)> makeZipJob;
    Nerova::Fenwyk::CompressFolderActivity* newZipJob(const std::string& folder, const std::string& zipName) override {
        return makeZipJob ? makeZipJob(folder, zipName) : FenwykPlugin::newZipJob(folder, zipName);
    }
    // Runs as soon as a new job can be found, on the thread that made it.
    std::function<void(const std::string& id)> onJobPublished;
    void jobPublished(const std::string& id) override {
        if (onJobPublished) onJobPublished(id);
    }
    // Runs as a list page's build begins, on the thread that builds it.
    std::function<void()> onPageBuild;
    std::string getFileList(const std::string& folderPath, bool belowRoot, const std::string& shareName,
                            const std::string& subPath, bool canWrite, const std::string& userName, const std::string& am,
                            const Nerova::Util::OpenedFile::Ptr& folder = Nerova::Util::OpenedFile::Ptr()) override {
        if (onPageBuild) onPageBuild();
        return FenwykPlugin::getFileList(folderPath, belowRoot, shareName, subPath, canWrite, userName, am, folder);
    }
    std::size_t pageBuildsWaiting() const { return m_pageBuilds.waiting(); }

    bool hasZipJob(const std::string& key) {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        return m_zipJobs.count(key) != 0;
    }
    std::size_t zipJobCount() {
        Poco::Mutex::ScopedLock lock(m_zipJobsMutex);
        return m_zipJobs.size();
    }
};

// A clock the test moves by hand.
struct FakeClock {
    std::shared_ptr<Poco::Timestamp> now = std::make_shared<Poco::Timestamp>();
    Nerova::Fenwyk::CompressFolderActivity::Clock clock() const {
        std::shared_ptr<Poco::Timestamp> at = now;
        return [at] { return *at; };
    }
    void advance(double seconds) { *now += static_cast<Poco::Timestamp::TimeDiff>(seconds * 1000000); }
};

// Holds the walks of the zip jobs that share it at their files until it opens.
class ZipGate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Until n walks wait at it.
    void waitHeld(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_held >= n; });
    }

private:
    friend class GatedZipJob;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_held = 0;
};

// A zip job that holds its walk at the first file until its gate opens or it is told to stop.
class GatedZipJob : public Nerova::Fenwyk::CompressFolderActivity {
public:
    GatedZipJob(const std::string& folder, const std::string& zipName, Clock clock = Clock(),
                std::shared_ptr<ZipGate> gate = std::make_shared<ZipGate>())
        : CompressFolderActivity(folder, zipName, clock), m_gate(gate) {}
    ~GatedZipJob() override {
        // The walk must end before the members it may still wait on go.
        activity().stop();
        activity().wait();
    }

    void waitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_gate->m_mutex);
        m_gate->m_changed.wait(lock, [this] { return m_held; });
    }
    void open() { m_gate->open(); }

protected:
    bool addFile(int file, const std::string& name, const std::string& entry, Poco::Zip::Compress& writer,
                 unsigned long long& total, std::string& errorText) override {
        {
            std::unique_lock<std::mutex> lock(m_gate->m_mutex);
            if (!m_held) {
                m_held = true;
                ++m_gate->m_held;
                m_gate->m_changed.notify_all();
            }
            // A stop comes from another thread without a signal of its own: look now and then.
            while (!m_gate->m_open && !activity().isStopped()) m_gate->m_changed.wait_for(lock, std::chrono::milliseconds(5));
        }
        return CompressFolderActivity::addFile(file, name, entry, writer, total, errorText);
    }

private:
    std::shared_ptr<ZipGate> m_gate;
    bool m_held = false;
};

// A zip job whose last poll lies the given seconds back.
class AgedZipJob : public Nerova::Fenwyk::CompressFolderActivity {
public:
    AgedZipJob(const std::string& folder, const std::string& zipName, int seconds)
        : CompressFolderActivity(folder, zipName) {
        m_lastPoll -= Poco::Timestamp::TimeDiff(seconds) * Poco::Timestamp::resolution();
    }
};

// A fresh profile root for each test; the core's settings are put back afterwards.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        Nerova::API::ProfileManager::reset();
        Nerova::API::ProfileManager::setProfileRootDir(m_root.path());
        Nerova::CustomizationManager()->removeCustomizationValue("PRODUCT_NAME");
    }
    void TearDown() override {
        settle();
        Nerova::API::ProfileManager::reset();
        Nerova::CustomizationManager()->removeCustomizationValue("PRODUCT_NAME");
    }

    // The plug-in's own directory, as the core passes it: with a closing separator.
    std::string pluginDir() const { return m_pluginDir.path() + "/"; }
    std::string dataDir() const { return m_root.path() + "/plugindata/fenwyk"; }

    void writeResources(const std::map<std::string, std::string>& entries) {
        TestSupport::writeZip(pluginDir() + "resource.zip", entries);
    }
    void writeTranslations(const std::map<std::string, std::string>& entries) {
        TestSupport::writeZip(pluginDir() + "translations.zip", entries);
    }

    TestSupport::TempDir m_root;
    TestSupport::TempDir m_pluginDir;
};

// The style sheet and a catalogue of the language "xx" that the fixtures mount.
const std::string FIXTURE_CSS = "body{color:#123456}";
const std::string XX_CATALOGUE = "msgid \"Bad Source\"\nmsgstr \"xx-source\"\n\n"
                                 "msgid \"Bad Role\"\nmsgstr \"xx-role\"\n\n"
                                 "msgid \"No Profile Available for Operation\"\nmsgstr \"xx-profile\"\n";

// A plug-in started on the temp profile with fixture archives, and the replies it sends.
class StartedPluginTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        ASSERT_TRUE(m_replies.registered());
    }
    void TearDown() override {
        if (m_started) m_plugin.shutdown();
        ProfileTest::TearDown();
    }

    void start(const std::map<std::string, std::string>& resources) {
        writeResources(resources);
        writeTranslations({{"xx.po", XX_CATALOGUE}});
        ASSERT_TRUE(m_plugin.init(pluginDir()));
        ASSERT_TRUE(m_plugin.startup(Nerova::Dispatcher()));
        m_started = true;
    }

    // Posts the request through the core's dispatcher and waits until all is handled.
    void send(const MessagePtr& msg) {
        Nerova::Dispatcher()->postMessage(msg);
        settle();
    }

    // Sends a request and gives back the replies to it.
    std::vector<MessagePtr> ask(const std::string& operation, Caller caller = OWNER) {
        const std::string token = newToken();
        send(request(operation, token, caller));
        return m_replies.withToken(token);
    }

    Collector m_replies;
    PluginProbe m_plugin;
    bool m_started = false;
};

} // namespace FenwykTest
