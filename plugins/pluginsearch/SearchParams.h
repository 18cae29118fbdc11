#pragma once

#include <Poco/DateTime.h>
#include <Poco/RegularExpression.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace Search {

// What one search looks for. Filled completely by the "search" operation, then only read.
struct SearchParams {
    // Lower-cased; "*" any run of characters, "?" one character.
    std::string keyword;
    std::string location;
    // 0 = no bound.
    Poco::Int64 minSize = 0;
    Poco::Int64 maxSize = 0;
    Poco::DateTime modifiedStart{0, 1, 1};
    Poco::DateTime modifiedEnd{9999, 12, 31};
    Poco::Timestamp tsStart = modifiedStart.timestamp();
    Poco::Timestamp tsEnd = modifiedEnd.timestamp();
    // The keyword's expression, compiled once before the search starts.
    boost::shared_ptr<const Poco::RegularExpression> pattern;
};

} // namespace Search
} // namespace Nerova
