#pragma once

#include <Poco/DateTime.h>
#include <Poco/Zip/Compress.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace TestSupport {

// Writes a zip archive holding the given entries (name to bytes).
inline void writeZip(const std::string& path, const std::map<std::string, std::string>& entries) {
    std::ofstream out(path, std::ios::binary);
    Poco::Zip::Compress compress(out, true);
    for (const auto& entry : entries) {
        std::istringstream in(entry.second);
        compress.addFile(in, Poco::DateTime(), Poco::Path(entry.first, Poco::Path::PATH_UNIX));
    }
    compress.close();
}

} // namespace TestSupport
