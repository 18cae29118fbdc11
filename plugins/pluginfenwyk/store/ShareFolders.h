#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace Nerova {
namespace Fenwyk {

// The folders that hold the locations of a list of shares, each opened once, so that each
// location's status is read relative to its folder rather than by walking its whole path again.
// Used by one thread; the folders are closed when it goes.
class ShareFolders {
public:
    ShareFolders() = default;
    ~ShareFolders();
    ShareFolders(const ShareFolders&) = delete;
    ShareFolders& operator=(const ShareFolders&) = delete;

    // The open folder, or -1 when it does not open or too many are open already.
    int open(std::string_view folder);

private:
    static const std::size_t MAX_OPEN = 64;
    std::unordered_map<std::string, int> m_open;
    std::unordered_map<std::string, int>::const_iterator m_last = m_open.end();
};

} // namespace Fenwyk
} // namespace Nerova
