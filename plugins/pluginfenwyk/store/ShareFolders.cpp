/*
 * Keeps directory handles by path for one list of shares, remembering failed opens too, and closes
 * them together at the end.
 */
#include "pluginfenwyk/store/ShareFolders.h"

#include <fcntl.h>
#include <unistd.h>

namespace Nerova {
namespace Fenwyk {

ShareFolders::~ShareFolders() {
    for (const auto& folder : m_open)
        if (folder.second >= 0) ::close(folder.second);
}

int ShareFolders::open(std::string_view path) {
    // Shares of one folder tend to follow one another.
    if (m_last != m_open.end() && m_last->first == path) return m_last->second;
    const std::string folder(path);
    const auto found = m_open.find(folder);
    if (found != m_open.end()) {
        m_last = found;
        return found->second;
    }
    // Past the limit a new folder gets -1 and is not remembered, while those already held are
    // still found.
    if (m_open.size() >= MAX_OPEN) return -1;
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // A failed open is stored as -1 and not tried again. Inserting may rehash the map and
    // invalidate the old m_last, so it is replaced in the same step.
    m_last = m_open.emplace(folder, fd).first;
    return fd;
}

} // namespace Fenwyk
} // namespace Nerova
