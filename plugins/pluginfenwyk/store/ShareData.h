#pragma once

#include "pluginfenwyk/store/Fenwyk.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <utility>
#include <vector>

namespace Nerova {
namespace Fenwyk {

// One share of a device's share list with its guests.
struct ShareData {
    boost::shared_ptr<Fenwyk> share;
    // (user name, access): access 1 reads and writes, 0 only reads. Read-only names first,
    // then the writers, each group sorted, every name once.
    std::vector<std::pair<std::string, int>> users;
};

} // namespace Fenwyk
} // namespace Nerova
