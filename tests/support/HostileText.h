#pragma once

// Names that people, file systems and attackers may hand to the XML writers, with the text a
// conforming XML parser must read back from the answer; and that parser.

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>

#include <string>
#include <vector>

namespace TestSupport {

struct HostileName {
    const char* label;
    std::string raw;
    std::string parsed;
    bool fileName; // a file system takes it as a file name (no NUL, no "/")
};

inline const std::vector<HostileName>& hostileNames() {
    static const std::string R = "\xEF\xBF\xBD"; // U+FFFD
    static const std::vector<HostileName> names = {
        {"control characters", "a\x01" "b\x08" "c\x0b\x0c\x1f d\x7f", "abc d\x7f", true},
        {"a NUL byte", std::string("nul\0byte", 8), "nulbyte", false},
        {"tab, line feed and carriage return", "t\tl\nr\r.", "t\tl\nr\r.", true},
        {"bytes that begin nothing", "bad \xff\xfe and \x80", "bad " + R + R + " and " + R, true},
        {"cut after a lead byte", "cut \xe2", "cut " + R, true},
        {"cut inside a sequence", "mid \xe2\x82x", "mid " + R + R + "x", true},
        {"overlong form", "over \xc0\xaf", "over " + R + R, true},
        {"surrogate", "half \xed\xa0\x80", "half " + R + R + R, true},
        {"non-characters", "\xef\xbf\xbe|\xef\xbf\xbf", "|", true},
        {"beyond U+10FFFF", "far \xf4\x90\x80\x80", "far " + R + R + R + R, true},
        {"markup and quotes", "<b>&amp;</b> \"q\" 'a' ]]>", "<b>&amp;</b> \"q\" 'a' ]]>", false},
        {"character references", "&#x1; &#0; &#xD800; &lt;", "&#x1; &#0; &#xD800; &lt;", true},
        {"valid UTF-8", "Fotos M\xc3\xbcnchen \xe2\x82\xac \xf0\x9d\x84\x9e", "Fotos M\xc3\xbcnchen \xe2\x82\xac \xf0\x9d\x84\x9e",
         true},
    };
    return names;
}

// A document parsed by a conforming parser; parsing throws when the text is not well-formed.
class ParsedXML {
public:
    explicit ParsedXML(const std::string& xml) {
        Poco::XML::DOMParser parser;
        m_document = parser.parseString(xml);
    }
    // The text of the index-th element of that name; "<missing>" when there is none.
    std::string text(const std::string& tag, unsigned long index = 0) const {
        Poco::AutoPtr<Poco::XML::NodeList> nodes = m_document->getElementsByTagName(tag);
        return index < nodes->length() ? nodes->item(index)->innerText() : std::string("<missing>");
    }
    unsigned long count(const std::string& tag) const {
        Poco::AutoPtr<Poco::XML::NodeList> nodes = m_document->getElementsByTagName(tag);
        return nodes->length();
    }

private:
    Poco::AutoPtr<Poco::XML::Document> m_document;
};

} // namespace TestSupport
