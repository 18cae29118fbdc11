// The list page of a folder of 10,000 files from the real server program over loopback, against
// the least such a page takes in the same run: reading the folder, one status read and the HTML
// escaping of each name into one text.
#include "morvath/util/StringUtil.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/RegularExpression.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <Poco/URI.h>

#include <dirent.h>
#include <sys/stat.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

const int FILES = 10000;
const int RUNS = 10;
const std::string PASSWORD = "bench secret";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return (values[values.size() / 2] + values[(values.size() - 1) / 2]) / 2;
}

template <typename F>
double medianMs(F&& run) {
    run();
    std::vector<double> times;
    for (int i = 0; i < RUNS; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return median(times);
}

int runMorvathd(const std::vector<std::string>& args, const std::string& input) {
    Poco::Pipe in;
    Poco::ProcessHandle process = Poco::Process::launch(MORVATHD_PATH, args, &in, nullptr, nullptr);
    Poco::PipeOutputStream toChild(in);
    toChild << input;
    toChild.close();
    return process.wait();
}

std::string get(int port, const std::string& path, bool owner, int* status = nullptr) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
    if (owner) Poco::Net::HTTPBasicCredentials("owner", PASSWORD).authenticate(request);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    if (status) *status = response.getStatus();
    return body;
}

// What any page of the folder costs at least.
std::size_t baseline(const std::string& folder) {
    std::string text;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* entry = ::readdir(dir)) {
        struct stat status;
        const std::string path = folder + "/" + entry->d_name;
        if (::lstat(path.c_str(), &status) != 0) continue;
        text += "<tr><td>" + Nerova::Util::escapeHTML(entry->d_name) + "</td><td>" + std::to_string(status.st_size) + "</td></tr>";
    }
    ::closedir(dir);
    return text.size();
}

} // namespace

int main() {
    Poco::TemporaryFile root;
    root.keepUntilExit();
    const std::string profile = root.path() + "/profile";
    const std::string shared = root.path() + "/shared";
    const std::string folder = shared + "/Big";
    Poco::File(folder).createDirectories();
    for (int i = 0; i < FILES; ++i) std::ofstream(folder + "/file number " + std::to_string(i) + " <&>.txt") << i;

    if (runMorvathd({"--profile", profile, "set-password"}, PASSWORD + "\n") != 0) {
        std::cerr << "cannot set the owner's password" << std::endl;
        return 1;
    }
    std::ofstream(profile + "/profile.properties", std::ios::app) << "\nHttpPort=0\nAllowedRoots=" << shared << "\n";

    Poco::Pipe out;
    Poco::ProcessHandle server = Poco::Process::launch(MORVATHD_PATH, {"--profile", profile, "--plugins", FENWYK_PLUGIN_DIR},
                                                       nullptr, &out, nullptr);
    Poco::PipeInputStream fromServer(out);
    std::string line;
    std::getline(fromServer, line);
    const std::string prefix = "Nerova server listening on http://127.0.0.1:";
    if (line.compare(0, prefix.size(), prefix) != 0) {
        std::cerr << "the server did not start: " << line << std::endl;
        ::kill(server.id(), SIGTERM);
        return 1;
    }
    const int port = Poco::NumberParser::parse(line.substr(prefix.size(), line.size() - prefix.size() - 1));

    std::string location;
    Poco::URI::encode(folder, "&=+/", location);
    // "addshare" reads its form from the body.
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/app/fenwyk/addshare", Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPBasicCredentials("owner", PASSWORD).authenticate(request);
    const std::string form = "sharelocation=" + location + "&sharename=Big";
    request.setContentType("application/x-www-form-urlencoded");
    request.setContentLength(static_cast<std::streamsize>(form.size()));
    session.sendRequest(request) << form;
    Poco::Net::HTTPResponse response;
    std::string xml;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), xml);
    Poco::RegularExpression id("<shareid>([0-9]+)</shareid>");
    std::vector<std::string> match;
    if (id.split(xml, match) != 2) {
        std::cerr << "cannot add the share: " << xml << std::endl;
        ::kill(server.id(), SIGTERM);
        return 1;
    }
    get(port, "/app/fenwyk/setallowpublicaccess?shareid=" + match[1] + "&allowpublicaccess=1", true);

    std::size_t pageBytes = 0;
    int status = 0;
    const double pageMs = medianMs([&] { pageBytes = get(port, "/app/fenwyk/share/Big/", false, &status).size(); });
    std::size_t baselineBytes = 0;
    const double baselineMs = medianMs([&] { baselineBytes = baseline(folder); });

    ::kill(server.id(), SIGTERM);
    server.wait();

    std::cout << "list page of " << FILES << " files: status " << status << ", " << pageBytes << " bytes, median "
              << pageMs << " ms" << std::endl;
    std::cout << "baseline (readdir, stat, escapeHTML per name): " << baselineBytes << " bytes, median " << baselineMs
              << " ms" << std::endl;
    std::cout << "ratio page/baseline: " << pageMs / baselineMs << " (goal: at most 2)" << std::endl;
    return status == 200 ? 0 : 1;
}
