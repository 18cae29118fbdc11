#pragma once

#include "morvath/Api.h"

#include <Poco/Exception.h>
#include <Poco/Net/MessageHeader.h>

#include <istream>
#include <string>
#include <vector>

namespace Nerova {
namespace System {

POCO_DECLARE_EXCEPTION(MORVATH_API, MalformedBodyException, Poco::DataFormatException)
// The body ended or failed before its closing boundary.
POCO_DECLARE_EXCEPTION(MORVATH_API, CutBodyException, Poco::DataFormatException)
POCO_DECLARE_EXCEPTION(MORVATH_API, BodyTooLargeException, Poco::DataFormatException)

// Reads a multipart body part by part, in large blocks: the delimiter is looked for in each
// block at once, and a part's bytes are handed out straight from the block, never copied.
class MORVATH_API MultipartScanner {
public:
    static constexpr std::size_t BLOCK_SIZE = 1 << 20;

    // maxHeaderBytes: the most a part's header block may take; maxBytes: the most the whole
    // body may take. Reading throws BodyTooLargeException only when it needs a byte past that:
    // the parts that end before it come out whole first.
    MultipartScanner(std::istream& in, const std::string& boundary, std::size_t maxHeaderBytes, long long maxBytes);

    // Moves past what is left of the current part to the next one and reads its headers; false
    // after the closing delimiter, once the stream has ended. Throws MalformedBodyException for
    // a body that is no multipart body, CutBodyException when it ends early.
    bool nextPart(Poco::Net::MessageHeader& headers);
    // The next bytes of the current part, valid until the next call; 0 at its end.
    std::size_t read(const char*& data);

    // Bytes taken from the stream so far.
    long long consumed() const { return m_consumed; }

    // The "name" and "filename" of a part's "Content-Disposition: form-data"; false when it has
    // no "filename" (a text field). Throws MalformedBodyException for another disposition.
    static bool fileName(const Poco::Net::MessageHeader& headers, std::string& name);

private:
    // Reads more of the stream behind what is buffered; false at its end.
    bool fill();
    // Makes at least n bytes available from m_begin; false when the stream ends first.
    bool need(std::size_t n);

    std::istream& m_in;
    const std::string m_delimiter;
    const std::size_t m_maxHeaderBytes;
    const long long m_maxBytes;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    long long m_consumed = 0;
    bool m_inPart = false;
    // m_begin stands at the delimiter that ends the current part.
    bool m_atDelimiter = false;
    bool m_closed = false;
};

} // namespace System
} // namespace Nerova
