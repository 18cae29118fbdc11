#include "morvath/http/MultipartScanner.h"

#include <Poco/Net/NetException.h>
#include <Poco/String.h>

#include <cstring>
#include <sstream>
#include <typeinfo>

namespace Nerova {
namespace System {

POCO_IMPLEMENT_EXCEPTION(MalformedBodyException, Poco::DataFormatException, "Malformed multipart body")
POCO_IMPLEMENT_EXCEPTION(CutBodyException, Poco::DataFormatException, "Multipart body cut short")
POCO_IMPLEMENT_EXCEPTION(BodyTooLargeException, Poco::DataFormatException, "Multipart body too large")

MultipartScanner::MultipartScanner(std::istream& in, const std::string& boundary, std::size_t maxHeaderBytes,
                                   long long maxBytes)
    : m_in(in), m_delimiter("\r\n--" + boundary), m_maxHeaderBytes(maxHeaderBytes), m_maxBytes(maxBytes),
      m_buffer(BLOCK_SIZE + maxHeaderBytes + m_delimiter.size() + 8) {
    // The first delimiter may open the body without a line break before it: one is put in
    // front, and whatever comes before the first delimiter is a preamble, read as a part.
    m_buffer[0] = '\r';
    m_buffer[1] = '\n';
    m_end = 2;
    m_inPart = true;
}

bool MultipartScanner::fill() {
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_end == m_buffer.size() || !m_in) return false;
    // Never read past the limit ahead of need: the parts that end before it are handed out
    // whole, and only a byte the parts need beyond it makes the body too large.
    const long long left = m_maxBytes - m_consumed;
    if (left <= 0) {
        if (m_in.peek() != std::char_traits<char>::eof()) throw BodyTooLargeException("The body is larger than allowed");
        return false;
    }
    const std::size_t room = m_buffer.size() - m_end;
    const std::size_t want = static_cast<unsigned long long>(left) < room ? static_cast<std::size_t>(left) : room;
    m_in.read(m_buffer.data() + m_end, static_cast<std::streamsize>(want));
    const std::size_t got = static_cast<std::size_t>(m_in.gcount());
    m_end += got;
    m_consumed += static_cast<long long>(got);
    return got > 0;
}

bool MultipartScanner::need(std::size_t n) {
    while (m_end - m_begin < n)
        if (!fill()) return false;
    return true;
}

std::size_t MultipartScanner::read(const char*& data) {
    if (!m_inPart || m_atDelimiter) return 0;
    for (;;) {
        const char* begin = m_buffer.data() + m_begin;
        const std::size_t available = m_end - m_begin;
        const void* found = ::memmem(begin, available, m_delimiter.data(), m_delimiter.size());
        if (found) {
            const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(found) - begin);
            data = begin;
            m_begin += n;
            m_atDelimiter = true;
            return n;
        }
        // The last bytes may be the start of a delimiter: they wait for the next block.
        if (available >= m_delimiter.size()) {
            const std::size_t n = available - (m_delimiter.size() - 1);
            data = begin;
            m_begin += n;
            return n;
        }
        if (!fill()) throw CutBodyException("The body ended inside a part");
    }
}

bool MultipartScanner::nextPart(Poco::Net::MessageHeader& headers) {
    if (m_closed) return false;
    const char* skipped = nullptr;
    while (read(skipped) > 0) {
    }
    if (!need(m_delimiter.size() + 2)) throw CutBodyException("The body ended at a delimiter");
    m_begin += m_delimiter.size();
    if (m_buffer[m_begin] == '-' && m_buffer[m_begin + 1] == '-') {
        m_closed = true;
        m_inPart = false;
        // The epilogue says nothing; the stream is read to its end so the connection can go on.
        m_begin = m_end;
        while (fill()) m_begin = m_end;
        return false;
    }
    // Transport padding may follow the boundary on its line.
    for (;;) {
        if (!need(2)) throw CutBodyException("The body ended at a delimiter");
        const char c = m_buffer[m_begin];
        if (c != ' ' && c != '\t') break;
        ++m_begin;
    }
    if (m_buffer[m_begin] != '\r' || m_buffer[m_begin + 1] != '\n') throw MalformedBodyException("A delimiter line has more on it");
    m_begin += 2;

    // The header block ends at an empty line; without headers that line comes at once.
    std::size_t headerEnd = 0;
    for (std::size_t searched = 0;;) {
        if (!need(2)) throw CutBodyException("The body ended in a part's headers");
        if (m_buffer[m_begin] == '\r' && m_buffer[m_begin + 1] == '\n') {
            headerEnd = 0;
            break;
        }
        const char* begin = m_buffer.data() + m_begin;
        const std::size_t available = m_end - m_begin;
        const char* from = begin + searched;
        const void* found = ::memmem(from, available - searched, "\r\n\r\n", 4);
        if (found) {
            headerEnd = static_cast<std::size_t>(static_cast<const char*>(found) - begin) + 2;
            break;
        }
        if (available > m_maxHeaderBytes) throw MalformedBodyException("A part's headers are too long");
        searched = available >= 3 ? available - 3 : 0;
        if (!fill()) throw CutBodyException("The body ended in a part's headers");
    }
    if (headerEnd > m_maxHeaderBytes) throw MalformedBodyException("A part's headers are too long");
    headers.clear();
    if (headerEnd > 0) {
        std::istringstream block(std::string(m_buffer.data() + m_begin, headerEnd) + "\r\n");
        try {
            headers.read(block);
        } catch (Poco::Net::MessageException& e) {
            throw MalformedBodyException(e.message());
        }
    }
    m_begin += headerEnd + 2;
    m_inPart = true;
    m_atDelimiter = false;
    return true;
}

bool MultipartScanner::fileName(const Poco::Net::MessageHeader& headers, std::string& name) {
    if (!headers.has("Content-Disposition")) throw MalformedBodyException("A part has no Content-Disposition");
    // Browsers quote a form's names without escapes ('"' is sent as "%22"): a backslash is part
    // of the name, and a quoted value ends at the next quote.
    const std::string value = headers.get("Content-Disposition");
    std::string::size_type at = value.find(';');
    if (Poco::icompare(Poco::trim(value.substr(0, at)), "form-data") != 0) throw MalformedBodyException("A part is no form field");
    bool found = false;
    while (at != std::string::npos) {
        const std::string::size_type start = at + 1;
        const std::string::size_type equals = value.find('=', start);
        at = value.find(';', start);
        if (equals == std::string::npos || (at != std::string::npos && equals > at)) continue;
        const std::string key = Poco::trim(value.substr(start, equals - start));
        std::string::size_type begin = value.find_first_not_of(" \t", equals + 1);
        std::string parameter;
        if (begin != std::string::npos && value[begin] == '"') {
            const std::string::size_type close = value.find('"', begin + 1);
            if (close == std::string::npos) throw MalformedBodyException("A part's disposition has an open quote");
            parameter = value.substr(begin + 1, close - begin - 1);
            at = value.find(';', close);
        } else if (begin != std::string::npos) {
            parameter = Poco::trim(value.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
        }
        if (Poco::icompare(key, "filename") == 0 && !found) {
            name = parameter;
            found = true;
        }
    }
    return found;
}

} // namespace System
} // namespace Nerova
