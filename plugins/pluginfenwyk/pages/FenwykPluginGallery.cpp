// The gallery page of a share folder: thumbnails in rows, folders after them, a slide show.
#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"
#include "pluginfenwyk/pages/FolderListing.h"

#include "morvath/util/HTTP.h"
#include "morvath/util/PathUtil.h"

#include <Poco/Path.h>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

namespace {

const std::string LINK_GAP(32, ' ');

// The layout of one thumbnail size code; codes other than 0 and 2 are laid out as 1.
struct Layout {
    // Must be at least 1: the loop marks the box at this count minus one as the row's end, so with
    // 0 no row would ever be closed.
    int picturesPerRow;
    int foldersPerRow;
    // A whole attribute with the spaces around it, put into the tag as it stands; empty where the
    // box carries no class.
    const char* boxClass;
    // A bare class name for the folder boxes and the way up; picture boxes carry fyk_ph_item in
    // every layout.
    const char* itemClass;
    const char* folderIcon;
    const char* upIcon;
    bool viewLinks;
};

// The layouts are static, so the returned reference outlives the call. A code such as 7 or -1 gets
// the medium one, as in getThumbSizePx.
const Layout& layoutFor(int thumbSize) {
    static const Layout small{7, 6, " class=\"view_64\" ", "fyk_folder", "/images/fyk_folder_64.png",
                              "/images/fyk_folder_up_64.png", false};
    static const Layout large{3, 3, " class=\"view_256\" ", "fyk_ph_item", "/images/fyk_folder_256.png",
                              "/images/fyk_folder_up_256.png", true};
    static const Layout medium{5, 5, "", "fyk_folder", "/images/fyk_folder.png", "/images/fyk_folder_up.png", true};
    return thumbSize == 0 ? small : thumbSize == 2 ? large : medium;
}

} // namespace

