// The folder-zip worker.
#include "pluginfenwyk/pages/CompressFolderActivity.h"

#include "morvath/util/Exception.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/StringUtil.h"

#include <Poco/DateTime.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/Zip/Compress.h>

#include <sys/stat.h>

#include <memory>

namespace Nerova {
namespace Fenwyk {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("CompressActivity"); }

const std::string ZIP_PREFIX = "Nerova_Zip_";
const unsigned long long END_WALK = ~0ULL;

enum class Kind { FOLDER, FOLDER_LINK, OTHER_LINK, OTHER };

// What an entry is, without following a link to a folder.
Kind kindOf(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return Kind::OTHER;
    if (S_ISDIR(info.st_mode)) return Kind::FOLDER;
    if (!S_ISLNK(info.st_mode)) return Kind::OTHER;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? Kind::FOLDER_LINK : Kind::OTHER_LINK;
}

// A file the zip of top may hold: one the server may send, and no link to a file elsewhere (the
// share's neighbours included), which is no part of the folder.
bool packable(const std::string& path, Kind kind, const std::string& top) {
    return Nerova::Util::isAllowedFile(path) && (kind != Kind::OTHER_LINK || Nerova::Util::pathStaysInside(path, top));
}

bool isHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

Poco::DateTime modified(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return Poco::DateTime();
    return Poco::DateTime(Poco::Timestamp::fromEpochTime(info.st_mtime));
}

} // namespace

CompressFolderActivity::CompressFolderActivity(const std::string& folder, const std::string& zipName, Clock clock,
                                               unsigned long long sizeLimit)
    : m_activity(this, &CompressFolderActivity::run), m_folder(folder), m_zipName(zipName), m_done(false), m_result(-1),
      m_clock(clock ? clock : Clock([] { return Poco::Timestamp(); })), m_sizeLimit(sizeLimit) {
    m_lastPoll = m_clock();
}

CompressFolderActivity::~CompressFolderActivity() {
    // The run works on the members: they must outlive it.
    m_activity.stop();
    m_activity.wait();
}

Nerova::Util::Worker<CompressFolderActivity>& CompressFolderActivity::activity() { return m_activity; }

std::string CompressFolderActivity::getMessage() {
    Poco::Mutex::ScopedLock lock(m_messageMutex);
    std::string messages;
    messages.swap(m_messages);
    m_lastPoll = m_clock();
    return messages;
}

bool CompressFolderActivity::isAbandoned() {
    Poco::Mutex::ScopedLock lock(m_messageMutex);
    return (m_clock() - m_lastPoll) / Poco::Timestamp::resolution() > 60;
}

void CompressFolderActivity::deleteZip() {
    try {
        Poco::File zip(zipPath());
        if (zip.exists()) zip.remove();
    } catch (Poco::Exception& e) {
        logger().error("CompressActivity: cannot delete " + zipPath() + ": " + e.displayText());
    }
}

void CompressFolderActivity::abandonZip() {
    logger().error("CompressActivity: AbandonZip: Deleting File " + m_folder + " file " + m_zipName);
    m_activity.stop();
    if (m_activity.isRunning()) m_activity.wait(30000);
    deleteZip();
}

void CompressFolderActivity::discard() {
    m_activity.stop();
    m_activity.wait();
    deleteZip();
}

void CompressFolderActivity::run() { doActivity(); }

void CompressFolderActivity::doActivity() {
    logger().trace("CompressActivity Starting.... " + m_folder + " file " + m_zipName);
    long long result = -1;
    std::string errorText;
    try {
        result = compressFolderToZip(m_folder, m_zipName, errorText);
    } catch (Poco::Exception& e) {
        logger().error("doActivityException caught : " + e.message());
        return;
    } catch (Nerova::Exception& e) {
        logger().error("doActivityException caught : " + e.message());
        return;
    } catch (...) {
        logger().error("doActivityUnknown Exception caught : ");
        return;
    }
    if (result < 0) deleteZip();
    m_result = result;
    m_errorText = errorText;
    m_done.store(true, std::memory_order_release);
    logger().trace("CompressActivity Completed. ");
}

