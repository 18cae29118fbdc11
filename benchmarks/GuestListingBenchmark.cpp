// Times a guest's "getfilelist" of a large folder over HTTP from the real server against a bare
// listing of the same folder: readdir, one stat and XML escaping per entry.
//
//   guest_listing_benchmark [entries] [runs]
//
// Builds a folder of `entries` files (10000 by default) in a shared folder below the temp
// folder, starts morvathd with the share plug-in, shares the folder with a guest, warms both up,
// then prints the median of `runs` (9 by default) alternated runs of each, the guest's on one
// kept-alive connection, and their ratio (goal: the listing takes at most twice the bare one).
#include "MorvathdProcess.h"
#include "support/BenchReport.h"
#include "support/KeepAliveClient.h"

#include "morvath/util/StringUtil.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>
#include <Poco/URI.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

const std::string OWNER_PASSWORD = "bench owner";
const std::string GUEST_PASSWORD = "bench guest";

// Percent-encodes a value for a form body or query, including the characters that would split it
// there: "/tmp/a&b" becomes "/tmp/a%26b". Slashes stay as they are.
std::string encoded(const std::string& text) {
    std::string out;
    Poco::URI::encode(text, "&=+#;?%", out);
    return out;
}

// The baseline: what any listing of the folder must do at least.
std::size_t bareListing(const std::string& folder) {
    std::string xml;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as 0 bytes.
    if (!dir) return 0;
    while (dirent* entry = ::readdir(dir)) {
        // Leaves out "." and ".." together with every other dot file.
        if (entry->d_name[0] == '.') continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat st;
        // An entry removed since readdir returned it is skipped. lstat describes a symbolic link
        // itself, not its target.
        if (::lstat(path.c_str(), &st) != 0) continue;
        xml += "<entry><name>" + Nerova::Util::encodeXML(entry->d_name) + "</name><path>" + Nerova::Util::encodeXML(path) +
               "</path><size>" + std::to_string(st.st_size) + "</size></entry>";
    }
    ::closedir(dir);
    return xml.size();
}

// Both sides are timed through this same wrapper, so its small call overhead falls on each alike.
double elapsedMs(const std::function<void()>& run) {
    const Clock::time_point start = Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Needs at least one value, which main() ensures by raising the run count to 1. Nine times give
// index 4, the middle one; an even count gives the upper of the two middle ones, index 2 of four.
double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

    // Declared before the server, so the tree is removed after the server object is gone.
    Poco::TemporaryFile root;
    const std::string shared = root.path() + "/shared";
    const std::string profile = shared + "/profile";
    const std::string folder = shared + "/Big";
    Poco::File(folder).createDirectories();
    Poco::File(profile).createDirectories();
    // Every tenth file is a .jpg, so 10,000 entries hold 1,000 of them. Each file contains just
    // its number, and the temporary stream closes it at the end of the statement, so open files do
    // not pile up.
    for (int i = 0; i < entries; ++i) std::ofstream(folder + "/file_" + std::to_string(i) + (i % 10 == 0 ? ".jpg" : ".txt")) << i;

    if (TestSupport::runMorvathd({"--profile", profile, "set-password"}, OWNER_PASSWORD + "\n") != 0 ||
        TestSupport::runMorvathd({"--profile", profile, "add-guest", "guest"}, GUEST_PASSWORD + "\n") != 0) {
        std::cerr << "cannot set up the profile\n";
        return 1;
    }
    const std::string file = profile + "/profile.properties";
    // Loads the file that the commands above left, so the settings already in it survive the save.
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration(file));
    settings->setString("HttpPort", "0");
    settings->setString("AllowedRoots", shared);
    settings->save(file);
    TestSupport::MorvathdServer server;
    const std::string line = server.start({"--profile", profile, "--plugins", FENWYK_PLUGIN_DIR});
    if (server.port() == 0) {
        std::cerr << "the server did not start: " << line << "\n";
        return 1;
    }
    auto owner = [&server](TestSupport::Request request) { return server.send(request.as("owner", OWNER_PASSWORD)); };
    const std::string added =
        owner(TestSupport::Request().post("/app/fenwyk/addshare", "sharelocation=" + encoded(folder) + "&sharename=Big")).body;
    // The id is cut out between this tag, nine characters long, and the next "<". With the tag at
    // 20 and the id "12", the text starts at 29, the next "<" is at 31, and the length is 31 - 20
    // - 9 = 2.
    const std::string::size_type id = added.find("<shareid>");
    const std::string users = owner(TestSupport::Request().get("/app/fenwyk/getaddusersforshare?shareid=" +
                                                               added.substr(id + 9, added.find('<', id + 9) - id - 9)))
                                  .body;
    // Takes the first user offered for the share; the setup above added a single guest. This tag
    // is eight characters long, hence the 8 in the cut below.
    const std::string::size_type user = users.find("<userid>");
    if (id == std::string::npos || user == std::string::npos) {
        std::cerr << "cannot share the folder: " << added << users << "\n";
        return 1;
    }
    // Creating the share named no guest; this ties the guest's id to it, and the timed listing is
    // requested as that guest.
    owner(TestSupport::Request().get("/app/fenwyk/addusertoshare?shareid=" + added.substr(id + 9, added.find('<', id + 9) - id - 9) +
                                     "&userid=" + users.substr(user + 8, users.find('<', user + 8) - user - 8)));

    const std::string form = "path=" + encoded(folder);
    // The request text is built once, outside the timed runs, so they cover only sending it and
    // reading the answer.
    const std::string listing =
        Bench::postRequest("/app/fenwyk/getfilelist", form, Bench::basicCredentials("guest", GUEST_PASSWORD));
    Bench::KeepAliveClient client(server.port());
    std::size_t listed = 0;
    auto serverRun = [&] {
        std::string body;
        // A failed exchange leaves 0, which the check after the warm-up turns into an error.
        listed = client.exchange(listing, &body) ? body.size() : 0;
    };
    std::size_t bare = 0;
    auto bareRun = [&] { bare = bareListing(folder); };
    // One untimed run of each side fills the file system caches and sets the two sizes compared
    // below.
    serverRun();
    bareRun();
    // The server's answer must be at least as long as the bare listing. A short error message
    // would otherwise pass for a very fast listing.
    if (listed == 0 || listed < bare) {
        std::cerr << "the guest's listing failed\n";
        return 1;
    }

    std::vector<double> serverTimes;
    std::vector<double> bareTimes;
    // The sides take turns, so a slow spell of the machine touches both and not just one.
    for (int i = 0; i < runs; ++i) {
        serverTimes.push_back(elapsedMs(serverRun));
        bareTimes.push_back(elapsedMs(bareRun));
    }
    const double serverMs = median(serverTimes);
    const double bareMs = median(bareTimes);
    std::printf("guest getfilelist of %d entries over HTTP: %.2f ms (%zu bytes)\n", entries, serverMs, listed);
    std::printf("readdir, stat and XML escaping:           %.2f ms (%zu bytes)\n", bareMs, bare);
    // The ratio is bare time over server time, so larger is better and "at most twice" becomes at
    // least 0.5: with 10 ms bare, a listing of 16 ms gives 0.63 and meets the goal, one of 25 ms
    // gives 0.4 and misses it.
    Bench::Report::get().ratio("guest_listing", "getfilelist of " + std::to_string(entries) + " entries", serverMs, "ms",
                               "readdir, stat and XML escaping", bareMs, bareMs / serverMs, 0.5);
    return Bench::Report::get().exitStatus();
}
