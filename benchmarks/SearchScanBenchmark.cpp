// Times the search's folder scan against GNU find on the same warm tree.
//
//   search_scan_benchmark [entries] [pattern] [folder]
//
// Builds a tree of about `entries` entries (200000 by default) in a new folder below `folder`
// (the temp folder by default), runs each scan once to warm the caches, then takes the best of
// five runs of `find ROOT -name PATTERN` and of the search's walk with the same pattern.
#include "pluginsearch/SearchFolderCheckActivity.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/RegularExpression.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

using Nerova::Search::SearchFolderCheckActivity;
using Nerova::Search::SearchParams;
using Clock = std::chrono::steady_clock;

namespace {

// Two levels of folders with files below; one file in ten ends in ".jpg".
long long buildTree(const std::string& root, long long entries) {
    const int top = 20, sub = 20;
    const long long perFolder = std::max<long long>(1, (entries - top - top * sub) / (top * sub));
    long long made = 0;
    for (int t = 0; t < top; ++t) {
        const std::string topDir = root + "/dir_" + std::to_string(t);
        for (int s = 0; s < sub; ++s) {
            const std::string subDir = topDir + "/sub_" + std::to_string(s);
            Poco::File(subDir).createDirectories();
            for (long long f = 0; f < perFolder; ++f) {
                std::ofstream(subDir + "/file_" + std::to_string(f) + (f % 10 == 0 ? ".jpg" : ".txt"));
            }
            made += perFolder + 1;
        }
        ++made;
    }
    return made;
}

double timeFind(const std::string& root, const std::string& pattern, long long& hits) {
    const Clock::time_point start = Clock::now();
    Poco::Pipe out;
    Poco::ProcessHandle find = Poco::Process::launch("find", {root, "-name", pattern}, nullptr, &out, nullptr);
    Poco::PipeInputStream in(out);
    std::string line;
    hits = 0;
    while (std::getline(in, line)) ++hits;
    find.wait();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double timeScan(const std::string& root, const std::string& pattern, long long& hits) {
    const Clock::time_point start = Clock::now();
    boost::shared_ptr<SearchParams> params(new SearchParams);
    params->keyword = pattern;
    params->location = root;
    params->pattern.reset(new Poco::RegularExpression(SearchFolderCheckActivity::wildcardToRegex(pattern), 0, true));
    SearchFolderCheckActivity worker(root);
    worker.setParams(params);
    worker.activity().start();
    worker.activity().wait();
    const std::string status = worker.toXMLCollection();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string::size_type at = status.find("<totalmatch>") + 12;
    hits = std::atoll(status.substr(at, status.find('<', at) - at).c_str());
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const long long entries = argc > 1 ? std::atoll(argv[1]) : 200000;
    const std::string pattern = argc > 2 ? argv[2] : "*.jpg";
    const std::string base = argc > 3 ? argv[3] : Poco::Path::temp();
    const std::string root = Poco::Path(Poco::Path::forDirectory(base), "search-bench-" +
                                        Poco::Path(Poco::TemporaryFile::tempName()).getFileName()).toString();
    Poco::File(root).createDirectories();

    std::cout << "building a tree of about " << entries << " entries in " << root << std::endl;
    const long long made = buildTree(root, entries);

    long long findHits = 0, scanHits = 0;
    timeFind(root, pattern, findHits);
    timeScan(root, pattern, scanHits);
    double findBest = 1e9, scanBest = 1e9;
    for (int run = 0; run < 5; ++run) {
        findBest = std::min(findBest, timeFind(root, pattern, findHits));
        scanBest = std::min(scanBest, timeScan(root, pattern, scanHits));
    }
    Poco::File(root).remove(true);

    const double findRate = made / findBest, scanRate = made / scanBest;
    std::printf("entries          %lld (pattern %s)\n", made, pattern.c_str());
    std::printf("find             %.3f s  %.0f entries/s  %lld hits\n", findBest, findRate, findHits);
    std::printf("search scan      %.3f s  %.0f entries/s  %lld hits\n", scanBest, scanRate, scanHits);
    std::printf("scan/find ratio  %.2f\n", scanRate / findRate);
    return 0;
}
