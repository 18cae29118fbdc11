// morvathd: the server without a desktop.
#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/http/CredentialChecker.h"
#include "morvath/runtime/AppRunner.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/ServerSettings.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Thread.h>

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const USAGE =
    "usage: morvathd [--profile DIR] [--plugins DIR[;DIR...]] [run]\n"
    "       morvathd [--profile DIR] set-password [OWNER-NAME]   (the password is read from standard input)\n"
    "       morvathd [--profile DIR] add-guest NAME\n";

// One line from standard input, not echoed when it is a terminal.
bool readSecret(std::string& secret, const char* prompt) {
    // With a pipe or file as input there is no prompt and no terminal setting to change.
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios old {};
    if (terminal) {
        // The prompt goes to standard error, which keeps standard output for the command's result.
        std::cerr << prompt << std::flush;
        ::tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    // The result is kept rather than returned here, because the echo must be switched back on
    // first, also when reading failed.
    const bool read = static_cast<bool>(std::getline(std::cin, secret));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
        // The user's Enter was not echoed either, so the line is ended here.
        std::cerr << std::endl;
    }
    // Input with CRLF line ends leaves a carriage return that would otherwise become part of the
    // password.
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    return read;
}

// Returns the process's exit code: 2 for wrong usage, 1 for a failure, 0 when done. addGuest keeps
// to the same codes.
int setPassword(const std::vector<std::string>& args) {
    if (args.size() > 1) {
        std::cerr << USAGE;
        return 2;
    }
    std::string secret;
    if (!readSecret(secret, "Owner password: ") || secret.empty()) {
        std::cerr << "No password given; nothing changed." << std::endl;
        return 1;
    }
    // Without a name argument the stored owner name is left as it is.
    if (!args.empty() && !Nerova::API::ProfileManager::setSetting(Nerova::System::ServerSettings::OWNER_NAME, args[0])) {
        std::cerr << "Cannot write the profile." << std::endl;
        return 1;
    }
    if (!Nerova::System::CredentialChecker::setOwnerPassword(secret)) {
        std::cerr << "Cannot write the profile." << std::endl;
        return 1;
    }
    // The name is read back from the settings, so the message is right also when no name was
    // given.
    std::cout << "Owner password set for \"" << Nerova::System::ServerSettings::ownerName() << "\" in "
              << Nerova::API::ProfileManager::getProfileRootDir() << std::endl;
    return 0;
}

int addGuest(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty()) {
        std::cerr << USAGE;
        return 2;
    }
    std::string secret;
    if (!readSecret(secret, "Guest password: ") || secret.empty()) {
        std::cerr << "No password given; no guest added." << std::endl;
        return 1;
    }
    // Compared before guestUserAdd is called, so a refused name adds nothing.
    if (args[0] == Nerova::System::ServerSettings::ownerName()) {
        std::cerr << "The owner's name cannot be a guest's." << std::endl;
        return 1;
    }
    const int id = Nerova::API::GuestUserManager::guestUserAdd(args[0], secret);
    if (id < 1) {
        std::cerr << "Cannot add guest \"" << args[0] << "\": the name is taken or the profile cannot be written." << std::endl;
        return 1;
    }
    std::cout << "Guest \"" << args[0] << "\" added with id " << id << std::endl;
    return 0;
}

int run(const std::string& profile, const std::string& plugins, bool pluginsGiven) {
    Nerova::Data::VariantRow settings;
    settings[Nerova::Misc::AppRunner::PROFILE_ROOT] = Nerova::Data::VariantField(profile);
    // The key is left out unless the option was given, which keeps "--plugins" with an empty value
    // distinct from no option at all.
    if (pluginsGiven) settings[Nerova::Misc::AppRunner::PLUGIN_FOLDERS] = Nerova::Data::VariantField(plugins);
    Nerova::Misc::AppRunner runner;
    runner.init(true, settings);
    runner.start();
    // The event says that starting is over, not that it worked; m_ready is read after it to tell
    // the two apart.
    runner.m_startedEvent.wait();
    if (!runner.m_ready) {
        std::cerr << "The server did not start; see the log above." << std::endl;
        runner.stop();
        return 1;
    }
    std::cout << "Nerova server listening on " << runner.m_webURL << std::endl;
    while (!runner.shutdownRequested()) Poco::Thread::sleep(100);
    // Reached after a shutdown request. The loop above looks every 100 ms, so stopping begins
    // about that much later at most, on the main thread and while runner still exists.
    runner.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string profile = "var/profile";
    std::string plugins;
    bool pluginsGiven = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options may stand anywhere, and the last one given wins. One without a value after it
        // falls through to rest: "morvathd --profile" takes "--profile" as its command and ends
        // with the usage text and code 2.
        if ((arg == "--profile" || arg == "--plugins") && i + 1 < argc) {
            (arg == "--profile" ? profile : plugins) = argv[++i];
            if (arg == "--plugins") pluginsGiven = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        } else {
            rest.push_back(arg);
        }
    }
    // Resolved against the working directory once, so all commands get an absolute path.
    profile = Poco::Path(profile).makeAbsolute().toString();
    const std::string command = rest.empty() ? "run" : rest.front();
    // With nothing in rest, begin() + 1 would lie past the end, so both iterators are end() and
    // args is empty.
    const std::vector<std::string> args(rest.empty() ? rest.end() : rest.begin() + 1, rest.end());

    // A failure the system reports (no thread, no file) ends the command with its reason, not
    // with an abort.
    try {
        // "run" with extra arguments matches no command below either and ends at the usage text.
        if (command == "run" && args.empty()) return run(profile, plugins, pluginsGiven);
        // Must precede both commands below, which read and write the profile. run has already
        // returned by then and hands its profile over in the settings row.
        Nerova::API::ProfileManager::setProfileRootDir(profile);
        if (command == "set-password") return setPassword(args);
        if (command == "add-guest") return addGuest(args);
    } catch (Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so its handler has to come first for
        // displayText to be used.
        std::cerr << "morvathd: " << e.displayText() << std::endl;
        return 1;
    } catch (std::exception& e) {
        std::cerr << "morvathd: " << e.what() << std::endl;
        return 1;
    }
    std::cerr << USAGE;
    return 2;
}
