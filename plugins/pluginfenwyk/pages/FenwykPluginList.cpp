// The list page of a share folder.
#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/pages/NameOrder.h"

#include "morvath/util/PathUtil.h"

#include <Poco/DateTime.h>

namespace Nerova {
namespace Fenwyk {

namespace {

// The extensions with an icon of their own under "fileicons/".
const std::string ICON_LIST = ";ai;aiff;bz;c;chm;conf;cpp;css;csv;deb;divx;doc;file;gif;gz;hlp;htm;html;iso;jpeg;jpg;js;"
                              "mov;mp3;mpg;odc;odf;odg;odi;odp;ods;odt;ogg;pdf;pgp;php;pl;png;ppt;ps;py;ram;rar;rb;rm;"
                              "rpm;rtf;sql;swf;sxc;sxd;sxi;sxw;tar;tex;tgz;txt;vcf;wav;wma;wmv;xls;xml;xpi;xvid;zip;";

const std::string LINK_GAP(28, ' ');
const std::string END_GAP(24, ' ');

bool hasIcon(const std::string& ext) {
    return !ext.empty() && ext.find(';') == std::string::npos && ICON_LIST.find(";" + ext + ";") != std::string::npos;
}

// The cells of one file's row, from its first "<td>" to its last "</td>". Appended piece by
// piece: a folder may hold many thousands of files.
std::string fileCells(const std::string& base, const std::string& name, const std::string& ext,
                      const Util::FolderWalk::Entry& entry) {
    const std::string link = PageFrame::html(PageFrame::linkName(name));
    std::string cells;
    cells.reserve(560 + 3 * link.size() + 2 * name.size());
    cells += "<td><img style=\"vertical-align: middle;margin-left:3px;\" border=\"0\" src=\"";
    cells += base;
    if (hasIcon(ext)) {
        cells += "/fileicons/";
        cells += ext;
        cells += ".png\"></img>";
    } else {
        cells += "/file.png\"></img>";
    }
    cells += "</td><td class=\"tbl_filename\"><a href=\"";
    cells += link;
    cells += "\" title=\"";
    cells += PageFrame::html(name);
    cells += "\" >";
    cells += PageFrame::html(PageFrame::shorten(name, 50, 40));
    cells += "</a></td><td class=\"tbl_right\" >";
    cells += Util::readableFileSize(entry.size, 0);
    cells += "</td><td class=\"tbl_right\">";
    cells += Util::localNiceTimeStrFromUTCTime(Poco::DateTime(entry.modified));
    cells += "</td><td class=\"tbl_right\"><a href=\"";
    cells += link;
    cells += "?action=download \"><img title=\"Download File\" style=\"vertical-align: middle;margin-left:3px;\" "
             "border=\"0\" src=\"";
    cells += base;
    cells += "/dl_button.gif\"></img></a></td>";
    return cells;
}

} // namespace

std::string FenwykPlugin::getFileList(const std::string& folderPath, bool belowRoot, const std::string& shareName,
                                      const std::string& subPath, bool, const std::string&, const std::string& am) {
    const PageFrame frame(pageSite(), shareName, subPath, am);
    const std::string base = PageFrame::html(frame.site().baseURL);

    std::string head = "<!doctype html>        <html>\t<head>    <meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\" />\r\n"
                       "\t<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />\r\n\r\n";
    head += "<title>" + PageFrame::html(frame.site().productName) + " Fenwyk</title>\r\n\r\n";
    head += frame.styleBlock();
    head += "<script language='javascript'>" + PageFrame::spinnerFunctions() + "//--></script>";
    head += "</head>\r\n\r\n<body>\r\n\r\n";
    head += frame.spinnerElement();
    head += frame.headerStart() + "</ul>             </div></div><br/><br/>";

    NameMap folders;
    NameMap files;
    bool music = false;
    if (!folderPath.empty()) {
        PageFrame::walk(folderPath, [&](const Util::FolderWalk::Entry& entry) {
            if (entry.kind == Util::FolderWalk::Kind::Folder) {
                folders.emplace(entry.name, entry.name);
                return;
            }
            const std::string ext = PageFrame::extension(entry.name);
            if (ext == "mp3") music = true;
            files.emplace(entry.name, fileCells(base, entry.name, ext, entry));
        });
    }

    // The tab bar stands where the head ends; names are never searched for a placeholder.
    std::string page;
    std::size_t rows = 0;
    for (const auto& file : files) rows += file.second.size() + 16;
    page.reserve(head.size() + rows + folders.size() * 400 + 4096);
    page += head;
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

    bool firstRow = true;
    auto rowOpener = [&firstRow]() {
        const char* opener = firstRow ? "<tr class=\"tbl_first_row\">" : "<tr>";
        firstRow = false;
        return std::string(opener);
    };
    if (belowRoot) {
        page += rowOpener() + "\t<td ><img style=\"vertical-align: middle;\" border=\"0\" src=\"" + base +
                "/folderup.png\"></img></td>\t<td class=\"tbl_filename\"><a href=\"../?vm=list\">Go up one Level</a></td>"
                "\t<td class=\"tbl_right\">&nbsp;</td>\t<td class=\"tbl_right\">&nbsp;</td>\t<td class=\"tbl_right\">&nbsp;</td>"
                "\t</tr>";
    }
    for (const auto& folder : folders) {
        page += rowOpener() + "<td class=\"folder\">&nbsp;</td><td class=\"tbl_filename\"><a href=\"" +
                PageFrame::html(PageFrame::linkName(folder.first)) + "/?vm=list\" title=\"" + PageFrame::html(folder.first) +
                "\" >" + PageFrame::html(PageFrame::shorten(folder.first, 50, 40)) +
                "</a></td>\r\n<td>&nbsp;</td>\r\n<td>&nbsp;</td>\r\n<td>&nbsp;</td>\r\n</tr>\r\n\r\n";
    }
    for (const auto& file : files) {
        page += rowOpener();
        page += file.second;
        page += "</tr>";
    }
    if (folders.empty() && files.empty())
        page += "<tr><td colspan=\"4\">This folder does not contain any files</td></tr>";

    page += "</table>\t</div>\t</div>\t</div>\t<div id=\"fyk_footer\">&nbsp;</div>\t</div>\t</div></div>";
    page += frame.footerStart() + ".</div>\r\n\r\n</div\r\n\r\n>";
    page += "</body></html>";
    return page;
}

} // namespace Fenwyk
} // namespace Nerova
