/*
 * Writes bytes to a file that does not have its final name yet, syncs them, then gives it that
 * name in one step that fails when the name exists. An empty m_hidden means an unnamed file that
 * store() links in; otherwise store() renames the hidden one. Construct, write() as often as
 * needed, then store() once; until that succeeds, destruction discards the file.
 */
#include "morvath/http/UploadFile.h"

#include "morvath/util/Exception.h"
#include "morvath/util/PathUtil.h"

#include <Poco/UUIDGenerator.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nerova {
namespace System {

namespace {

[[noreturn]] void fail(const std::string& what, int error) { throw Nerova::Exception(what + ": " + std::strerror(error), error); }

} // namespace

UploadFile::UploadFile(int folderFd, const std::string& folderPath, Mode mode) : m_folder(folderFd), m_folderPath(folderPath) {
    if (mode == UNNAMED_WHERE_SUPPORTED) {
        // O_EXCL is left out because with O_TMPFILE it would forbid linking the file to a name
        // later.
        m_fd.reset(::openat(m_folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (m_fd.get() >= 0) return;
        // Only a file system without unnamed files takes the hidden name.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail("Cannot make the upload's file", errno);
    }
    m_hidden = ".upload-" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    m_fd.reset(::openat(m_folder, m_hidden.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (m_fd.get() < 0) {
        const int error = errno;
        m_hidden.clear();
        fail("Cannot make the upload's file", error);
    }
}

UploadFile::~UploadFile() {
    m_fd.reset();
    if (!m_stored && !m_hidden.empty()) ::unlinkat(m_folder, m_hidden.c_str(), 0);
}

void UploadFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        // One call may take fewer bytes than asked, so the loop goes on from where it stopped and
        // m_size counts only what was written.
        const ssize_t written = ::write(m_fd.get(), data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write the upload", errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        m_size += written;
    }
}

UploadFile::Outcome UploadFile::store(const std::string& name) {
    if (::fsync(m_fd.get()) != 0) fail("Cannot sync the upload", errno);
    if (m_hidden.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd.get());
        // The /proc entry is a symbolic link; AT_SYMLINK_FOLLOW makes linkat name the open file
        // behind it, not the link itself.
        if (::linkat(AT_FDCWD, self.c_str(), m_folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            int error = errno;
            // Without /proc the descriptor itself is linked, which needs more rights.
            if (error == ENOENT) error = ::linkat(m_fd.get(), "", m_folder, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
            if (error == EEXIST) return NAME_TAKEN;
            if (error != 0) fail("Cannot name the upload " + name, error);
        }
    } else {
        try {
            Util::renameNoReplaceAt(m_folder, m_hidden, m_folder, name);
        } catch (Nerova::Exception& e) {
            if (e.code() == EEXIST) return NAME_TAKEN;
            throw;
        }
    }
    // Set as soon as the name is given, so that the destructor leaves the file alone.
    m_stored = true;
    m_hidden.clear();
    // The new name itself must survive a crash too.
    ::fsync(m_folder);
    return STORED;
}

} // namespace System
} // namespace Nerova
