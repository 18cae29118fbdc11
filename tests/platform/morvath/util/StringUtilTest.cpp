/*
 * Runs the text cleaners and encoders over tables of input and expected output, then sends hostile
 * names through the XML encoder and two callers that build XML. The tables compare exact strings,
 * while the last test parses what was built and compares the text that comes out, so it judges the
 * meaning of an escape and not its spelling. The tests share no state, and a failing row prints
 * its input without ending the loop.
 */
#include "support/HostileText.h"

#include "morvath/data/GuestUser.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/StringUtil.h"

#include <gtest/gtest.h>

using Nerova::Util::sanitizeString;

TEST(SanitizeStringTest, DropsWhatHasNoPlaceAndIsIdempotent) {
    struct Case {
        // One row holds a NUL byte and is therefore built with the explicit length 18; from the
        // bare literal the string would end at the NUL and lose "end".
        std::string text;
        // False also drops slashes, colons, quotes and shell punctuation, so the third row closes
        // up to its sixteen letters; spaces, underscore, hyphen, parentheses and dot stay.
        bool pathChars;
        std::string clean;
    } cases[] = {
        {"Holiday Photos", false, "Holiday Photos"},
        {" my_share-1 (2009).v2 ", false, " my_share-1 (2009).v2 "},
        {"a/b\\c:d*e?f\"g<h>i|j;k&l%m$n'o`p", false, "abcdefghijklmnop"},
        {"Fotos M\xc3\xbcnchen", false, "Fotos M\xc3\xbcnchen"},
        {"tab\there\nnew", false, "tabherenew"},
        {"/home/owner/My Music/*.mp3", true, "/home/owner/My Music/*.mp3"},
        {"2009-01-31 12:00:00", true, "2009-01-31 12:00:00"},
        // Search terms and folders keep every printable character; only control characters go.
        {"/home/owner/Tom's Photos", true, "/home/owner/Tom's Photos"},
        {"a?b;c&d%e$f'g\\h\"i<j>k|l`m{n}o^p", true, "a?b;c&d%e$f'g\\h\"i<j>k|l`m{n}o^p"},
        {"Fotos M\xc3\xbcnchen", true, "Fotos M\xc3\xbcnchen"},
        {std::string("tab\there\nnew\x7f\x01\0end", 18), true, "tabherenewend"},
        {" 5", true, " 5"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        const std::string once = sanitizeString(c.text, c.pathChars);
        EXPECT_EQ(c.clean, once) << c.text;
        // Compares with the first result and not with c.clean, so stability is checked even when
        // the line above has failed.
        EXPECT_EQ(once, sanitizeString(once, c.pathChars)) << "cleaning a clean text changes it: " << c.text;
    }
}

// Newline and tab become character references because an XML parser turns raw ones inside an
// attribute into spaces. Bell and escape are dropped, since XML 1.0 has no way to write them.
TEST(EncodeXMLTest, EncodesMarkupAndControlCharacters) {
    const struct {
        std::string text;
        std::string encoded;
    } cases[] = {
        {"Tom & Jerry's <\"best\">", "Tom &amp; Jerry&apos;s &lt;&quot;best&quot;&gt;"},
        {"line\nbreak\ttab", "line&#x0A;break&#x09;tab"},
        {"bell\x07 and escape\x1b", "bell and escape"},
        {"Fotos M\xc3\xbcnchen", "Fotos M\xc3\xbcnchen"},
        {"&#x41; is text", "&amp;#x41; is text"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.encoded, Nerova::Util::encodeXML(c.text)) << c.text;
}

// Escaping is not idempotent, unlike sanitizeString: "&amp;" becomes "&amp;amp;", so a text must
// pass through once. Newlines, tabs and even the invalid byte 0xff come out as they went in.
TEST(EscapeHTMLTest, EscapesTheFiveCharactersAlwaysAndNothingElse) {
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"Tom & Jerry's <\"best\">", "Tom &amp; Jerry&#39;s &lt;&quot;best&quot;&gt;"},
        // Unlike the XML encoder, a text that looks like a reference stays text.
        {"&#x41;&amp;", "&amp;#x41;&amp;amp;"},
        {"line\nbreak\ttab \\ ##TABS## %20", "line\nbreak\ttab \\ ##TABS## %20"},
        {"Fotos M\xc3\xbcnchen \xff", "Fotos M\xc3\xbcnchen \xff"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.escaped, Nerova::Util::escapeHTML(c.text)) << c.text;
}

TEST(EncodeXMLTest, EveryWriterOfTheCoreGivesWellFormedXML) {
    for (const TestSupport::HostileName& name : TestSupport::hostileNames()) {
        SCOPED_TRACE(name.label);
        const std::string encoded = Nerova::Util::encodeXML(name.raw);
        try {
            // The text stands in a quoted attribute as well as in content, because a raw quote
            // would break just the attribute.
            TestSupport::ParsedXML element("<r a=\"" + encoded + "\">" + encoded + "</r>");
            EXPECT_EQ(name.parsed, element.text("r"));

            TestSupport::ParsedXML result(Nerova::Util::HTTP::getXMLResult(name.raw, true, name.raw));
            EXPECT_EQ(name.parsed, result.text("title"));
            EXPECT_EQ(name.parsed, result.text("message"));

            Nerova::Data::GuestUser guest(name.raw, "pw");
            guest.setId(7);
            EXPECT_EQ(name.parsed, TestSupport::ParsedXML(guest.toXML()).text("username"));
        } catch (Poco::Exception& e) {
            // Caught inside the loop, so one name that breaks the parser is reported under its
            // label and the remaining names still run.
            ADD_FAILURE() << e.displayText();
        }
    }
}
