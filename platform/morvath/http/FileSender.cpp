#include "morvath/http/FileSender.h"

#include "morvath/http/ConnectionSocket.h"
#include "morvath/http/ReplyWriter.h"
#include "morvath/http/TransferPace.h"
#include "morvath/util/FileDescriptor.h"
#include "morvath/util/ServerSettings.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>

#include <glib.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <istream>
#include <memory>
#include <vector>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("HTTP"); }

const std::size_t COPY_BUFFER = 256 * 1024;

bool parseNumber(const std::string& text, long long& value) {
    Poco::UInt64 number = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    if (!Poco::NumberParser::tryParseUnsigned64(text, number) || number > static_cast<Poco::UInt64>(LLONG_MAX)) return false;
    value = static_cast<long long>(number);
    return true;
}

// Sends length bytes of fd from offset straight to the socket; false when the peer went away,
// took the bytes slower than the pace or the file got shorter.
bool sendRange(int fd, Poco::Net::StreamSocket& socket, long long offset, long long length, TransferPace pace) {
    // The pace counts what the client took: what only fills the socket's buffers does not.
    pace.start();
    // Full segments for the bulk of the file; the connection's small replies go out at once again after it.
    const bool noDelay = socket.getNoDelay();
    socket.setNoDelay(false);
    const int out = socket.impl()->sockfd();
    const long long unsentBefore = ConnectionSocket::unsentBytes(out);
    off_t position = static_cast<off_t>(offset);
    long long remaining = length;
    while (remaining > 0) {
        const long long taken = length - remaining + unsentBefore - ConnectionSocket::unsentBytes(out);
        const Poco::Timestamp::TimeDiff left = pace.deadline(taken) - Poco::Timestamp();
        if (left <= 0) break;
        // The call returns by the deadline with what it could send; the pace decides again then.
        socket.setSendTimeout(Poco::Timespan(std::min<Poco::Timestamp::TimeDiff>(left, 3600LL * 1000000)));
        const std::size_t chunk = static_cast<std::size_t>(std::min<long long>(remaining, 1LL << 30));
        const ssize_t sent = ::sendfile(out, fd, &position, chunk);
        if (sent > 0) {
            remaining -= sent;
            continue;
        }
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        break;
    }
    if (remaining == 0 && noDelay) socket.setNoDelay(true);
    return remaining == 0;
}

bool copyRange(int fd, std::ostream& out, long long offset, long long length) {
    std::vector<char> buffer(COPY_BUFFER);
    while (length > 0 && out) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<long long>(length, static_cast<long long>(buffer.size())));
        const ssize_t got = ::pread(fd, buffer.data(), chunk, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.write(buffer.data(), got);
        offset += got;
        length -= got;
    }
    out.flush();
    return length == 0 && static_cast<bool>(out);
}

// How much of a text the encoding is judged by.
const std::size_t CHARSET_SAMPLE = 64 * 1024;

// The type with "charset=utf-8" for a text type that names no charset, when the file's first
// bytes are UTF-8 (a character cut by the end of the sample counts); "" to leave it as it is.
std::string textCharset(const std::string& contentType, int fd, long long size) {
    std::unique_ptr<Poco::Net::MediaType> type;
    try {
        type.reset(new Poco::Net::MediaType(contentType));
    } catch (Poco::Exception&) {
        return "";
    }
    if (Poco::icompare(type->getType(), "text") != 0 || type->hasParameter("charset")) return "";
    std::string sample(static_cast<std::size_t>(std::min<long long>(size, static_cast<long long>(CHARSET_SAMPLE))), '\0');
    std::size_t got = 0;
    while (got < sample.size()) {
        const ssize_t n = ::pread(fd, &sample[got], sample.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += static_cast<std::size_t>(n);
    }
    const gchar* end = nullptr;
    if (!g_utf8_validate(sample.data(), static_cast<gssize>(sample.size()), &end)) {
        const std::size_t rest = sample.size() - static_cast<std::size_t>(end - sample.data());
        const bool cut = size > static_cast<long long>(sample.size()) && rest < 4 &&
                         g_utf8_get_char_validated(end, static_cast<gssize>(rest)) == static_cast<gunichar>(-2);
        if (!cut) return "";
    }
    type->setParameter("charset", "utf-8");
    return type->toString();
}

// Types a browser runs scripts in when it shows them as a page.
bool isScriptCapable(const std::string& contentType) {
    try {
        Poco::Net::MediaType type(contentType);
        const std::string sub = Poco::toLower(type.getSubType());
        return type.matches("text", "html") || type.matches("application", "xhtml+xml") || type.matches("image", "svg+xml") ||
               type.matches("text", "xml") || type.matches("application", "xml") ||
               (sub.size() > 4 && sub.compare(sub.size() - 4, 4, "+xml") == 0);
    } catch (Poco::Exception&) {
        // A type no browser can read is one it may sniff.
        return true;
    }
}

} // namespace

std::string FileSender::entityTag(unsigned long long inode, long long size, long long mtimeSeconds, long mtimeNanoseconds) {
    return "\"" + Poco::NumberFormatter::formatHex(static_cast<Poco::UInt64>(inode)) + "-" +
           Poco::NumberFormatter::formatHex(static_cast<Poco::UInt64>(size)) + "-" +
           Poco::NumberFormatter::formatHex(static_cast<Poco::UInt64>(mtimeSeconds)) + "." +
           Poco::NumberFormatter::formatHex(static_cast<Poco::UInt64>(mtimeNanoseconds)) + "\"";
}

