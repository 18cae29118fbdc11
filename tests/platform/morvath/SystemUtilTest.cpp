/*
 * Checks that the home path follows HOME and that the browser launcher hands its text to xdg-open
 * as one argument. Both tests steer the code through environment variables, which ScopedEnv puts
 * back so that one test cannot affect the next.
 */
#include "morvath/SystemUtil.h"

#include "support/TempDir.h"

#include <Poco/Environment.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using Nerova::Util::getUserHomePath;
using Nerova::Util::launchDefaultBrowser;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value)
        : m_name(name), m_had(Poco::Environment::has(name)), m_old(Poco::Environment::get(name, "")) {
        Poco::Environment::set(name, value);
    }
    ~ScopedEnv() {
        if (m_had) Poco::Environment::set(m_name, m_old);
        else unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    // Tells an unset variable from an empty one, since m_old is "" for both.
    bool m_had;
    std::string m_old;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(GetUserHomePathTest, FollowsHomeAndEndsInSeparator) {
    ScopedEnv home("HOME", "/srv/some owner");
    EXPECT_EQ("/srv/some owner/", getUserHomePath());
}

TEST(LaunchDefaultBrowserTest, PassesTheTextAsOneArgumentWithoutAShell) {
    TestSupport::TempDir dir;
    const std::string record = dir.file("args.txt");
    const std::string script = dir.file("xdg-open");
    {
        std::ofstream out(script);
        // Records the number of arguments, then each one in brackets: a text split at its spaces
        // would give a count above 1.
        out << "#!/bin/sh\nprintf '%s\\n' \"$#\" >> '" << record << "'\n"
            << "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" << record << "'; done\n";
    }
    Poco::File(script).setExecutable(true);
    // The script's folder comes first, so it is found before an installed xdg-open.
    ScopedEnv path("PATH", dir.path() + ":" + Poco::Environment::get("PATH", "/usr/bin:/bin"));

    // The spaces, the semicolon and $(id) would all act in a shell, and the touch would leave a
    // file behind.
    const std::string text = "/tmp/My Folder; touch " + dir.file("pwned") + " $(id)";
    launchDefaultBrowser(text);

    EXPECT_EQ("1\n[" + text + "]\n", readFile(record)) << "returns once xdg-open has run";
    EXPECT_FALSE(Poco::File(dir.file("pwned")).exists());
}