// Builds the page in one string, in document order. The folder is read before the tabs are
// written, because the files in it decide whether there is a Music tab.
std::string FenwykPlugin::getThumbList(const std::string& folderPath, bool belowRoot, const std::string& shareName,
                                       const std::string& subPath, int viewSize, int thumbSize, bool, const std::string&,
                                       const std::string& am, const Util::OpenedFile::Ptr& folder) {
    const PageFrame frame(pageSite(), shareName, subPath, am);
    const std::string base = PageFrame::html(frame.site().baseURL);
    const Layout& layout = layoutFor(thumbSize);

    std::string page = "<!doctype html><html><head>    <meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\" />\r\n"
                       "\t<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />\t<title>" +
                       PageFrame::html(frame.site().productName) + " Fenwyk Photo Gallery</title>";
    page += frame.styleBlock();
    // The slide show finds its start by the id "firstimagelink", which the picture loop below
    // gives to one link; the two must change together.
    page += "<script language='javascript'>\n" + PageFrame::spinnerFunctions() +
            "function startSlideShow(){var els = document.getElementById('firstimagelink');Lightbox.start(els);"
            "Lightbox.startSlideShow();return false;}\n//--></script>";
    page += "<link rel=\"stylesheet\" href=\"" + base + "/lightbox/css/lightbox.css\" type=\"text/css\" media=\"screen\" /> ";
    // Order matters: scriptaculous builds on prototype, and lightbox uses both.
    page += "<script src=\"" + base + "/lightbox/js/prototype.js\" type=\"text/javascript\"></script>\n";
    page += "<script src=\"" + base + "/lightbox/js/scriptaculous.js?load=effects,builder\" type=\"text/javascript\"></script>\n";
    page += "<script src=\"" + base + "/lightbox/js/lightbox.js\" type=\"text/javascript\"></script>\n";
    page += "</head><body>" + frame.spinnerElement();
    page += frame.headerStart();
    page += "<li><span class='photos_menu_slideshow'><a href='#' onClick='javascript:startSlideShow()' "
            "style='padding-top:5px'>" +
            PageFrame::html(tr("Slideshow")) + "</a></span></li></ul>\t\t\t</div>\t\t</div>\r\n\r\n";

    FolderListing pictures;
    FolderListing folders;
    bool music = false;
    std::string dir;
    // Poco counts only what stands before the last separator: "/srv" has depth 0, "/srv/" has
    // depth 1. Without the ending separator a share directly below the root would be taken for the
    // root.
    Util::addEndingSeparator(folderPath, dir);
    // A root folder is never walked.
    if (!dir.empty() && Poco::Path(dir).depth() > 0) {
        PageFrame::walk(dir, [&](const Util::FolderWalk::Entry& entry) {
            // Returning here keeps a folder named like a picture or a song out of the tests for
            // files.
            if (entry.kind == Util::FolderWalk::Kind::Folder) {
                folders.add(entry.name);
                return;
            }
            if (isPicture(entry.name)) pictures.add(entry.name);
            const std::string_view ext = PageFrame::extension(entry.name);
            if (ext == "mp3" || ext == "MP3") music = true;
        }, folder);
    }
    // The loops below read by index, so this sets the order on the page and the picture the slide
    // show begins with.
    pictures.sort();
    folders.sort();

    page += "<br/><br/><div id=\"tab_navi\"";
    page += music ? ">" : " style='width:226px'>";
    page += LINK_GAP + "<a id=\"files\" href='" + frame.tabLink("list") + "'>Files</a>";
    page += LINK_GAP + "<a id=\"gallery_active\" href='" + frame.tabLink("gallery") + "'>Gallery</a>";
    if (music)
        page += LINK_GAP + "<a id=\"music\" href='" + frame.tabLink("music") + "'>Music</a>" + std::string(28, ' ') + "</div>";
    else
        page += std::string(27, ' ') + "</div>";

    page += "<div id=\"fenwyk_photo_box\" " + std::string(layout.boxClass) + " >";
    page += "<div id=\"fyk_ph_header\">            <div id=\"location\">" + frame.location() +
            "</div></div>\t\t\t<div id=\"fyk_ph_content_wrapper\"><div id=\"fyk_ph_content\">\r\n\r\n";

    std::string items;
    // The place of the next box in its row, carried on from the way up through the pictures to the
    // folders.
    int column = 0;
    if (belowRoot) {
        items += "<div class=\" " + std::string(layout.itemClass) +
                 " \">\r\n\r\n<div class=\"folder_wrapper\"><a class=\"image\" href=\"../?vm=gallery\"><img class=\"image\" src=\"" +
                 base + layout.upIcon + "\"></img></a></div><a href=\"../\" class=\"ph_folder_up\"> Go Up </a></div>";
        // The way up fills the first place: with five to a row, four pictures follow it before the
        // row is closed.
        column = 1;
    }
    const std::string viewQuery = "?viewsize=" + std::to_string(viewSize);
    bool first = true;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const std::string picture(pictures.name(i));
        // Wrapped when the next box comes: with five to a row, column 4 is the last, the increment
        // makes it 5, and the next picture starts again at 0.
        if (column >= layout.picturesPerRow) column = 0;
        const bool last = column == layout.picturesPerRow - 1;
        const std::string link = PageFrame::html(PageFrame::linkName(picture));
        items += last ? "<div class=\"fyk_ph_item last\">\r\n\r\n" : "<div class=\"fyk_ph_item\">\r\n\r\n";
        items += "<div class=\"img_wrapper\"><a class=\"image\"  href=\"" + link + viewQuery + "\" ";
        if (first) items += " id='firstimagelink' ";
        // For sendShareImage the presence of thumbsize is what tells a thumbnail from a slide; the
        // pixels come from the share's own size codes, not from this number.
        items += "rel=\"lightbox[slideshow]\" title=\"" + PageFrame::html(picture) + "\"><img class=\"image\" src=\"" +
                 link + "?thumbsize=" + std::to_string(thumbSize) + "\"></img></a></div>\r\n\r\n";
        if (layout.viewLinks) {
            items += "<a href=\"" + link + viewQuery + "\" class=\"ph_item_view\">view</a>\r\n\r\n";
            items += "<a href=\"" + link + "\" class=\"ph_item_download\">download</a>\r\n\r\n";
        }
        items += "</div>\r\n\r\n";
        if (last) items += "<div class=\"clear\">&nbsp;</div>";
        first = false;
        ++column;
    }
    // Folders go on in the row the pictures left open: after three pictures and no way up, the
    // medium layout puts the first folder at column 3 and closes the row with the second.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string folder(folders.name(i));
        if (column >= layout.foldersPerRow) column = 0;
        const bool last = column == layout.foldersPerRow - 1;
        const std::string link = PageFrame::html(PageFrame::linkName(folder));
        items += "<div class=\" " + std::string(layout.itemClass) + (last ? " last\">" : "\">");
        // The icon stays in the gallery view through vm=gallery; the name below it links to the
        // folder without naming a view.
        items += "<div class=\"folder_wrapper\"><a class=\"image\" href=\"" + link + "/?vm=gallery\"><img class=\"image\" src=\"" +
                 base + layout.folderIcon + "\"></img></a></div>";
        // Shortened before it is escaped, so that the cut cannot fall inside an entity; the title
        // keeps the full name.
        items += "<a href=\"" + link + "/\" class=\"ph_folder\" title=\"" + PageFrame::html(folder) + "\" >" +
                 PageFrame::html(PageFrame::shorten(folder, 20, 12)) + "</a></div>\r\n\r\n";
        if (last) items += "<div class=\"clear\">&nbsp;</div>\r\n\r\n";
        ++column;
    }
    if (!items.empty()) page += items + "<div class=\"clear\">&nbsp;</div>\r\n\r\n";

    // Three of these closing tags, beside the footer's own, end the content, its wrapper and the
    // photo box; the last two end elements opened by the frame's pieces.
    page += "</div>\r\n\r\n</div>\t\t\t    <div id=\"fyk_ph_footer\">&nbsp;</div>\t\t    </div>\r\n\r\n \t    </div>\r\n\r\n     "
            "</div>\r\n\r\n";
    page += frame.footerStart() + ".</div>\r\n\r\n";
    page += "</body>\r\n\r\n</html>";
    return page;
}

} // namespace Fenwyk
} // namespace Nerova
