#pragma once

#include <Poco/Types.h>

#include <string>

namespace Nerova {
namespace Search {

// One hit of a search. Name, path and ext are already escaped for XML.
struct SearchDetail {
    std::string name;
    // "File" or "Folder".
    std::string type;
    std::string path;
    Poco::UInt64 size = 0;
    std::string ext;
    // UTC, year-month-day hours:minutes:seconds.
    std::string modified;

    std::string toXML() const;
};

} // namespace Search
} // namespace Nerova
