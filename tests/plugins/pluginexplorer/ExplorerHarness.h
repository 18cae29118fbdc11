#pragma once

// What the explorer plug-in's tests share: a started plug-in on the core's dispatcher with a
// temp profile and a temp tree as its allowed root, recorders for the replies and for what it
// hands to the share plug-in, and requests with a caller's rights.

#include "support/Collector.h"
#include "support/FormText.h"
#include "support/CopyGate.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TreeSnapshot.h"

#include "pluginexplorer/ExplorerPlugin.h"

#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/util/FolderCopyActivity.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/File.h>
#include <Poco/Thread.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ExplorerTest {

using Nerova::Data::Message;
using MessagePtr = boost::shared_ptr<Message>;
using TestSupport::Collector;
using TestSupport::CopyGate;
using TestSupport::formText;
using TestSupport::LogCapture;
using TestSupport::readFile;
using TestSupport::snapshot;
using TestSupport::writeFile;

struct Caller {
    int source;
    int role;
};

const Caller OWNER{70, 100};
const Caller GUEST{70, 30};

inline std::string xml(const std::string& title, bool ok, const std::string& message = "") {
    return Nerova::Util::HTTP::getXMLResult(title, ok, message);
}

inline std::string bodyOf(const MessagePtr& msg) {
    return msg && msg->m_rawData ? msg->m_rawData->bytes() : std::string("<no answer>");
}

inline std::string response(const MessagePtr& msg, const std::string& field) {
    return (*msg)["HTTPResponse"].get(field).getString();
}

inline bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

inline unsigned modeOf(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0u;
}

using TestSupport::settle;

// A started explorer plug-in on a temp profile, with the temp tree as its only allowed root.
// The profile lives in the tree at home/profile, so that home holds it.
class ExplorerHarness : public ::testing::Test {
protected:
    void SetUp() override {
        Nerova::API::ProfileManager::reset();
        m_profile = m_tree.file("home/profile");
        Poco::File(m_profile).createDirectories();
        Nerova::API::ProfileManager::setProfileRootDir(m_profile);
        Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_tree.path() + "/");
        ASSERT_TRUE(m_replies.registered());
        ASSERT_TRUE(m_shares.registered());
        m_plugin.reset(new Nerova::Explorer::ExplorerPlugin);
        ASSERT_TRUE(m_plugin->init(EXPLORER_PLUGIN_DIR));
        ASSERT_TRUE(m_plugin->startup(Nerova::Dispatcher()));
    }

    void TearDown() override {
        if (m_plugin) m_plugin->shutdown();
        settle();
        m_plugin.reset();
        Nerova::Util::FolderCopyActivity::waitForReleased();
        Nerova::API::ProfileManager::reset();
    }

    // A request for the plug-in as the core builds it; stamp, when given, is the share
    // plug-in's verdict in row "GUESTACCESS".
    static MessagePtr request(const std::string& operation, const std::string& body, Caller caller = OWNER,
                              const std::string& query = "") {
        MessagePtr msg = Nerova::Util::MessageUtil::createNewMessage("explorer", operation);
        (*msg)["SyncProxyService"]["Token"] = Nerova::Data::VariantField(newToken());
        (*msg)["HTTPRequest"]["HTTPRequest"] = Nerova::Data::VariantField(query);
        if (!body.empty()) msg->setRawData(body.data(), body.size());
        msg->m_authKey.m_authSource = caller.source;
        msg->m_authKey.m_authRole = caller.role;
        return msg;
    }
    static MessagePtr stamped(MessagePtr msg, const Nerova::Data::VariantField& allow) {
        (*msg)["GUESTACCESS"]["ALLOW"] = allow;
        return msg;
    }
    static std::string newToken() { return Poco::UUIDGenerator::defaultGenerator().createRandom().toString(); }
    static std::string tokenOf(const MessagePtr& msg) { return (*msg)["SyncProxyService"].get("Token").getString(); }

    // Sends the request and gives back its replies once everything has run.
    std::vector<MessagePtr> send(const MessagePtr& msg) {
        Nerova::Dispatcher()->postMessage(msg);
        settle();
        return m_replies.withToken(tokenOf(msg));
    }
    // The body of the one reply; "<no answer>" when none came, a test failure when several did.
    std::string ask(const MessagePtr& msg) {
        const std::vector<MessagePtr> replies = send(msg);
        EXPECT_LE(replies.size(), 1u) << msg->m_operation;
        return replies.empty() ? std::string("<no answer>") : bodyOf(replies.front());
    }
    std::string ask(const std::string& operation, const std::string& body, Caller caller = OWNER) {
        return ask(request(operation, body, caller));
    }

    // Polls "copyfilestatus" until it answers false.
    bool copyEnds() {
        for (int i = 0; i < 20000; ++i) {
            if (ask("copyfilestatus", "") == xml("copyfilestatus", false)) return true;
            Poco::Thread::sleep(1);
        }
        return false;
    }

    std::string path(const std::string& rel) const { return m_tree.file(rel); }
    void folder(const std::string& rel) const { Poco::File(path(rel)).createDirectories(); }
    void file(const std::string& rel, const std::string& content = "x") const { writeFile(path(rel), content); }

    TestSupport::TempDir m_tree;
    std::string m_profile;
    Collector m_replies{"SyncProxyService"};
    Collector m_shares{"fenwyk"};
    std::unique_ptr<Nerova::Explorer::ExplorerPlugin> m_plugin;
};

} // namespace ExplorerTest