bool FileSender::ifRangeMatches(const std::string& header, const std::string& etag, const Poco::Timestamp& modified,
                                const Poco::Timestamp& now) {
    const std::string value = Poco::trim(header);
    // An entity tag matches only strongly: a weak one never does.
    if (!value.empty() && (value[0] == '"' || value.compare(0, 2, "W/") == 0)) return value == etag;
    Poco::DateTime date;
    int zone = 0;
    if (!Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::HTTP_FORMAT, value, date, zone)) return false;
    date.makeUTC(zone);
    // A date names one version only when the file has not changed in the second it names, nor since.
    const Poco::Timestamp::TimeDiff second = Poco::Timestamp::resolution();
    const Poco::Timestamp::TimeDiff modifiedSecond = modified.epochMicroseconds() / second * second;
    return date.timestamp().epochMicroseconds() == modifiedSecond && now - modified >= second;
}

FileSender::RangeKind FileSender::parseRange(const std::string& header, long long size, Range& range) {
    const std::string value = Poco::trim(header);
    if (value.compare(0, 6, "bytes=") != 0) return WHOLE;
    const std::string byteRange = Poco::trim(value.substr(6));
    const std::string::size_type dash = byteRange.find('-');
    if (byteRange.find(',') != std::string::npos || dash == std::string::npos) return WHOLE;
    const std::string from = Poco::trim(byteRange.substr(0, dash));
    const std::string to = Poco::trim(byteRange.substr(dash + 1));
    long long first = 0;
    long long last = 0;
    if (from.empty()) {
        // The final bytes of the file.
        if (!parseNumber(to, last)) return WHOLE;
        if (last == 0 || size == 0) return UNSATISFIABLE;
        range.first = size > last ? size - last : 0;
        range.last = size - 1;
        return PART;
    }
    if (!parseNumber(from, first)) return WHOLE;
    if (to.empty()) {
        last = size - 1;
    } else if (!parseNumber(to, last) || last < first) {
        return WHOLE;
    }
    if (first >= size) return UNSATISFIABLE;
    range.first = first;
    range.last = std::min(last, size - 1);
    return PART;
}

FileSender::Outcome FileSender::send(const std::string& path, Poco::Net::HTTPServerRequest& request,
                                     Poco::Net::HTTPServerResponse& response) {
    Util::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return sendOpen(file.get(), path, request, response);
}

FileSender::Outcome FileSender::send(const Util::OpenedFile& file, Poco::Net::HTTPServerRequest& request,
                                     Poco::Net::HTTPServerResponse& response) {
    return sendOpen(file.descriptor(), file.path(), request, response);
}

FileSender::Outcome FileSender::sendOpen(int fd, const std::string& path, Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        response.erase("Content-Disposition");
        response.erase("Cache-Control");
        ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "Not Found",
                              "The file you asked for is not there.");
        return NOT_FOUND;
    }
    const long long size = static_cast<long long>(info.st_size);
    const std::string etag = entityTag(static_cast<unsigned long long>(info.st_ino), size, static_cast<long long>(info.st_mtim.tv_sec),
                                       static_cast<long>(info.st_mtim.tv_nsec));
    const Poco::Timestamp modified = Poco::Timestamp::fromEpochTime(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1000;
    response.set("ETag", etag);
    response.set("Last-Modified", Poco::DateTimeFormatter::format(modified, Poco::DateTimeFormat::HTTP_FORMAT));
    // Guests' files are served on the owner's origin: none may pass for a script, none may run one.
    response.set("X-Content-Type-Options", "nosniff");
    if (isScriptCapable(response.getContentType())) response.set("Content-Security-Policy", "sandbox");
    // A browser that must guess a text's encoding guesses wrong for UTF-8.
    const std::string charset = textCharset(response.getContentType(), fd, size);
    if (!charset.empty()) response.setContentType(charset);

    Range range;
    range.last = size - 1;
    RangeKind kind = request.has("Range") ? parseRange(request.get("Range"), size, range) : WHOLE;
    // A resume against another version of the file gets the whole of this one, never a splice.
    if (kind != WHOLE && request.has("If-Range") && !ifRangeMatches(request.get("If-Range"), etag, modified, Poco::Timestamp())) {
        kind = WHOLE;
        range.first = 0;
        range.last = size - 1;
    }
    response.set("Accept-Ranges", "bytes");
    if (kind == UNSATISFIABLE) {
        response.set("Content-Range", "bytes */" + Poco::NumberFormatter::format(size));
        response.erase("Content-Disposition");
        ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE, "Range Not Satisfiable",
                              "The range you asked for lies outside the file.");
        return NOT_SATISFIABLE;
    }
    if (kind == PART) {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT);
        response.set("Content-Range", "bytes " + Poco::NumberFormatter::format(range.first) + "-" +
                                          Poco::NumberFormatter::format(range.last) + "/" + Poco::NumberFormatter::format(size));
    } else {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
    }
    const long long length = range.last - range.first + 1;
    response.setContentLength64(length);
    std::ostream& out = response.send();
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD || length == 0) return SENT;
    out.flush();

    bool complete = false;
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    try {
        const ConnectionSocket* connection = ConnectionSocket::of(request);
        const TransferPace pace = connection ? connection->sendingPace()
                                             : TransferPace(ServerSettings::requestHeadTimeoutMs(), ServerSettings::minSendBytesPerSecond());
        complete = impl ? sendRange(fd, impl->socket(), range.first, length, pace) : copyRange(fd, out, range.first, length);
    } catch (Poco::Exception& e) {
        logger().information("Sending " + path + " failed: " + e.displayText());
    }
    if (complete) return SENT;
    logger().information("Transfer of " + path + " aborted");
    // The body is short of its announced length: the connection cannot carry another request.
    if (impl) {
        try {
            impl->socket().shutdown();
        } catch (Poco::Exception&) {
        }
    }
    return ABORTED;
}

} // namespace System
} // namespace Nerova
