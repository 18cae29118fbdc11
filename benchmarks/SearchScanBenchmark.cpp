// Times the search's folder scan against GNU find on the same warm tree.
//
//   search_scan_benchmark [entries] [pattern] [folder]
//
// Builds a tree of about `entries` entries (200000 by default) in a new folder below `folder`
// (the temp folder by default), runs each scan once to warm the caches, then takes the best of
// five alternated runs of the search's walk with the pattern and of two finds printing the same
// hits. The search must read every entry's status (it counts every file's size), and so does
// the reference `find ROOT ( -size -1000000000k -name PATTERN ) -o -size +1000000000k`;
// `find ROOT -size -1000000000k -name PATTERN` looks like it does but tests the name first and
// reads the status of the matching names only, so it is printed beside, with no goal.
#include "support/BenchReport.h"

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
#include <vector>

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

// Every entry's status: the name test comes first, and whatever fails it is tested by size.
std::vector<std::string> findReadingEveryStatus(const std::string& root, const std::string& pattern) {
    return {root, "(", "-size", "-1000000000k", "-name", pattern, ")", "-o", "-size", "+1000000000k"};
}

std::vector<std::string> findBySizeAndName(const std::string& root, const std::string& pattern) {
    return {root, "-size", "-1000000000k", "-name", pattern};
}

double timeFind(const std::vector<std::string>& args, long long& hits) {
    const Clock::time_point start = Clock::now();
    Poco::Pipe out;
    Poco::ProcessHandle find = Poco::Process::launch("find", args, nullptr, &out, nullptr);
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

    long long everyHits = 0, nameHits = 0, scanHits = 0;
    const std::vector<std::string> every = findReadingEveryStatus(root, pattern);
    const std::vector<std::string> byName = findBySizeAndName(root, pattern);
    timeFind(every, everyHits);
    timeScan(root, pattern, scanHits);
    double everyBest = 1e9, nameBest = 1e9, scanBest = 1e9;
    for (int run = 0; run < 5; ++run) {
        everyBest = std::min(everyBest, timeFind(every, everyHits));
        scanBest = std::min(scanBest, timeScan(root, pattern, scanHits));
        nameBest = std::min(nameBest, timeFind(byName, nameHits));
    }
    Poco::File(root).remove(true);

    const double everyRate = made / everyBest, nameRate = made / nameBest, scanRate = made / scanBest;
    std::printf("entries                 %lld (pattern %s)\n", made, pattern.c_str());
    std::printf("find, every status      %.3f s  %.0f entries/s  %lld hits\n", everyBest, everyRate, everyHits);
    std::printf("find -size -name        %.3f s  %.0f entries/s  %lld hits\n", nameBest, nameRate, nameHits);
    std::printf("search scan             %.3f s  %.0f entries/s  %lld hits\n", scanBest, scanRate, scanHits);
    if (scanHits != everyHits || scanHits != nameHits) {
        std::fprintf(stderr, "the scan found %lld hits where find found %lld and %lld\n", scanHits, everyHits, nameHits);
        return 1;
    }
    const std::string figure = "scan of " + std::to_string(made) + " entries";
    Bench::Report::get().ratio("search_scan", figure, scanRate, "entries/s", "find reading every status", everyRate,
                               scanRate / everyRate, 0.8);
    Bench::Report::get().info("search_scan", figure + " (find stats name matches only)", scanRate, "entries/s",
                              "find -size -name " + Bench::number(nameRate) + " entries/s", scanRate / nameRate);
    return Bench::Report::get().exitStatus();
}
