#pragma once

#include "morvath/Api.h"

#include <Poco/Mutex.h>
#include <Poco/Zip/ZipArchive.h>

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Nerova {
namespace Util {

// Reads files out of one zip archive by their exact entry names; never from the disk beside it.
// An archive is taken to stay as it was while it is set: its directory and its small entries
// are kept in memory once read.
class MORVATH_API VirtualFS {
public:
    VirtualFS();
    ~VirtualFS();

    std::string getArchive() const;
    // False when the archive cannot be read; the path is kept either way.
    bool setArchive(const std::string& archivePath);

    // Writes the entry's bytes to out and their count to size. A missing entry reads as size 0
    // and false. An archive that cannot be read throws Nerova::Exception.
    bool readFile(const std::string& name, std::ostream& out, long long& size);
    bool exists(const std::string& name);
    // The names of the archive's files, folders left out.
    std::vector<std::string> fileNames();

private:
    std::shared_ptr<const Poco::Zip::ZipArchive> directory();
    std::shared_ptr<const std::string> cached(const std::string& name) const;
    void keep(const std::string& name, const std::string& bytes);

    mutable Poco::FastMutex m_mutex;
    std::string m_archive;
    std::shared_ptr<const Poco::Zip::ZipArchive> m_directory;
    std::map<std::string, std::shared_ptr<const std::string>> m_entries;
    std::size_t m_cachedBytes = 0;
};

} // namespace Util
} // namespace Nerova
