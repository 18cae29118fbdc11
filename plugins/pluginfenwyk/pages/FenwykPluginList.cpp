// The list page of a share folder.
#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/pages/FolderListing.h"

#include "morvath/util/PathUtil.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <vector>

namespace Nerova {
namespace Fenwyk {

namespace {

// The extensions with an icon of their own under "fileicons/".
const std::string_view ICON_LIST = ";ai;aiff;bz;c;chm;conf;cpp;css;csv;deb;divx;doc;file;gif;gz;hlp;htm;html;iso;jpeg;jpg;js;"
                                   "mov;mp3;mpg;odc;odf;odg;odi;odp;ods;odt;ogg;pdf;pgp;php;pl;png;ppt;ps;py;ram;rar;rb;rm;"
                                   "rpm;rtf;sql;swf;sxc;sxd;sxi;sxw;tar;tex;tgz;txt;vcf;wav;wma;wmv;xls;xml;xpi;xvid;zip;";
// The longest of them.
const std::size_t ICON_NAME_MAX = 4;

const std::string LINK_GAP(28, ' ');
const std::string END_GAP(24, ' ');

// The list's names, sorted, to be looked up for every file of a big folder.
const std::vector<std::string_view>& iconNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (std::size_t at = 1; at < ICON_LIST.size();) {
            const std::size_t end = ICON_LIST.find(';', at);
            out.push_back(ICON_LIST.substr(at, end - at));
            at = end + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    return names;
}

bool hasIcon(std::string_view ext) {
    if (ext.empty() || ext.size() > ICON_NAME_MAX) return false;
    return std::binary_search(iconNames().begin(), iconNames().end(), ext);
}

// At least the bytes of the name as a link target and as HTML text: a reserve for the page
// that is never far too large, so that nothing is copied while it is written.
std::size_t linkBound(std::string_view name) {
    std::size_t bound = 0;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~';
        bound += plain ? 1 : 3;
    }
    return bound;
}

std::size_t htmlBound(std::string_view name) {
    std::size_t bound = name.size();
    for (char c : name)
        if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') bound += 5;
    return bound;
}

// Writes the page's rows. One writer a page: it keeps what every row needs at hand.
class RowWriter {
public:
    RowWriter(std::string& page, const std::string& base) : m_page(page), m_base(base) {}

    void opener() {
        m_page += m_firstRow ? "<tr class=\"tbl_first_row\">" : "<tr>";
        m_firstRow = false;
    }

    void upRow() {
        opener();
        m_page += "\t<td ><img style=\"vertical-align: middle;\" border=\"0\" src=\"";
        m_page += m_base;
        m_page += "/folderup.png\"></img></td>\t<td class=\"tbl_filename\"><a href=\"../?vm=list\">Go up one Level</a></td>"
                  "\t<td class=\"tbl_right\">&nbsp;</td>\t<td class=\"tbl_right\">&nbsp;</td>\t<td class=\"tbl_right\">&nbsp;</td>"
                  "\t</tr>";
    }

    // The entry's name linked to its address (with suffix), whole in the title, shortened in the text.
    void nameLink(std::string_view name, const char* suffix) {
        m_page += "<a href=\"";
        m_page += m_link;
        m_page += suffix;
        m_page += "\" title=\"";
        PageFrame::appendHTML(m_page, name);
        m_page += "\" >";
        PageFrame::appendShortHTML(m_page, name, 50, 40);
        m_page += "</a>";
    }

    void folderRow(std::string_view name) {
        link(name);
        opener();
        m_page += "<td class=\"folder\">&nbsp;</td><td class=\"tbl_filename\">";
        nameLink(name, "/?vm=list");
        m_page += "</td>\r\n<td>&nbsp;</td>\r\n<td>&nbsp;</td>\r\n<td>&nbsp;</td>\r\n</tr>\r\n\r\n";
    }

    void fileRow(std::string_view name, long long size, const Poco::Timestamp& modified) {
        // What may fail comes first, so that a row that fails leaves nothing behind.
        const std::string sizeText = Util::readableFileSize(size, 0);
        const std::string& timeText = time(modified);
        link(name);
        opener();
        m_page += "<td><img style=\"vertical-align: middle;margin-left:3px;\" border=\"0\" src=\"";
        m_page += m_base;
        const std::string_view ext = PageFrame::extension(name);
        if (hasIcon(ext)) {
            m_page += "/fileicons/";
            m_page += ext;
            m_page += ".png\"></img>";
        } else {
            m_page += "/file.png\"></img>";
        }
        m_page += "</td><td class=\"tbl_filename\">";
        nameLink(name, "");
        m_page += "</td><td class=\"tbl_right\" >";
        m_page += sizeText;
        m_page += "</td><td class=\"tbl_right\">";
        m_page += timeText;
        m_page += "</td><td class=\"tbl_right\"><a href=\"";
        m_page += m_link;
        m_page += "?action=download \"><img title=\"Download File\" style=\"vertical-align: middle;margin-left:3px;\" "
                  "border=\"0\" src=\"";
        m_page += m_base;
        m_page += "/dl_button.gif\"></img></a></td></tr>";
    }

    static std::size_t upRowSize(const std::string& base) { return fixed([](RowWriter& row) { row.upRow(); }) + base.size(); }
    // What a row of each kind takes besides its name, its link and its base addresses.
    static std::size_t folderRowFixed() { return fixed([](RowWriter& row) { row.folderRow(""); }); }
    static std::size_t fileRowFixed() {
        return fixed([](RowWriter& row) { row.fileRow("", 0, Poco::Timestamp(0)); }) + ICON_NAME_MAX + 16 + 32;
    }

private:
    template <class Row>
    static std::size_t fixed(Row row) {
        std::string text;
        const std::string noBase;
        RowWriter writer(text, noBase);
        writer.m_firstRow = true;
        row(writer);
        return text.size();
    }

