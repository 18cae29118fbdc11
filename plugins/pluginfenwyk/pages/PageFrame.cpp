// The pieces and escapers the share pages have in common, and their folder walk.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/pages/PageFrame.h"

#include "pluginfenwyk/pages/CompressFolderActivity.h"

#include "morvath/util/PathUtil.h"
#include "morvath/util/StringUtil.h"
#include "morvath/util/SystemUtil.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <memory>

namespace Nerova {
namespace Fenwyk {

namespace {

// True for the second and later bytes of a UTF-8 character, which have the form 10xxxxxx. "é" is
// C3 A9: A9 & C0 gives 80, a continuation, while C3 & C0 gives C0, a first byte. The cast keeps
// the test the same where char is signed.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

PageFrame::PageFrame(const Site& site, const std::string& shareName, const std::string& subPath, const std::string& am)
    : m_site(site), m_shareName(shareName), m_subPath(subPath), m_am(am) {}

std::string PageFrame::html(std::string_view text) {
    std::string out;
    appendHTML(out, text);
    return out;
}

void PageFrame::appendHTML(std::string& out, std::string_view text) { Util::appendEscapedHTML(out, text); }

// One pass over the source, so the backslashes it adds are not escaped again. The text a"</b comes
// out as a\"\x3C/b: the script reads the same characters, but the HTML parser sees no closing tag.
std::string PageFrame::scriptString(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        // Nothing in the string may close the script element.
        case '<': out += "\\x3C"; break;
        default:
            // U+2028 and U+2029 end a line inside a script.
            if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
                out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                // The two bytes after E2 are already covered by the escape; the loop's own step
                // passes E2 itself.
                i += 2;
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string PageFrame::linkName(const std::string& name) {
    std::string out;
    appendLinkName(out, name);
    return out;
}

void PageFrame::appendLinkName(std::string& out, const std::string& name) { Poco::URI::encode(name, HTTP_SPECIAL_CHARS, out); }

// Splits at each "/" before encoding, so the separators never go through the encoder. Empty
// components stay: "a/b c/" becomes "a/b%20c/", and an empty path gives an empty text.
std::string PageFrame::linkPath(const std::string& path) {
    std::string out;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = path.find('/', start);
        out += linkName(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

std::string PageFrame::shorten(std::string_view name, std::string::size_type limit, std::string::size_type tail) {
    std::string_view head;
    std::string_view end;
    if (!cut(name, limit, tail, head, end)) return std::string(name);
    std::string out(head);
    out += "...";
    out += end;
    return out;
}

// Cuts the raw name first and escapes the two parts afterwards. The other way round, the cut could
// fall inside an entity such as &amp;, and limit would count the escapes instead of the name's own
// bytes.
void PageFrame::appendShortHTML(std::string& out, std::string_view name, std::string::size_type limit,
                                std::string::size_type tail) {
    std::string_view head;
    std::string_view end;
    if (!cut(name, limit, tail, head, end)) return appendHTML(out, name);
    appendHTML(out, head);
    out += "...";
    appendHTML(out, end);
}

// Both views point into name and live no longer than its text. The limit must be at least 5 and
// tail no greater than limit: then name[5] exists and name.size() - tail cannot wrap below zero.
bool PageFrame::cut(std::string_view name, std::string::size_type limit, std::string::size_type tail, std::string_view& head,
                    std::string_view& end) {
    if (name.size() <= limit) return false;
    // The head steps back to the start of a character. In "abcdé.txt" byte 5 is the second half of
    // "é", so headSize drops to 4 and the head is "abcd".
    std::string::size_type headSize = 5;
    while (headSize > 0 && isContinuation(name[headSize])) --headSize;
    // The tail steps forward instead, so a split character is left out of both parts and each may
    // be a few bytes shorter than asked. A 30-byte name with tail 8 starts its end at byte 22, or
    // later if that byte continues a character.
    std::string::size_type from = name.size() - tail;
    while (from < name.size() && isContinuation(name[from])) ++from;
    head = name.substr(0, headSize);
    end = name.substr(from);
    return true;
}

// "a.tar.gz" gives "gz", and "notes." gives the same empty view as a name without a dot. The
// result points into name.
std::string_view PageFrame::extension(std::string_view name) {
    const std::string_view::size_type dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// The css goes in as it is, because a browser does not decode entities inside a style element.
std::string PageFrame::styleBlock() const { return "<style type=\"text/css\">\r\n\r\n" + m_site.css + "</style>\r\n\r\n"; }

std::string PageFrame::spinnerFunctions() {
    return "<!--\n"
           "function hideSpinner(){document.getElementById('spinner').style.display = 'none';}\n"
           "function showSpinner(){document.getElementById('spinner').style.display = '';}\n";
}

// The inline script hides the picture as soon as it is parsed, so the text of spinnerFunctions
// must stand earlier in the page. It stays hidden until showSpinner is called.
std::string PageFrame::spinnerElement() const {
    return "<div id='spinner' style='position: absolute; top: 190px; left:320px;z-index:20;'><img src='" + html(m_site.baseURL) +
           "/small_loader.gif'/></img></div><script type='text/javascript'> hideSpinner();</script>";
}

// Four divisions and the list are still open at the end: the caller adds its own list items and
// closes them.
std::string PageFrame::headerStart() const {
    std::string out = "<div id=\"content_wrapper\"><div id=\"content\"><div id=\"header\">";
    out += m_site.customLogo ? "<a class=\"nerova_fenwyk_logo_custom\" href=\"" : "<a class=\"nerova_fenwyk_logo\" href=\"";
    // Two layers of escaping in this order: linkName makes the share name one path component, then
    // html makes the whole address fit the quoted attribute.
    out += html(m_site.baseURL + "/share/" + linkName(m_shareName) + "/") + "\" title=\"" + html(m_site.productName) +
           " Fenwyk\"><h1></h1></a>";
    out += "<div id=\"header_text\"><ul><li><div class='homeicon'><a href='/ui/guest/index.html' title='Home' "
           "style='padding-top:5px'>Home</a></div></li>";
    return out;
}

std::string PageFrame::footerStart() const {
    const std::string date = Poco::DateTimeFormatter::format(Poco::LocalDateTime(), Poco::DateTimeFormat::HTTP_FORMAT);
    return "<div class=\"footer\">\r\n<b>" + html(m_site.sharer) + " used " + html(m_site.productName) +
           " to share this folder (and <a href=\"" + html(m_site.productWebsite) +
           "\" style=\"color: gray; text-decoration: underline;\">you can too</a>). </b> &nbsp;<br/>" + html(date);
}

// The view is written unescaped, so callers must pass a plain word that needs no escaping in a
// query or in markup. The am value is encoded for the query first and for the markup second.
std::string PageFrame::tabLink(const std::string& view) const {
    return html(m_site.shareURL + linkName(m_shareName) + "/" + linkPath(m_subPath)) + "?vm=" + view + "&am=" + html(linkName(m_am));
}

std::string PageFrame::location() const { return html(m_shareName) + "/" + html(m_subPath); }

void PageFrame::walk(const std::string& folderPath, const std::function<void(const Util::FolderWalk::Entry&)>& onEntry,
                     const Util::OpenedFile::Ptr& folder) {
    std::string dir;
    Util::addEndingSeparator(folderPath, dir);
    const bool fixed = Util::isFixedDrive(Poco::Path(dir).getDevice() + ":");
    // With an opened folder the walk reads through it, and folderPath then serves only the drive
    // test above.
    const std::unique_ptr<Util::FolderWalk> walker(folder ? new Util::FolderWalk(*folder) : new Util::FolderWalk(dir));
    Util::FolderWalk::Entry entry;
    // next stands outside the try block, so a failure to read on ends the walk and reaches the
    // caller, while a failure inside the block costs one entry.
    while (walker->next(entry)) {
        try {
            if (!entry.error.empty()) throw Poco::FileException(entry.error);
            // Only a regular file passes the core's file test; a folder is asked the path test alone.
            if (!entry.allowed || entry.kind == Util::FolderWalk::Kind::Other) continue;
            if (fixed && entry.name[0] == '.') continue;
            // A zip being made or waiting for its download is its starter's alone.
            if (entry.kind == Util::FolderWalk::Kind::File && CompressFolderActivity::isLiveZip(entry.name)) continue;
            // A Poco::Exception thrown by onEntry itself is caught here too: the entry is logged
            // and the walk goes on. Exceptions of other kinds end it.
            onEntry(entry);
        } catch (Poco::Exception& e) {
            Poco::Logger::get("Fenwyk").trace(e.displayText());
        }
    }
}

} // namespace Fenwyk
} // namespace Nerova
