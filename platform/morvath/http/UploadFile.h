#pragma once

#include "morvath/Api.h"
#include "morvath/util/FileDescriptor.h"

#include <string>

namespace Nerova {
namespace System {

// One uploaded file on its way into a folder. Its bytes go to a file without a name (or, where
// the file system has no such files, under a hidden ".upload-<uuid>"), are synced to disk, and
// only then does it get its name, never replacing anything. A file that is not stored leaves
// nothing behind.
class MORVATH_API UploadFile {
public:
    enum Mode { UNNAMED_WHERE_SUPPORTED, HIDDEN_NAME };
    enum Outcome { STORED, NAME_TAKEN };

    // folderFd: the receiving folder at folderPath, opened by the caller and kept open while
    // this lives. Throws Nerova::Exception, with the system's error code, when no file can be
    // made there.
    UploadFile(int folderFd, const std::string& folderPath, Mode mode = UNNAMED_WHERE_SUPPORTED);
    // Removes the file unless it was stored.
    ~UploadFile();

    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    // Throws Nerova::Exception when the bytes cannot be written.
    void write(const char* data, std::size_t size);
    // Syncs the bytes and names the file; NAME_TAKEN leaves what has the name alone and drops
    // this file. Throws Nerova::Exception when it cannot.
    Outcome store(const std::string& name);

    long long size() const { return m_size; }
    // The file's hidden name while it has one; "" for an unnamed file.
    const std::string& hiddenName() const { return m_hidden; }

private:
    int m_folder;
    std::string m_folderPath;
    Util::FileDescriptor m_fd;
    std::string m_hidden;
    long long m_size = 0;
    bool m_stored = false;
};

} // namespace System
} // namespace Nerova
