/*
 * Serves files out of one zip archive, parsing its directory when first needed and keeping small
 * entries in memory. A read tries the kept entries first, then finds the entry's header in the
 * directory and unpacks it through a file stream of its own. One mutex guards the path, the
 * directory and the kept entries. The helpers take it themselves and it is not recursive, so none
 * may be called with it held; unpacking runs without it, so one long read does not hold up others.
 */
#include "morvath/runtime/VirtualFS.h"

#include "morvath/util/Exception.h"

#include <Poco/CountingStream.h>
#include <Poco/Exception.h>
#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipStream.h>

#include <fstream>
#include <sstream>

namespace Nerova {
namespace Util {

namespace {

// Style sheets, scripts and page images are asked for again and again and are kept; larger
// entries are read from the archive each time.
const std::size_t MAX_KEPT_ENTRY = 1 << 20;
// 16 MiB in all. Nothing is dropped to make room: once an entry no longer fits, it is unpacked on
// each read until setArchive empties the store.
const std::size_t MAX_KEPT_TOTAL = 16 << 20;

} // namespace

VirtualFS::VirtualFS() = default;
VirtualFS::~VirtualFS() = default;

std::string VirtualFS::getArchive() const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_archive;
}

bool VirtualFS::setArchive(const std::string& archivePath) {
    {
        // This scope ends before directory() is called below, which locks the same mutex and would
        // deadlock otherwise.
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_archive = archivePath;
        m_directory.reset();
        m_entries.clear();
        m_cachedBytes = 0;
    }
    try {
        return directory() != nullptr;
    } catch (Nerova::Exception&) {
        return false;
    }
}

// Callers get shared ownership, so a directory in use outlives a setArchive that resets the
// member.
std::shared_ptr<const Poco::Zip::ZipArchive> VirtualFS::directory() {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (m_directory) return m_directory;
    if (m_archive.empty()) throw Nerova::Exception("No archive set");
    std::ifstream in(m_archive, std::ios::binary);
    if (!in) throw Nerova::Exception("Cannot open archive", m_archive);
    try {
        // If parsing throws, the member stays null and the next call tries the archive again.
        m_directory = std::make_shared<const Poco::Zip::ZipArchive>(in);
    } catch (Poco::Exception& e) {
        throw Nerova::Exception("Cannot read archive " + m_archive, e.displayText());
    }
    return m_directory;
}

std::shared_ptr<const std::string> VirtualFS::cached(const std::string& name) const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : it->second;
}

void VirtualFS::keep(const std::string& name, const std::string& bytes) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // Two readers may unpack the same entry at once; the second copy is dropped here, so its bytes
    // are not counted twice.
    if (m_cachedBytes + bytes.size() > MAX_KEPT_TOTAL || m_entries.count(name)) return;
    m_entries[name] = std::make_shared<const std::string>(bytes);
    m_cachedBytes += bytes.size();
}

bool VirtualFS::readFile(const std::string& name, std::ostream& out, long long& size) {
    size = 0;
    if (std::shared_ptr<const std::string> bytes = cached(name)) {
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        size = static_cast<long long>(bytes->size());
        // An empty entry gives false here just as it does when read from the archive.
        return size > 0;
    }
    std::shared_ptr<const Poco::Zip::ZipArchive> dir = directory();
    auto it = dir->findHeader(name);
    if (it == dir->headerEnd() || it->second.isDirectory()) return false;
    std::ifstream in(getArchive(), std::ios::binary);
    if (!in) throw Nerova::Exception("Cannot open archive", getArchive());
    // A small entry is gathered in memory before out gets a byte of it. A larger one goes straight
    // to out, so an exception can leave part of it there.
    const bool small = it->second.getUncompressedSize() <= MAX_KEPT_ENTRY;
    std::ostringstream kept;
    try {
        Poco::Zip::ZipInputStream entry(in, it->second);
        Poco::CountingOutputStream counted(small ? static_cast<std::ostream&>(kept) : out);
        Poco::StreamCopier::copyStream(entry, counted);
        size = static_cast<long long>(counted.chars());
    } catch (Poco::Exception& e) {
        throw Nerova::Exception("Cannot read " + name + " from the archive", e.displayText());
    }
    if (small) {
        const std::string bytes = kept.str();
        // The header only states a size; the bytes actually unpacked are measured before they are
        // kept.
        if (bytes.size() <= MAX_KEPT_ENTRY) keep(name, bytes);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return size > 0;
}

bool VirtualFS::exists(const std::string& name) {
    std::shared_ptr<const Poco::Zip::ZipArchive> dir = directory();
    // A folder's own entry counts as existing, though readFile returns false for it.
    return dir->findHeader(name) != dir->headerEnd();
}

std::vector<std::string> VirtualFS::fileNames() {
    std::shared_ptr<const Poco::Zip::ZipArchive> dir = directory();
    std::vector<std::string> names;
    for (auto it = dir->headerBegin(); it != dir->headerEnd(); ++it)
        if (!it->second.isDirectory()) names.push_back(it->first);
    return names;
}

} // namespace Util
} // namespace Nerova
