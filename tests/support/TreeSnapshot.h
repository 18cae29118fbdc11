/*
 * Walks a folder recursively and turns it into one string, so that two snapshots can be compared
 * directly.
 */
#pragma once

#include "support/TextFile.h"

#include <Poco/DirectoryIterator.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>

namespace TestSupport {

// Every entry below a folder with its kind and content, for "nothing changed" checks.
inline std::string snapshot(const std::string& folder) {
    // Sorted by relative path, so the order in which a directory is listed does not affect the
    // result.
    std::map<std::string, std::string> entries;
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& path, const std::string& rel) {
        for (Poco::DirectoryIterator it(path), end; it != end; ++it) {
            const std::string child = rel + "/" + it.name();
            // lstat describes a link itself, so a link to a folder is not walked and cannot lead
            // into a loop.
            struct stat info;
            ::lstat(it.path().toString().c_str(), &info);
            if (S_ISLNK(info.st_mode)) {
                entries[child] = "link";
            } else if (S_ISDIR(info.st_mode)) {
                entries[child] = "folder";
                walk(it.path().toString(), child);
            } else {
                entries[child] = "file:" + readFile(it.path().toString());
            }
        }
    };
    walk(folder, "");
    std::string out;
    // A folder a holding a file b with content x gives the lines "/a folder" and "/a/b file:x".
    for (const auto& entry : entries) out += entry.first + " " + entry.second + "\n";
    return out;
}

} // namespace TestSupport