    // Files copied together share their times: the text of a time is made once for a run of them.
    const std::string& time(const Poco::Timestamp& modified) {
        const std::time_t seconds = modified.epochTime();
        if (m_timeText.empty() || seconds != m_timeSeconds) {
            m_timeText = Util::localNiceTimeStrFromUTCTime(Poco::DateTime(modified));
            m_timeSeconds = seconds;
        }
        return m_timeText;
    }

    // The link encoding leaves none of the characters that HTML escaping replaces (they are
    // among those it encodes), so the encoded name is its own HTML text.
    void link(std::string_view name) {
        m_name.assign(name);
        m_link.clear();
        PageFrame::appendLinkName(m_link, m_name);
    }

    std::string& m_page;
    const std::string& m_base;
    bool m_firstRow = true;
    // Kept from row to row, so that no row allocates text of its own.
    std::string m_name;
    std::string m_link;
    std::time_t m_timeSeconds = 0;
    std::string m_timeText;
};

} // namespace

std::string FenwykPlugin::getFileList(const std::string& folderPath, bool belowRoot, const std::string& shareName,
                                      const std::string& subPath, bool, const std::string&, const std::string& am,
                                      const Util::OpenedFile::Ptr& folder) {
    const PageFrame frame(pageSite(), shareName, subPath, am);
    const std::string base = PageFrame::html(frame.site().baseURL);

    // The rows are written once the whole folder is known, straight into the page.
    FolderListing folders;
    FolderListing files;
    bool music = false;
    if (!folderPath.empty()) {
        PageFrame::walk(folderPath, [&](const Util::FolderWalk::Entry& entry) {
            if (entry.kind == Util::FolderWalk::Kind::Folder) {
                folders.add(entry.name);
                return;
            }
            if (PageFrame::extension(entry.name) == "mp3") music = true;
            files.add(entry.name, entry.size, entry.modified);
        }, folder);
    }
    folders.sort();
    files.sort();

    std::string page = "<!doctype html>        <html>\t<head>    <meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\" />\r\n"
                       "\t<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />\r\n\r\n";
    page += "<title>" + PageFrame::html(frame.site().productName) + " Fenwyk</title>\r\n\r\n";
    page += frame.styleBlock();
    page += "<script language='javascript'>" + PageFrame::spinnerFunctions() + "//--></script>";
    page += "</head>\r\n\r\n<body>\r\n\r\n";
    page += frame.spinnerElement();
    page += frame.headerStart() + "</ul>             </div></div><br/><br/>";
    // The tab bar stands where the head ends; names are never searched for a placeholder.
    if (music) {
        page += "<div id=\"tab_navi\">" + LINK_GAP + "<a id=\"files_active\" href='" + frame.tabLink("list") + "'>Files</a>" +
                LINK_GAP + "<a id=\"gallery\" href='" + frame.tabLink("gallery") + "'>Gallery</a>" + LINK_GAP +
                "<a href='" + frame.tabLink("music") + "' id='music'>Music</a>" + END_GAP + "</div>";
    } else {
        page += "<div id=\"tab_navi\" style='width:226px'>" + LINK_GAP + "<a id=\"files_active\" href='" +
                frame.tabLink("list") + "'>Files</a>" + LINK_GAP + "<a id=\"gallery\" href='" + frame.tabLink("gallery") +
                "'>Gallery</a>" + END_GAP + "</div>";
    }

    page += "<div id=\"fenwyk_box\">\t<div id=\"fyk_header\">\t<div id=\"location\">" + frame.location() +
            "</div>\t</div>\t<div id=\"fyk_content_wrapper\">\t<div id=\"fyk_content\">\t<div>\t"
            "<table cellpadding=\"0\" cellspacing=\"0\">\t<tr>\t<th colspan=\"2\">Name</th>\t"
            "<th class=\"tbl_right tbl_size\">Size</th>\t<th class=\"tbl_right tbl_modified\">Modified</th>\t"
            "<th class=\"tbl_right tbl_download\"></th>\t</tr>";

    // Room for the rows and the end, so that the page is not copied as it grows.
    const std::string footer = frame.footerStart();
    std::size_t rest = page.size() + footer.size() + 1024;
    const std::size_t folderFixed = RowWriter::folderRowFixed();
    const std::size_t fileFixed = RowWriter::fileRowFixed() + 2 * base.size();
    rest += RowWriter::upRowSize(base);
    for (std::size_t i = 0; i < folders.size(); ++i) rest += folderFixed + linkBound(folders.name(i)) + 2 * htmlBound(folders.name(i));
    for (std::size_t i = 0; i < files.size(); ++i) rest += fileFixed + 3 * linkBound(files.name(i)) + 2 * htmlBound(files.name(i));
    page.reserve(rest);

    RowWriter writer(page, base);
    if (belowRoot) writer.upRow();
    for (std::size_t i = 0; i < folders.size(); ++i) writer.folderRow(folders.name(i));
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A row that cannot be written is left out, as an entry that cannot be read is.
        try {
            writer.fileRow(files.name(i), files.fileSize(i), files.modified(i));
        } catch (Poco::Exception& e) {
            Poco::Logger::get("Fenwyk").trace(e.displayText());
        }
    }
    if (folders.empty() && files.empty()) page += "<tr><td colspan=\"4\">This folder does not contain any files</td></tr>";

    page += "</table>\t</div>\t</div>\t</div>\t<div id=\"fyk_footer\">&nbsp;</div>\t</div>\t</div></div>";
    page += footer;
    page += ".</div>\r\n\r\n</div\r\n\r\n>";
    page += "</body></html>";
    return page;
}

} // namespace Fenwyk
} // namespace Nerova
