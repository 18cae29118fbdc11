#pragma once

#include "morvath/Api.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/Worker.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace Nerova {
namespace Util {

// Copies a file or a folder with everything below it into a destination folder, under its own
// name, on a thread of its own. The copy is made under a hidden temporary name in the
// destination folder and renamed onto its name only once whole, never replacing what is
// there; a failure or stop() removes the temporary copy. Links are copied as links; FIFOs,
// sockets and devices are skipped and logged; no set-id bit is copied. Its progress is logged
// every 5 seconds and at the end.
class MORVATH_API FolderCopyActivity {
public:
    // Called on the copy's thread with each entry's source path before the entry is copied;
    // what it throws fails the copy there (tests).
    using EntryHook = std::function<void(const std::string& entry)>;

    // Starts nothing: activity().start() does. The folders are opened by name when the copy starts.
    FolderCopyActivity(const std::string& source, const std::string& destination);
    // The entry name of the open folder sourceFolder into the open folder destination: the copy
    // reads and writes there, whatever their names lead to by then.
    FolderCopyActivity(const OpenedFile::Ptr& sourceFolder, const std::string& name, const OpenedFile::Ptr& destination);
    // Stops a running copy and waits for its end. Never from the copy's own thread.
    ~FolderCopyActivity();

    FolderCopyActivity(const FolderCopyActivity&) = delete;
    FolderCopyActivity& operator=(const FolderCopyActivity&) = delete;

    Worker<FolderCopyActivity>& activity() { return m_activity; }

    // The destination folder followed by the source's name.
    const std::string& target() const { return m_target; }
    // Entries and bytes copied so far.
    std::uint64_t entries() const { return m_entries; }
    std::uint64_t bytes() const { return m_bytes; }
    // True once the whole copy stands under its name.
    bool succeeded() const { return m_succeeded; }

    // Takes a job over from an owner that goes: a finished job is freed at once, a running one
    // once its copy has ended.
    static void release(FolderCopyActivity* job);
    // Waits for the end of every copy released so far and frees them: the server's stop.
    static void waitForReleased();

    static void setEntryHook(EntryHook hook);

private:
    void run();

    std::string m_source;
    std::string m_destination;
    std::string m_target;
    // Given open, or null: opened by name at the start.
    OpenedFile::Ptr m_sourceFolder;
    OpenedFile::Ptr m_destinationFolder;
    std::atomic<std::uint64_t> m_entries;
    std::atomic<std::uint64_t> m_bytes;
    std::atomic<bool> m_succeeded;
    // Last, so that it is gone before anything its run uses.
    Worker<FolderCopyActivity> m_activity;
};

} // namespace Util
} // namespace Nerova