bool CompressFolderActivity::addFile(const std::string& path, const std::string& name, const Poco::Path& entry,
                                     Poco::Zip::Compress& writer, unsigned long long& total, std::string& errorText) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) throw Poco::FileNotFoundException(path);
    total += static_cast<unsigned long long>(info.st_size);
    if (total > m_sizeLimit) {
        errorText = "Zip File Download Size of " + Nerova::Util::readableFileSize(static_cast<long long>(m_sizeLimit), 2) + " Exceeded";
        return false;
    }
    std::unique_ptr<Poco::FileInputStream> in;
    try {
        in.reset(new Poco::FileInputStream(path));
    } catch (Poco::Exception&) {
        // A file that cannot be opened is left out; its size stays counted.
        logger().error("Zip Exception Ignoring processing file " + name);
        return true;
    }
    writer.addFile(*in, Poco::DateTime(Poco::Timestamp::fromEpochTime(info.st_mtime)), entry, Poco::Zip::ZipCommon::CM_STORE,
                   Poco::Zip::ZipCommon::CL_SUPERFAST);
    // A file that fails while it is copied would leave a short entry: the archive is no good.
    if (in->bad()) throw Poco::ReadFileException("Cannot read " + path);
    Poco::Mutex::ScopedLock lock(m_messageMutex);
    m_messages += "<message>Adding " + Nerova::Util::encodeXML(name) + "</message>";
    return true;
}

long long CompressFolderActivity::compressFolderToZip(std::string folder, std::string zipName, std::string& errorText) {
    const std::string zipPath = folder + "/" + zipName;
    Poco::FileOutputStream out(zipPath, std::ios::out | std::ios::trunc | std::ios::binary);
    Nerova::Util::setCustomPermissions(zipPath, false);
    std::unique_ptr<Poco::Zip::Compress> writer(new Poco::Zip::Compress(out, true));
    unsigned long long total = 0;
    Poco::DirectoryIterator it(folder);
    const Poco::DirectoryIterator end;
    try {
        for (; it != end; ++it) {
            if (m_activity.isStopped()) return -1;
            const std::string name = it.name();
            const std::string path = folder + "/" + name;
            const Kind kind = kindOf(path);
            if (kind == Kind::FOLDER) {
                if (isHidden(name) || name == zipName) continue;
                if (recursiveZipFolder(Poco::Path(path), *writer, total, Poco::Path(name + "/", Poco::Path::PATH_UNIX), errorText) ==
                    END_WALK)
                    return -1;
                continue;
            }
            // A link to a folder may lead anywhere, back up the tree too: it is never followed.
            if (kind == Kind::FOLDER_LINK || isHidden(name) || name.compare(0, ZIP_PREFIX.size(), ZIP_PREFIX) == 0) continue;
            if (!packable(path, kind, folder)) continue;
            if (!addFile(path, name, Poco::Path(name, Poco::Path::PATH_UNIX), *writer, total, errorText)) return -1;
        }
        writer->close();
        writer.reset();
        out.close();
        Nerova::Util::setCustomPermissions(zipPath, false);
        return static_cast<long long>(Poco::File(zipPath).getSize());
    } catch (Poco::Exception& e) {
        logger().error(e.displayText());
        errorText = "Error when creating Zip File: " + e.displayText();
    } catch (Nerova::Exception& e) {
        logger().error(e.displayText());
        errorText = "Error when creating Zip File: " + e.displayText();
    } catch (...) {
        errorText = "Unknown Error when creating Zip File";
    }
    return -1;
}

unsigned long long CompressFolderActivity::recursiveZipFolder(const Poco::Path& source, Poco::Zip::Compress& writer,
                                                              unsigned long long& total, const Poco::Path& entry,
                                                              std::string& errorText) {
    if (m_activity.isStopped()) return END_WALK;
    const std::string sourcePath = source.toString();
    if (kindOf(sourcePath) != Kind::FOLDER) throw Nerova::Exception("Not a directory: " + sourcePath);
    // The profile folder may lie in a shared one: nothing of it goes out, not even its layout.
    if (!Nerova::Util::isAllowedPath(sourcePath, false, true)) return total;
    Poco::Path folderEntry(entry);
    folderEntry.makeDirectory();
    if (folderEntry.depth() == 0) {
        folderEntry = Poco::Path(false);
        folderEntry.pushDirectory(Poco::Path(source).makeAbsolute().getFileName());
    }
    try {
        writer.addDirectory(folderEntry, modified(sourcePath));
    } catch (Poco::Exception&) {
        return 0;
    }
    for (Poco::DirectoryIterator it(sourcePath), end; it != end; ++it) {
        if (m_activity.isStopped()) return END_WALK;
        const std::string name = it.name();
        const std::string path = sourcePath + "/" + name;
        const Kind kind = kindOf(path);
        if (kind == Kind::FOLDER) {
            Poco::Path child(folderEntry);
            child.pushDirectory(name);
            if (recursiveZipFolder(Poco::Path(path), writer, total, child, errorText) == END_WALK) return END_WALK;
            continue;
        }
        if (kind == Kind::FOLDER_LINK || !packable(path, kind, m_folder)) continue;
        Poco::Path file(folderEntry);
        file.setFileName(name);
        if (!addFile(path, name, file, writer, total, errorText)) return END_WALK;
    }
    return total;
}

} // namespace Fenwyk
} // namespace Nerova
