#pragma once

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <string>

namespace TestSupport {

// A fresh folder under the system's temp folder, removed with its contents at the end.
class TempDir {
public:
    TempDir() : m_path(Poco::TemporaryFile::tempName()) { Poco::File(m_path).createDirectories(); }
    // Under parent instead, such as a folder in memory for a test whose files must not wait for
    // the disk.
    explicit TempDir(const std::string& parent) : m_path(Poco::TemporaryFile::tempName(parent)) {
        Poco::File(m_path).createDirectories();
    }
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
    std::string m_path;
};

} // namespace TestSupport
