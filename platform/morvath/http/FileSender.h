#pragma once

#include "morvath/Api.h"
#include "morvath/util/OpenedFile.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Timestamp.h>

#include <string>

namespace Nerova {
namespace System {

// Streams a file from disk as the body of a response: whole, or one byte range, or only its
// headers for HEAD, with its validators ("ETag", "Last-Modified"); a range is sent only of the
// version "If-Range" names. The body goes from the file to the socket with sendfile, so the bytes never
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
    // go out with the file; a text type that names no charset gets "charset=utf-8" when the
    // file's first 64 KiB are UTF-8. A path that names no regular file gets the not-found page.
    static Outcome send(const std::string& path, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    // The same for a file opened and checked already: its descriptor is what is sent.
    static Outcome send(const Util::OpenedFile& file, Poco::Net::HTTPServerRequest& request,
                        Poco::Net::HTTPServerResponse& response);

    // The strong entity tag of one version of a file: its inode, size and modification time.
    static std::string entityTag(unsigned long long inode, long long size, long long mtimeSeconds, long mtimeNanoseconds);
    // Whether an "If-Range" value names the version with this tag and modification time.
    static bool ifRangeMatches(const std::string& header, const std::string& etag, const Poco::Timestamp& modified,
                               const Poco::Timestamp& now);

    // Reads a "Range" header against the file's size. Several ranges, other units and
    // malformed values ask for the whole file.
    static RangeKind parseRange(const std::string& header, long long size, Range& range);

private:
    // path names the file in the log only.
    static Outcome sendOpen(int fd, const std::string& path, Poco::Net::HTTPServerRequest& request,
                            Poco::Net::HTTPServerResponse& response);
};

} // namespace System
} // namespace Nerova
