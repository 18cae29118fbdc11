#pragma once

#include <algorithm>
#include <map>
#include <string>

namespace Nerova {
namespace Fenwyk {

// The listing order of the share pages: bytes compared one by one as signed numbers after
// folding ASCII capitals to small letters, so names beginning with a non-ASCII byte come
// first; a proper prefix sorts before the longer name.
struct ncompare {
    bool operator()(const std::string& a, const std::string& b) const { return order(a, b) < 0; }

    // Below, at or above zero as a sorts before, with or after b.
    static int order(const std::string& a, const std::string& b) {
        const std::string::size_type n = std::min(a.size(), b.size());
        for (std::string::size_type i = 0; i < n; ++i) {
            if (a[i] == b[i]) continue;
            const signed char x = fold(a[i]);
            const signed char y = fold(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }

    static signed char fold(char c) { return static_cast<signed char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c); }
};

// ncompare, with names it holds equal (Readme.txt and README.TXT) in byte order, so that
// every entry of a folder keeps its own key.
struct ListingOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        const int order = ncompare::order(a, b);
        return order != 0 ? order < 0 : a < b;
    }
};

// Entry name to what the page writes for it, in listing order.
using NameMap = std::map<std::string, std::string, ListingOrder>;

} // namespace Fenwyk
} // namespace Nerova
