#include "pluginfenwyk/pages/FolderListing.h"

#include "pluginfenwyk/pages/NameOrder.h"

#include <algorithm>

namespace Nerova {
namespace Fenwyk {

namespace {

// Eight bytes of a name from at on, folded and shifted so that they compare as unsigned numbers
// in ncompare's order; a name that ends before them is padded with the lowest value.
std::uint64_t orderKey(std::string_view name, std::size_t at) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint64_t byte = at + i < name.size() ? static_cast<std::uint8_t>(ncompare::fold(name[at + i]) + 128) : 0;
        key = (key << 8) | byte;
    }
    return key;
}

} // namespace

void FolderListing::add(std::string_view name, long long size, Poco::Timestamp modified) {
    m_entries.push_back(Entry{m_names.size(), name.size(), size, modified, 0});
    m_names.append(name);
}

void FolderListing::sort() {
    if (m_entries.size() < 2) return;
    const std::string_view names(m_names);
    auto nameOf = [names](const Entry& entry) { return names.substr(entry.at, entry.length); };
    // The names of one folder often begin alike ("IMG_", "file number "): bytes that all names
    // share decide nothing, so the keys hold the bytes after them.
    std::string_view common = nameOf(m_entries.front());
    for (const Entry& entry : m_entries) {
        const std::string_view name = nameOf(entry);
        const std::size_t n = std::min(common.size(), name.size());
        std::size_t i = 0;
        while (i < n && common[i] == name[i]) ++i;
        common = common.substr(0, i);
    }
    const std::size_t skip = common.size();
    for (Entry& entry : m_entries) entry.key = orderKey(nameOf(entry), skip);
    // Keys that differ order their names as ncompare does; equal keys leave it to the names.
    std::sort(m_entries.begin(), m_entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.key != b.key) return a.key < b.key;
        return ListingOrder()(nameOf(a).substr(skip), nameOf(b).substr(skip));
    });
}

} // namespace Fenwyk
} // namespace Nerova
