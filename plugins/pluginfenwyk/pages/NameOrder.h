#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Nerova {
namespace Fenwyk {

// The listing order of the share pages: bytes compared one by one as signed numbers after
// folding ASCII capitals to small letters, so names beginning with a non-ASCII byte come
// first; a proper prefix sorts before the longer name.
struct ncompare {
    bool operator()(std::string_view a, std::string_view b) const { return order(a, b) < 0; }

    // Below, at or above zero as a sort before, with or after b.
    static int order(std::string_view a, std::string_view b) {
        const std::size_t n = std::min(a.size(), b.size());
        std::size_t i = 0;
        while (i < n) {
            // The names of one folder often share a long beginning: skip it eight bytes a step.
            while (i + 8 <= n && word(a, i) == word(b, i)) i += 8;
            while (i < n && a[i] == b[i]) ++i;
            if (i == n) break;
            const signed char x = fold(a[i]);
            const signed char y = fold(b[i]);
            if (x != y) return x < y ? -1 : 1;
            ++i;
        }
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }

    static signed char fold(char c) { return static_cast<signed char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c); }

private:
    static std::uint64_t word(std::string_view text, std::size_t at) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + at, sizeof w);
        return w;
    }
};

// ncompare, with names it holds equal (Readme.txt and README.TXT) in byte order, so that
// every entry of a folder keeps its own place.
struct ListingOrder {
    bool operator()(std::string_view a, std::string_view b) const {
        const int order = ncompare::order(a, b);
        return order != 0 ? order < 0 : a < b;
    }
};

} // namespace Fenwyk
} // namespace Nerova
