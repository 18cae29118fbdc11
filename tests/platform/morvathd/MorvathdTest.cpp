/*
 * Runs the real server program as a child process and judges it from outside: by exit codes,
 * standard output, HTTP answers and the files in its profile folder. One-shot commands fill the
 * profile first, and a server started afterwards on the same folder works with what they stored
 * there. Each test has its own temporary folder, so no password, guest or port setting passes from
 * one test to another.
 */
#include "MorvathdProcess.h"
#include "platform/morvath/ServerTestSupport.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/NumberParser.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class MorvathdTest : public ::testing::Test {
protected:
    std::string profile() const { return m_dir.file("profile"); }

    int runCommand(const std::vector<std::string>& args, const std::string& input, std::string* output = nullptr) {
        return TestSupport::runMorvathd(args, input, output);
    }

    TestSupport::TempDir m_dir;
};

} // namespace

// The commands must come before the server start: set-password creates the settings file that is
// edited next.
TEST_F(MorvathdTest, PasswordsSetFromStandardInputLetTheOwnerAndGuestsInAndSIGTERMEndsTheServerCleanly) {
    std::string said;
    ASSERT_EQ(0, runCommand({"--profile", profile(), "set-password"}, "tea for two\n", &said));
    EXPECT_NE(std::string::npos, said.find("\"owner\""));
    EXPECT_EQ(std::string::npos, said.find("tea for two"));
    ASSERT_EQ(0, runCommand({"--profile", profile(), "add-guest", "ann"}, "ann's pw\n", &said));
    EXPECT_EQ(std::string::npos, said.find("ann's pw"));
    EXPECT_EQ(1, runCommand({"--profile", profile(), "add-guest", "ann"}, "other\n")) << "a name is taken once";
    EXPECT_EQ(1, runCommand({"--profile", profile(), "add-guest", "owner"}, "pw\n")) << "the owner is no guest";
    {
        // Loads the existing file instead of starting empty, so that saving keeps what the
        // commands stored beside the port.
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(
            new Poco::Util::PropertyFileConfiguration(Poco::Path(Poco::Path::forDirectory(profile()), "profile.properties").toString()));
        // Port 0 lets the system pick a free one; start() reads the real number from the server's
        // first line.
        settings->setString("HttpPort", "0");
        settings->save(Poco::Path(Poco::Path::forDirectory(profile()), "profile.properties").toString());
    }
    const std::string plugins = m_dir.file("plugins");
    TestSupport::makeProbeFolder(plugins, "probe");

    TestSupport::MorvathdServer server;
    const std::string line = server.start({"--profile", profile(), "--plugins", plugins});
    ASSERT_NE(0, server.port()) << "the server printed no address: " << line;
    const int port = server.port();

    TestSupport::Request owner;
    owner.get("/app/probe/whoami").as("owner", "tea for two");
    // A wrong password is not turned away here: the request is still served, with role 0 instead
    // of 100.
    EXPECT_EQ("100", TestSupport::send(port, owner).fields()["role"]);
    TestSupport::Request wrong;
    wrong.get("/app/probe/whoami").as("owner", "tea for three");
    EXPECT_EQ("0", TestSupport::send(port, wrong).fields()["role"]);
    TestSupport::Request guest;
    guest.get("/app/probe/whoami").as("ann", "ann's pw");
    EXPECT_EQ("30", TestSupport::send(port, guest).fields()["role"]);

    EXPECT_EQ(0, server.stop());
    // Read only after stop() has waited for the exit, for the last two lines are written on the
    // way down.
    const std::vector<std::string> lifecycle =
        TestSupport::readLines(Poco::Path(Poco::Path::forDirectory(profile()), "lifecycle.log").toString());
    EXPECT_EQ((std::vector<std::string>{"probe init", "probe startup", "probe shutdown", "probe destroyed"}), lifecycle);
}

TEST_F(MorvathdTest, CommandsThatCannotDoTheirWorkSaySoAndFail) {
    // Exit code 1 stands for work that failed, 2 for a command line that lacks an argument or
    // names an unknown command.
    EXPECT_EQ(1, runCommand({"--profile", profile(), "set-password"}, "")) << "no password";
    EXPECT_EQ(1, runCommand({"--profile", profile(), "set-password"}, "\n")) << "an empty password";
    // A refused password must not leave a settings file behind.
    EXPECT_FALSE(Poco::File(Poco::Path(Poco::Path::forDirectory(profile()), "profile.properties").toString()).exists());
    EXPECT_EQ(1, runCommand({"--profile", profile(), "add-guest", "ann"}, "")) << "no password";
    EXPECT_EQ(2, runCommand({"--profile", profile(), "add-guest"}, "pw\n")) << "no name";
    EXPECT_EQ(2, runCommand({"--profile", profile(), "frobnicate"}, ""));
}

TEST_F(MorvathdTest, AServerThatCannotListenEndsWithAFailure) {
    // Stays bound until the test returns, so the server finds its configured port in use.
    Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::File(profile()).createDirectories();
    // Starts empty because no command has run on this profile; its folder has to exist before
    // save().
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration);
    settings->setString("HttpPort", std::to_string(taken.address().port()));
    settings->save(Poco::Path(Poco::Path::forDirectory(profile()), "profile.properties").toString());
    std::string said;
    EXPECT_EQ(1, runCommand({"--profile", profile()}, "", &said));
    EXPECT_EQ("", said);
}
