/*
 * Text helpers without lasting state, of two kinds: escapers that build XML and HTML, and filters
 * and predicates that clean or check input. encodeXML and escapeHTML start an empty string and
 * pass it to their append forms, which do the work and leave what the target already holds
 * untouched. Text bound for XML is scanned first, and one byte that needs care sends the whole
 * text through xmlCharacters and then TinyXML's encoder. Letters and digits are judged as ASCII,
 * whatever the locale.
 */
#include "morvath/util/StringUtil.h"

#include <Poco/Ascii.h>
#include <Poco/RegularExpression.h>
#include <Poco/String.h>
#include <Poco/UTF8Encoding.h>

#include <tinyxml.h>

namespace Nerova {
namespace Util {

std::string trim(const std::string& text) { return Poco::trim(text); }

namespace {

// The text as an XML 1.0 document may hold it: a byte that begins no well-formed UTF-8
// sequence becomes U+FFFD, and the characters XML forbids even as references (controls other
// than tab, line feed and carriage return; U+FFFE and U+FFFF) are dropped.
std::string xmlCharacters(const std::string& text) {
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            if (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r') out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // A continuation byte (0x80 to 0xBF) in the lead position gets length 1, which the test
        // below treats as invalid.
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // isLegal refuses overlong forms, surrogates and code points above U+10FFFF.
        if (length == 1 || i + length > size ||
            !Poco::UTF8Encoding::isLegal(bytes + i, static_cast<int>(length))) {
            out += REPLACEMENT;
            // Advancing one byte, not the claimed length, keeps a good character after a broken
            // lead: C3 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF; the replacement character itself ends in BD
        // and so stays.
        const bool nonCharacter = length == 3 && lead == 0xEF && bytes[i + 1] == 0xBF && bytes[i + 2] >= 0xBE;
        if (!nonCharacter) out.append(text, i, length);
        i += length;
    }
    return out;
}

} // namespace

std::string encodeXML(const std::string& text) {
    std::string out;
    appendEncodedXML(out, text);
    return out;
}

void appendEncodedXML(std::string& out, const std::string& text) {
    // Most names and paths need nothing done: those are not walked through twice more.
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') {
            std::string encoded;
            // Cleaning must come first: the encoder would write a control character as a numeric
            // reference, which XML 1.0 refuses too.
            TiXmlBase::EncodeString(xmlCharacters(text), &encoded);
            out += encoded;
            return;
        }
    }
    out += text;
}

void appendXMLElement(std::string& xml, const char* name, const std::string& content) {
    xml += '<';
    xml += name;
    xml += '>';
    xml += content;
    xml += "</";
    xml += name;
    xml += '>';
}

std::string escapeHTML(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    appendEscapedHTML(out, text);
    return out;
}

void appendEscapedHTML(std::string& out, std::string_view text) {
    // Start of the run not yet copied. For "a<b" the loop appends "a" and "&lt;" at index 1 and
    // sets this to 2; the append after the loop adds "b".
    std::string_view::size_type from = 0;
    for (std::string_view::size_type i = 0; i < text.size(); ++i) {
        std::string_view reference;
        switch (text[i]) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        case '"': reference = "&quot;"; break;
        case '\'': reference = "&#39;"; break;
        default: continue;
        }
        out.append(text.data() + from, i - from);
        out += reference;
        from = i + 1;
    }
    out.append(text.data() + from, text.size() - from);
}

std::string sanitizeString(const std::string& text, bool allowPathChars) {
    static const std::string nameChars = " .-_,()[]!+=@#~";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // "a/b:1" stays whole with allowPathChars and becomes "ab1" without it.
        const bool keep = allowPathChars ? (u >= 0x20 && u != 0x7F)
                                         : u >= 0x80 || Poco::Ascii::isAlphaNumeric(u) || nameChars.find(c) != std::string::npos;
        if (keep) out += c;
    }
    return out;
}

bool isAlphaSpace(const std::string& text) {
    // Blanks alone pass; the empty text does not.
    if (text.empty()) return false;
    for (char c : text)
        if (c != ' ' && !Poco::Ascii::isAlpha(static_cast<unsigned char>(c))) return false;
    return true;
}

bool isEmailID(const std::string& text) {
    static const Poco::RegularExpression address("^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}$");
    return address.match(text);
}

bool isNumeric(const std::string& text) {
    // A sign, blank or decimal point fails as well, and length is not limited, so a text that
    // passes may still be too large for an int.
    if (text.empty()) return false;
    for (char c : text)
        if (!Poco::Ascii::isDigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace Util
} // namespace Nerova
