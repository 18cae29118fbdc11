#pragma once

#include "morvath/Api.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <string>

namespace Nerova {
namespace System {

// Streams a file from disk as the body of a response: whole, or one byte range, or only its
// headers for HEAD. The body goes from the file to the socket with sendfile, so the bytes never
// pass through user space.
class MORVATH_API FileSender {
public:
    enum Outcome { SENT, NOT_FOUND, NOT_SATISFIABLE, ABORTED };

    struct Range {
        long long first = 0;
        long long last = -1;
    };
    enum RangeKind { WHOLE, PART, UNSATISFIABLE };

    // Headers already set on response ("Content-Type", "Content-Disposition", "Cache-Control")
    // go out with the file. A path that names no regular file gets the not-found page.
    static Outcome send(const std::string& path, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

    // Reads a "Range" header against the file's size. Several ranges, other units and
    // malformed values ask for the whole file.
    static RangeKind parseRange(const std::string& header, long long size, Range& range);
};

} // namespace System
} // namespace Nerova
