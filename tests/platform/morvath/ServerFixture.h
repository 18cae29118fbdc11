#pragma once

#include "platform/morvath/ServerTestSupport.h"

#include "morvath/http/CredentialChecker.h"
#include "morvath/runtime/AppRunner.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/ServerSettings.h"

#include <Poco/NumberParser.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace TestSupport {

// A running server on a free loopback port with a temp profile whose plug-in folder holds the
// probe plug-in, named "probe", and the owner's password "right horse".
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_profile = m_dir.file("profile");
        m_plugins = m_dir.file("plugins");
        makeProbeFolder(m_plugins, "probe",
                        {{"style.css", "body { color: black; }"}, {"force_auth.gif", "GIF89a-probe"}, {"empty.txt", ""}});
        Nerova::API::ProfileManager::reset();
        Nerova::API::ProfileManager::setProfileRootDir(m_profile);
        setting("HttpPort", "0");
        setting(Nerova::System::ServerSettings::PLUGIN_FOLDERS, m_plugins);
        ASSERT_TRUE(Nerova::System::CredentialChecker::setOwnerPassword("right horse"));
        extraSettings();
        Nerova::Data::VariantRow row;
        row[Nerova::Misc::AppRunner::PROFILE_ROOT] = Nerova::Data::VariantField(m_profile);
        m_runner.init(false, row);
        m_runner.start();
        m_runner.m_startedEvent.wait();
        ASSERT_TRUE(m_runner.m_ready);
        const std::string url = m_runner.m_webURL;
        const std::string::size_type colon = url.rfind(':');
        m_port = Poco::NumberParser::parse(url.substr(colon + 1, url.size() - colon - 2));
    }

    void TearDown() override {
        m_runner.stop();
        Nerova::API::ProfileManager::reset();
    }

    virtual void extraSettings() {}

    static void setting(const std::string& key, const std::string& value) { Nerova::API::ProfileManager::setSetting(key, value); }
    // Requests wait the server's own, generous time for their answer; a test that waits for
    // silence shortens it for that while only, for an answer must never race it.
    static void shortReplyTimeout() { setting(Nerova::System::ServerSettings::REPLY_TIMEOUT_MS, "300"); }
    static void usualReplyTimeout() {
        Nerova::API::ProfileManager::removeSetting(Nerova::System::ServerSettings::REPLY_TIMEOUT_MS);
    }

    Reply send(const Request& request) { return TestSupport::send(m_port, request); }
    Reply get(const std::string& target) { return TestSupport::get(m_port, target); }
    std::map<std::string, std::string> whoami(const Request& request) { return send(request).fields(); }

    TempDir m_dir;
    std::string m_profile;
    std::string m_plugins;
    Nerova::Misc::AppRunner m_runner;
    int m_port = 0;
};

} // namespace TestSupport
