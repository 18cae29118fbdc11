// Each page builder's whole text for a small folder, against a page written out by hand.
#include "plugins/pluginfenwyk/pages/PagesHarness.h"

namespace {

using namespace FenwykTest;

// The comment mark that opens the script is left unclosed here: the list page closes it at once
// with //-->, while the gallery first adds startSlideShow. On the music page, collapsed puts one
// word in place of these functions.
const std::string SPINNER_FUNCTIONS = "<!--\nfunction hideSpinner(){document.getElementById('spinner').style.display = 'none';}\n"
                                      "function showSpinner(){document.getElementById('spinner').style.display = '';}\n";
// The call to hideSpinner runs while the body is being parsed, so the functions above have to
// stand in the head before it.
const std::string SPINNER = "<div id='spinner' style='position: absolute; top: 190px; left:320px;z-index:20;'><img "
                            "src='/app/fenwyk/small_loader.gif'/></img></div><script type='text/javascript'> hideSpinner();</script>";
// Stops inside the open menu list, because the gallery adds a Slideshow item there while the list
// and music pages close it straight away. The logo's link has the share name Share built in, so
// each test has to pass that name.
const std::string HEADER = "<div id=\"content_wrapper\"><div id=\"content\"><div id=\"header\">"
                           "<a class=\"nerova_fenwyk_logo\" href=\"/app/fenwyk/share/Share/\" title=\"Nerova Fenwyk\"><h1></h1></a>"
                           "<div id=\"header_text\"><ul><li><div class='homeicon'><a href='/ui/guest/index.html' "
                           "title='Home' style='padding-top:5px'>Home</a></div></li>";
// Ends at the date, which masked replaces in the built page; each page then adds the full stop and
// its own closing tags, and these differ.
const std::string FOOTER = "<div class=\"footer\">\r\n<b>owner used Nerova to share this folder (and <a "
                           "href=\"/\" style=\"color: gray; text-decoration: underline;\">you can "
                           "too</a>). </b> &nbsp;<br/>@DATE@";
// The color rule comes from the fenwyk.css that SetUp supplies: the pages carry the style sheet's
// text instead of a link to it, so a change to FIXTURE_CSS has to be repeated here.
const std::string STYLE = "<style type=\"text/css\">\r\n\r\nbody{color:#123456}</style>\r\n\r\n";

// Gives long runs of spaces by number, since the list and gallery pages are compared space by
// space: the list page has 28 before each tab and 24 after the last.
std::string blanks(int n) { return std::string(n, ' '); }

// The name goes unescaped into the links, the title and the text, so this suits only names that
// need no escaping, such as a.txt. 5 B is the size of the five bytes that file writes by default,
// and @TIME@ is the word masked puts for the changing file time.
std::string fileRow(const std::string& name, const std::string& icon) {
    return "<tr><td><img style=\"vertical-align: middle;margin-left:3px;\" border=\"0\" src=\"/app/fenwyk/" + icon +
           "\"></img></td><td class=\"tbl_filename\"><a href=\"" + name + "\" title=\"" + name + "\" >" + name +
           "</a></td><td class=\"tbl_right\" >5 B</td><td class=\"tbl_right\">@TIME@</td><td class=\"tbl_right\"><a href=\"" +
           name + "?action=download \"><img title=\"Download File\" style=\"vertical-align: middle;margin-left:3px;\" "
                  "border=\"0\" src=\"/app/fenwyk/dl_button.gif\"></img></a></td></tr>";
}

// At the top of a share there is no row leading up. The folder stands before the files, though by
// letters alone a.txt would precede Photos.
TEST_F(SharePagesTest, TheListPageOfAShareRoot) {
    folder("root/Photos");
    file("root/a.txt");
    file("root/song.mp3");
    // The tab of the page being shown has _active added to its id, and the tab links repeat the
    // last argument as am. The folder's link keeps vm=list, so opening it stays in the same view;
    // file links are bare names, which the browser resolves against the page's own address.
    const std::string expected =
        "<!doctype html>        <html>\t<head>    <meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\" />\r\n"
        "\t<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />\r\n\r\n"
        "<title>Nerova Fenwyk</title>\r\n\r\n" +
        STYLE + "<script language='javascript'>" + SPINNER_FUNCTIONS + "//--></script></head>\r\n\r\n<body>\r\n\r\n" + SPINNER +
        HEADER + "</ul>             </div></div><br/><br/>" + "<div id=\"tab_navi\">" + blanks(28) +
        "<a id=\"files_active\" href='/app/fenwyk/share/Share/?vm=list&am=share'>Files</a>" + blanks(28) +
        "<a id=\"gallery\" href='/app/fenwyk/share/Share/?vm=gallery&am=share'>Gallery</a>" + blanks(28) +
        "<a href='/app/fenwyk/share/Share/?vm=music&am=share' id='music'>Music</a>" + blanks(24) + "</div>" +
        "<div id=\"fenwyk_box\">\t<div id=\"fyk_header\">\t<div id=\"location\">Share/</div>\t</div>\t"
        "<div id=\"fyk_content_wrapper\">\t<div id=\"fyk_content\">\t<div>\t<table cellpadding=\"0\" cellspacing=\"0\">\t"
        "<tr>\t<th colspan=\"2\">Name</th>\t<th class=\"tbl_right tbl_size\">Size</th>\t<th class=\"tbl_right "
        "tbl_modified\">Modified</th>\t<th class=\"tbl_right tbl_download\"></th>\t</tr>"
        "<tr class=\"tbl_first_row\"><td class=\"folder\">&nbsp;</td><td class=\"tbl_filename\"><a href=\"Photos/?vm=list\" "
        "title=\"Photos\" >Photos</a></td>\r\n<td>&nbsp;</td>\r\n<td>&nbsp;</td>\r\n<td>&nbsp;</td>\r\n</tr>\r\n\r\n" +
        fileRow("a.txt", "fileicons/txt.png") + fileRow("song.mp3", "fileicons/mp3.png") +
        "</table>\t</div>\t</div>\t</div>\t<div id=\"fyk_footer\">&nbsp;</div>\t</div>\t</div></div>" + FOOTER +
        ".</div>\r\n\r\n</div\r\n\r\n></body></html>";
    // Only the built page goes through masked, as the expected one has the fixed words already.
    // masked has to replace the footer's date before the file times, because part of that date
    // also fits the shorter time pattern.
    EXPECT_EQ(expected, masked(m_plugin.getFileList(shared("root"), false, "Share", "", false, "", "share")));
}

TEST_F(SharePagesTest, TheGalleryPageOfASubfolder) {
    folder("root/Photos/Trip");
    // Made before a.jpg but expected after it, so the page has to sort by name. notes.txt is no
    // picture and doesn't appear.
    file("root/Photos/b.png");
    file("root/Photos/a.jpg");
    file("root/Photos/notes.txt");
    // The common beginning stops at the name because what follows differs: only the first picture
    // carries the id firstimagelink, which startSlideShow looks up.
    const std::string picture = "<div class=\"fyk_ph_item\">\r\n\r\n<div class=\"img_wrapper\"><a class=\"image\"  href=\"";
    // The entry leading up comes first, then the pictures, then the subfolder Trip, whereas the
    // list page puts folders ahead of files.
    const std::string expected =
        "<!doctype html><html><head>    <meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\" />\r\n"
        "\t<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />\t<title>Nerova Fenwyk Photo Gallery</title>" +
        STYLE + "<script language='javascript'>\n" + SPINNER_FUNCTIONS +
        "function startSlideShow(){var els = document.getElementById('firstimagelink');Lightbox.start(els);"
        "Lightbox.startSlideShow();return false;}\n//--></script>"
        "<link rel=\"stylesheet\" href=\"/app/fenwyk/lightbox/css/lightbox.css\" type=\"text/css\" media=\"screen\" /> "
        "<script src=\"/app/fenwyk/lightbox/js/prototype.js\" type=\"text/javascript\"></script>\n"
        "<script src=\"/app/fenwyk/lightbox/js/scriptaculous.js?load=effects,builder\" type=\"text/javascript\"></script>\n"
        "<script src=\"/app/fenwyk/lightbox/js/lightbox.js\" type=\"text/javascript\"></script>\n"
        "</head><body>" +
        SPINNER + HEADER +
        "<li><span class='photos_menu_slideshow'><a href='#' onClick='javascript:startSlideShow()' "
        "style='padding-top:5px'>Slideshow</a></span></li></ul>\t\t\t</div>\t\t</div>\r\n\r\n"
        "<br/><br/><div id=\"tab_navi\" style='width:226px'>" +
        blanks(32) + "<a id=\"files\" href='/app/fenwyk/share/Share/Photos/?vm=list&am=share'>Files</a>" + blanks(32) +
        "<a id=\"gallery_active\" href='/app/fenwyk/share/Share/Photos/?vm=gallery&am=share'>Gallery</a>" + blanks(27) +
        "</div><div id=\"fenwyk_photo_box\"  ><div id=\"fyk_ph_header\">            <div id=\"location\">Share/Photos/</div>"
        "</div>\t\t\t<div id=\"fyk_ph_content_wrapper\"><div id=\"fyk_ph_content\">\r\n\r\n"
        "<div class=\" fyk_folder \">\r\n\r\n<div class=\"folder_wrapper\"><a class=\"image\" href=\"../?vm=gallery\">"
        "<img class=\"image\" src=\"/app/fenwyk/images/fyk_folder_up.png\"></img></a></div><a href=\"../\" "
        "class=\"ph_folder_up\"> Go Up </a></div>" +
        picture +
        "a.jpg?viewsize=0\"  id='firstimagelink' rel=\"lightbox[slideshow]\" title=\"a.jpg\"><img class=\"image\" "
        "src=\"a.jpg?thumbsize=1\"></img></a></div>\r\n\r\n<a href=\"a.jpg?viewsize=0\" class=\"ph_item_view\">view</a>\r\n\r\n"
        "<a href=\"a.jpg\" class=\"ph_item_download\">download</a>\r\n\r\n</div>\r\n\r\n" +
        picture +
        "b.png?viewsize=0\" rel=\"lightbox[slideshow]\" title=\"b.png\"><img class=\"image\" src=\"b.png?thumbsize=1\">"
        "</img></a></div>\r\n\r\n<a href=\"b.png?viewsize=0\" class=\"ph_item_view\">view</a>\r\n\r\n"
        "<a href=\"b.png\" class=\"ph_item_download\">download</a>\r\n\r\n</div>\r\n\r\n"
        "<div class=\" fyk_folder\"><div class=\"folder_wrapper\"><a class=\"image\" href=\"Trip/?vm=gallery\"><img "
        "class=\"image\" src=\"/app/fenwyk/images/fyk_folder.png\"></img></a></div><a href=\"Trip/\" class=\"ph_folder\" "
        "title=\"Trip\" >Trip</a></div>\r\n\r\n"
        "<div class=\"clear\">&nbsp;</div>\r\n\r\n"
        "</div>\r\n\r\n</div>\t\t\t    <div id=\"fyk_ph_footer\">&nbsp;</div>\t\t    </div>\r\n\r\n \t    </div>\r\n\r\n"
        "     </div>\r\n\r\n" +
        FOOTER + ".</div>\r\n\r\n</body>\r\n\r\n</html>";
    // The 0 and 1 match viewsize=0 and thumbsize=1 in the links. The path below the share ends in
    // a slash and follows the share name in both the location line and the tab links.
    EXPECT_EQ(expected, masked(m_plugin.getThumbList(shared("root/Photos"), true, "Share", "Photos/", 0, 1, false, "", "share")));
}

// Blanks between elements and script statements carry no meaning on this page: runs of them
// count as one, and the player script's statements as one word.
std::string collapsed(std::string page) {
    // Keeps the playlist, which this test checks, and cuts the code after it up to the closing
    // mark. The dot doesn't match a line break, so the list has to stand on one line, while [\s\S]
    // runs across lines. The expected page already has the word and comes out the same.
    Poco::RegularExpression("(var myPlayList = \\[.*?\\];)[\\s\\S]*?//-->").subst(page, "$1 @PLAYER@ //-->");
    Poco::RegularExpression("<!--\\s*function hideSpinner[\\s\\S]*?var playItem = 0;").subst(page, "@SPINNER@ var playItem = 0;");
    Poco::RegularExpression("\\s+").subst(page, " ", Poco::RegularExpression::RE_GLOBAL);
    // Has to follow the step above: it matches exactly one space, so longer runs and line breaks
    // between elements must have become one first.
    Poco::RegularExpression("> <").subst(page, "><", Poco::RegularExpression::RE_GLOBAL);
    return page;
}

TEST_F(SharePagesTest, TheMusicPageOfASubfolder) {
    // The blank shows both forms of a folder name: x y in the location line and x%20y in links.
    folder("root/x y");
    file("root/x y/b.mp3");
    // Shows that .MP3 in capitals counts as music, and that # becomes %23 in the address, where it
    // would otherwise start a fragment and cut the name short. The playlist's name field keeps it
    // as it is.
    file("root/x y/A b#c.MP3");
    file("root/x y/cover.jpg");
    const std::string expected =
        "<!doctype html><html><head>"
        "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\" />"
        "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />"
        "<title>Nerova Fenwyk</title>"
        "<style type=\"text/css\"> body{color:#123456}</style>"
        "<link rel=\"stylesheet\" href=\"/app/fenwyk/jplayerfenwyk.css\" type=\"text/css\" media=\"screen\" />"
        "<script type=\"text/javascript\" src=\"/app/fenwyk/js/jquery.js\"></script>"
        "<script type=\"text/javascript\" src=\"/app/fenwyk/js/jquery.jplayer.min.js\"></script>"
        "<script language=\"javascript\">@SPINNER@ var playItem = 0; var myPlayList = ["
        "{name: \"A b#c.MP3\", mp3: \"/app/fenwyk/share/Share/x%20y/A%20b%23c.MP3\"},"
        "{name: \"b.mp3\", mp3: \"/app/fenwyk/share/Share/x%20y/b.mp3\"}]; @PLAYER@ //--></script>"
        "</head><body>" +
        SPINNER + HEADER +
        "</ul></div></div><br/><br/>"
        "<div id=\"tab_navi\"><a id=\"files\" href='/app/fenwyk/share/Share/x%20y/?vm=list&am=a%26b'>Files</a>"
        "<a id=\"gallery\" href='/app/fenwyk/share/Share/x%20y/?vm=gallery&am=a%26b'>Gallery</a>"
        "<a id=\"music_active\" href='/app/fenwyk/share/Share/x%20y/?vm=music&am=a%26b'>Music</a></div>"
        "<div id=\"fenwyk_box\"><div id=\"fyk_header\"><div id=\"location\">Share/x y/</div></div>"
        "<div id=\"fyk_content_wrapper\" align=\"center\"><br/><br/>"
        "<div id=\"jquery_jplayer\"></div><div class=\"jp-playlist-player\"><div class=\"jp-interface\" align=\"left\">"
        "<ul class=\"jp-controls\">"
        "<li><a href=\"#\" id=\"jplayer_play\" class=\"jp-play\" tabindex=\"1\">play</a></li>"
        "<li><a href=\"#\" id=\"jplayer_pause\" class=\"jp-pause\" tabindex=\"1\">pause</a></li>"
        "<li><a href=\"#\" id=\"jplayer_stop\" class=\"jp-stop\" tabindex=\"1\">stop</a></li>"
        "<li><a href=\"#\" id=\"jplayer_volume_min\" class=\"jp-volume-min\" tabindex=\"1\">min volume</a></li>"
        "<li><a href=\"#\" id=\"jplayer_volume_max\" class=\"jp-volume-max\" tabindex=\"1\">max volume</a></li>"
        "<li><a href=\"#\" id=\"jplayer_previous\" class=\"jp-previous\" tabindex=\"1\">previous</a></li>"
        "<li><a href=\"#\" id=\"jplayer_next\" class=\"jp-next\" tabindex=\"1\">next</a></li></ul>"
        "<div class=\"jp-progress\"><div id=\"jplayer_load_bar\" class=\"jp-load-bar\"><div id=\"jplayer_play_bar\" "
        "class=\"jp-play-bar\"></div></div></div>"
        "<div id=\"jplayer_volume_bar\" class=\"jp-volume-bar\"><div id=\"jplayer_volume_bar_value\" "
        "class=\"jp-volume-bar-value\"></div></div>"
        "<div id=\"jplayer_play_time\" class=\"jp-play-time\"></div><div id=\"jplayer_total_time\" class=\"jp-total-time\"></div>"
        "</div><div id=\"jplayer_playlist\" class=\"jp-playlist\" align=\"left\"><ul style=\"text-align:left;\"><li></li></ul></div>"
        "</div><div id=\"fyk_content\"><div></div></div></div>"
        "<div id=\"fyk_footer\">&nbsp;</div></div></div></div>" +
        FOOTER + ".</div></div></body></html>";
    // The & in a&b has to arrive as %26 in the tab links, or am would end after a and b would
    // become another parameter.
    EXPECT_EQ(collapsed(expected),
              collapsed(masked(m_plugin.getMusicList(shared("root/x y"), true, "Share", "x y/", false, "", "a&b"))));
}

} // namespace
