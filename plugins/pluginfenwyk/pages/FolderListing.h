#pragma once

#include <Poco/Timestamp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Nerova {
namespace Fenwyk {

// The entries of a folder that a page lists, put in listing order (ListingOrder) once all are
// in. Their names are kept in one text, so that a folder of many thousand entries costs a few
// allocations, not one or two for each entry.
class FolderListing {
public:
    void add(std::string_view name, long long size = 0, Poco::Timestamp modified = Poco::Timestamp(0));
    void sort();

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    std::string_view name(std::size_t i) const { return std::string_view(m_names).substr(m_entries[i].at, m_entries[i].length); }
    long long fileSize(std::size_t i) const { return m_entries[i].size; }
    Poco::Timestamp modified(std::size_t i) const { return m_entries[i].modified; }
    // The bytes of all names together.
    std::size_t nameBytes() const { return m_names.size(); }

private:
    struct Entry {
        std::size_t at;
        std::size_t length;
        long long size;
        Poco::Timestamp modified;
        // The sort's key (FolderListing.cpp).
        std::uint64_t key;
    };

    std::string m_names;
    std::vector<Entry> m_entries;
};

} // namespace Fenwyk
} // namespace Nerova
