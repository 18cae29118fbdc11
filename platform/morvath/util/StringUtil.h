#pragma once

#include "morvath/Api.h"

#include <string>
#include <string_view>

namespace Nerova {
namespace Util {

// The text without white space at either end.
MORVATH_API std::string trim(const std::string& text);

// The text with the characters that have no place in a name dropped; blanks stay where they
// are, so a number with a leading blank still reads as no number. Letters, digits, blanks,
// non-ASCII bytes and ".-_,()[]!+=@#~" stay. With allowPathChars, which search terms and
// folders take, every printable character stays and only control characters go.
// Cleaning a clean text changes nothing.
MORVATH_API std::string sanitizeString(const std::string& text, bool allowPathChars);

// ASCII letters and blanks only, and at least one of them.
MORVATH_API bool isAlphaSpace(const std::string& text);
// A plain e-mail address: local part, "@", a domain with a dot.
MORVATH_API bool isEmailID(const std::string& text);
// Decimal digits only, at least one.
MORVATH_API bool isNumeric(const std::string& text);

// The text made safe inside XML or HTML content and attribute values, as TinyXML encodes it,
// and always well-formed: invalid UTF-8 becomes U+FFFD and what XML 1.0 forbids is dropped.
MORVATH_API std::string encodeXML(const std::string& text);
// The same, appended to out.
MORVATH_API void appendEncodedXML(std::string& out, const std::string& text);
// The text as HTML element content or attribute value: "&", "<", ">", '"' and "'" always
// become character references, an "&" that already starts one too; other bytes stay.
MORVATH_API std::string escapeHTML(const std::string& text);
// The same, appended to out.
MORVATH_API void appendEscapedHTML(std::string& out, std::string_view text);
// Appends <name>content</name>; the content is XML text already.
MORVATH_API void appendXMLElement(std::string& xml, const char* name, const std::string& content);

} // namespace Util
} // namespace Nerova
