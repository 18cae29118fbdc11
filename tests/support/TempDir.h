#pragma once

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace TestSupport {

// A fresh folder under the system's temp folder, removed with its contents at the end.
class TempDir {
public:
    TempDir() : m_path(made(Poco::Path::temp())) {}
    // Under parent instead, such as a folder in memory for a test whose files must not wait for
    // the disk.
    explicit TempDir(const std::string& parent) : m_path(made(parent)) {}
    ~TempDir() {
        try {
            Poco::File(m_path).remove(true);
        } catch (...) {
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path + "/" + name
    std::string file(const std::string& name) const { return Poco::Path(Poco::Path::forDirectory(m_path), name).toString(); }

private:
    // A new folder of its own: a name made from the process id is used again once the ids wrap,
    // and a folder a killed test left there would hand its files to the next one.
    static std::string made(const std::string& parent) {
        std::string pattern = Poco::Path(Poco::Path::forDirectory(parent), "nerova-test-XXXXXX").toString();
        if (!::mkdtemp(&pattern[0])) throw Poco::FileException("cannot make a folder in " + parent);
        ::chmod(pattern.c_str(), 0755); // as a folder made the ordinary way
        return pattern;
    }

    std::string m_path;
};

} // namespace TestSupport
