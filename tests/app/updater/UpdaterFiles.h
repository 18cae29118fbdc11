/*
 * Creates the input of the tests, such as files, random bytes and manifests, and reports what is
 * on disk afterwards. The check for a name looks at a link itself, while the check for a mode
 * follows it. Snapshots taken before and after a call can be compared as a whole.
 */
#pragma once

// Small file helpers shared by the updater's tests.

#include "support/TextFile.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace UpdaterFiles {

inline void writeFile(const std::string& path, const std::string& content) {
    const std::string parent = Poco::Path(path).parent().toString();
    // A bare name such as "a" has an empty parent and lands in the working directory.
    if (!parent.empty()) {
        Poco::File(parent).createDirectories();
    }
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

using TestSupport::readFile;

// lstat does not follow links, so a dangling link counts as existing.
inline bool exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Follows links. A missing file gives 0, the same as a file without any permission bits. The mask
// 07777 drops the file type but keeps the setuid, setgid and sticky bits.
inline mode_t permissions(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        return 0;
    }
    return status.st_mode & 07777;
}

inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    // The standard does not allow char as the type of this distribution, hence int and the cast
    // below.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(byte(engine));
    }
    return bytes;
}

// A manifest whose entries are <File Path="..."/> in the given order.
inline std::string manifestXml(const std::vector<std::string>& paths) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NerovaManifest>\n  <Files>\n";
    for (const std::string& path : paths) {
        // Paths are inserted unescaped, so they must not contain an ampersand, a less-than sign or
        // a double quote.
        xml << "    <File Path=\"" << path << "\"/>\n";
    }
    xml << "  </Files>\n</NerovaManifest>\n";
    return xml.str();
}

// Every name below the folder, with its content ("/" for folders), to show that nothing changed.
inline std::vector<std::string> snapshot(const std::string& dir) {
    std::vector<std::string> entries;
    std::vector<std::string> pending{dir};
    while (!pending.empty()) {
        const std::string current = pending.back();
        pending.pop_back();
        for (Poco::DirectoryIterator it(current), end; it != end; ++it) {
            // A link to a folder is not entered, so a cycle of links cannot keep the loop running.
            if (it->isDirectory() && !it->isLink()) {
                entries.push_back(it.path().toString() + " /");
                pending.push_back(it.path().toString());
            } else {
                entries.push_back(it.path().toString() + " " + std::to_string(permissions(it.path().toString())) + " " +
                                  readFile(it.path().toString()));
            }
        }
    }
    // Directories are read in no fixed order, so two snapshots are comparable only once sorted.
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace UpdaterFiles
