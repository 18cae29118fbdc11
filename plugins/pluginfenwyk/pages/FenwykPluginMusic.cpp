// The music page of a share folder: a player with a playlist of the folder's mp3 files.
#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/pages/FolderListing.h"

namespace Nerova {
namespace Fenwyk {

namespace {

// The player on the jPlayer 1.x calls; the playlist's array is written between its two halves.
const char* const PLAYER_START =
    "var playItem = 0;\n"
    "var myPlayList = [";
// Closes the array and drives the player. The items must be in the page before playListConfig
// marks one, so displayPlayList runs first. playListConfig takes the mark off the old item before
// it overwrites playItem; the other way round the old mark would stay. Next and previous wrap:
// with three songs, next from 2 gives 0 and previous from 0 gives 2. The entries carry no ogg
// field, so setFile gets undefined for it, in line with oggSupport being false.
const char* const PLAYER_END =
    "];\n"
    "var jpPlayTime, jpTotalTime;\n"
    "$(document).ready(function() {\n"
    "  jpPlayTime = $(\"#jplayer_play_time\");\n"
    "  jpTotalTime = $(\"#jplayer_total_time\");\n"
    "  var player = $(\"#jquery_jplayer\");\n"
    "  player.jPlayer({\n"
    "    ready: function() {\n"
    "      displayPlayList();\n"
    "      if (myPlayList.length) playListConfig(playItem);\n"
    "    },\n"
    "    oggSupport: false,\n"
    "    swfPath: \"/app/fenwyk/js/\"\n"
    "  })\n"
    "  .jPlayer(\"onProgressChange\", function(loadPercent, playedPercentRelative, playedPercentAbsolute, playedTime, totalTime) {\n"
    "    jpPlayTime.text($.jPlayer.convertTime(playedTime));\n"
    "    jpTotalTime.text($.jPlayer.convertTime(totalTime));\n"
    "  })\n"
    "  .jPlayer(\"onSoundComplete\", function() {\n"
    "    playListNext();\n"
    "  });\n"
    "  $(\"#jplayer_previous\").click(function() {\n"
    "    playListPrev();\n"
    "    $(this).blur();\n"
    "    return false;\n"
    "  });\n"
    "  $(\"#jplayer_next\").click(function() {\n"
    "    playListNext();\n"
    "    $(this).blur();\n"
    "    return false;\n"
    "  });\n"
    "  function displayPlayList() {\n"
    "    var list = $(\"#jplayer_playlist ul\");\n"
    "    list.empty();\n"
    "    for (var i = 0; i < myPlayList.length; i++) {\n"
    "      var item = (i == myPlayList.length - 1) ? \"<li class='jplayer_playlist_item_last'>\" : \"<li>\";\n"
    "      item += \"<a href='#' id='jplayer_playlist_item_\" + i + \"' tabindex='1'>\" + myPlayList[i].name + \"</a></li>\";\n"
    "      list.append(item);\n"
    "      $(\"#jplayer_playlist_item_\" + i).data(\"index\", i).click(function() {\n"
    "        var index = $(this).data(\"index\");\n"
    "        if (playItem != index) {\n"
    "          playListChange(index);\n"
    "        } else {\n"
    "          player.jPlayer(\"play\");\n"
    "        }\n"
    "        $(this).blur();\n"
    "        return false;\n"
    "      });\n"
    "    }\n"
    "  }\n"
    "  function playListConfig(index) {\n"
    "    $(\"#jplayer_playlist_item_\" + playItem).removeClass(\"jplayer_playlist_current\").parent().removeClass(\"jplayer_playlist_current\");\n"
    "    $(\"#jplayer_playlist_item_\" + index).addClass(\"jplayer_playlist_current\").parent().addClass(\"jplayer_playlist_current\");\n"
    "    playItem = index;\n"
    "    player.jPlayer(\"setFile\", myPlayList[playItem].mp3, myPlayList[playItem].ogg);\n"
    "  }\n"
    "  function playListChange(index) {\n"
    "    playListConfig(index);\n"
    "    player.jPlayer(\"play\");\n"
    "  }\n"
    "  function playListNext() {\n"
    "    if (myPlayList.length) playListChange(playItem + 1 < myPlayList.length ? playItem + 1 : 0);\n"
    "  }\n"
    "  function playListPrev() {\n"
    "    if (myPlayList.length) playListChange(playItem - 1 >= 0 ? playItem - 1 : myPlayList.length - 1);\n"
    "  }\n"
    "});\n";

// The player's controls, found by their ids.
const char* const PLAYER_MARKUP =
    "<div id=\"jquery_jplayer\"></div>\n"
    "<div class=\"jp-playlist-player\">\n"
    "<div class=\"jp-interface\" align=\"left\">\n"
    "<ul class=\"jp-controls\">\n"
    "<li><a href=\"#\" id=\"jplayer_play\" class=\"jp-play\" tabindex=\"1\">play</a></li>\n"
    "<li><a href=\"#\" id=\"jplayer_pause\" class=\"jp-pause\" tabindex=\"1\">pause</a></li>\n"
    "<li><a href=\"#\" id=\"jplayer_stop\" class=\"jp-stop\" tabindex=\"1\">stop</a></li>\n"
    "<li><a href=\"#\" id=\"jplayer_volume_min\" class=\"jp-volume-min\" tabindex=\"1\">min volume</a></li>\n"
    "<li><a href=\"#\" id=\"jplayer_volume_max\" class=\"jp-volume-max\" tabindex=\"1\">max volume</a></li>\n"
    "<li><a href=\"#\" id=\"jplayer_previous\" class=\"jp-previous\" tabindex=\"1\">previous</a></li>\n"
    "<li><a href=\"#\" id=\"jplayer_next\" class=\"jp-next\" tabindex=\"1\">next</a></li>\n"
    "</ul>\n"
    "<div class=\"jp-progress\"><div id=\"jplayer_load_bar\" class=\"jp-load-bar\"><div id=\"jplayer_play_bar\" "
    "class=\"jp-play-bar\"></div></div></div>\n"
    "<div id=\"jplayer_volume_bar\" class=\"jp-volume-bar\"><div id=\"jplayer_volume_bar_value\" "
    "class=\"jp-volume-bar-value\"></div></div>\n"
    "<div id=\"jplayer_play_time\" class=\"jp-play-time\"></div>\n"
    "<div id=\"jplayer_total_time\" class=\"jp-total-time\"></div>\n"
    "</div>\n"
    "<div id=\"jplayer_playlist\" class=\"jp-playlist\" align=\"left\"><ul style=\"text-align:left;\"><li></li></ul></div>\n"
    "</div>\n";

} // namespace

// Collects the folder's songs, turns them into the script's playlist array and then builds the
// page from top to bottom around it. The browser does the rest: the server writes only the array,
// and PLAYER_END fills the visible list from it. The unnamed parameters have no influence on this
// page.
std::string FenwykPlugin::getMusicList(const std::string& folderPath, bool, const std::string& shareName,
                                       const std::string& subPath, bool, const std::string&, const std::string& am,
                                       const Util::OpenedFile::Ptr& folder) {
    const PageFrame frame(pageSite(), shareName, subPath, am);
    // Escaped once here because it is written into an HTML attribute below. The folder's address
    // is left without HTML escaping, since it goes into a script string and is escaped for that
    // where it is used.
    const std::string base = PageFrame::html(frame.site().baseURL);
    // Each song's encoded name is appended directly to this, so it has to end in a slash. For the
    // share's own folder the slash written here serves; for a deeper one linkPath has to supply
    // it.
    const std::string folderURL = frame.site().shareURL + PageFrame::linkName(shareName) + "/" + PageFrame::linkPath(subPath);

    FolderListing songs;
    // With an empty folder path nothing is walked and the page still comes out whole, with an
    // empty array. The script checks the array's length before it selects or changes a song.
    if (!folderPath.empty()) {
        PageFrame::walk(folderPath, [&](const Util::FolderWalk::Entry& entry) {
            // Folders are passed over even if their name ends like a song's, and so are names with
            // a leading dot, such as the "._" companion files macOS leaves on foreign disks.
            if (entry.kind != Util::FolderWalk::Kind::File || entry.name[0] == '.') return;
            const std::string_view ext = PageFrame::extension(entry.name);
            // Only the name is kept; this page shows neither size nor time.
            if (ext == "mp3" || ext == "MP3") songs.add(entry.name);
        }, folder);
    }
    // The array is written in this order, so it is both the order shown and the order played.
    songs.sort();
    // Becomes the inside of the script's array, without the brackets, which PLAYER_START and
    // PLAYER_END bring along.
    std::string playlist;
    for (std::size_t i = 0; i < songs.size(); ++i) {
        // The escapes are nested in the reverse of the order in which the browser undoes them. For
        // the name, the script string is read first and the result is then parsed as HTML, so html
        // is applied first and scriptString last: "A&B.mp3" becomes "A&amp;B.mp3" and is then made
        // fit for the quotes. The address needs link encoding in place of HTML escaping.
        const std::string song(songs.name(i));
        // The comma goes before every entry but the first. A comma after the last one would count
        // as a further element in old Internet Explorer modes, and the script relies on the
        // array's length.
        if (!playlist.empty()) playlist += ",";
        // The player writes the name into the page as markup.
        playlist += "{name: \"" + PageFrame::scriptString(PageFrame::html(song)) + "\", mp3: \"" +
                    PageFrame::scriptString(folderURL + PageFrame::linkName(song)) + "\"}";
    }

    std::string page = "<!doctype html>\n<html><head>\n"
                       "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\" />\n"
                       "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />\n";
    page += "<title>" + PageFrame::html(frame.site().productName) + " Fenwyk</title>\n";
    page += frame.styleBlock();
    page += "<link rel=\"stylesheet\" href=\"" + base + "/jplayerfenwyk.css\" type=\"text/css\" media=\"screen\" />\n";
    // The order of the scripts is fixed: jQuery, then the plug-in that extends it, then the page's
    // own script, which uses both.
    page += "<script type=\"text/javascript\" src=\"/app/fenwyk/js/jquery.js\"></script>\n";
    page += "<script type=\"text/javascript\" src=\"/app/fenwyk/js/jquery.jplayer.min.js\"></script>\n";
    // PLAYER_END ends with a line break, which puts the closing "//-->" on a line of its own,
    // where the script reads it as a comment. The script may stand in the head although the
    // controls come later, because it looks them up only once the document is ready.
    page += "<script language=\"javascript\">" + PageFrame::spinnerFunctions() + PLAYER_START + playlist + PLAYER_END +
            "//--></script>\n";
    page += "</head>\n<body>\n";
    page += frame.spinnerElement() + "\n";
    // Closes the list and the two blocks that headerStart leaves open, so a change to its nesting
    // has to be matched here and in the list page.
    page += frame.headerStart() + "</ul></div></div><br/><br/>\n";
    // The id with "_active" marks the tab being shown. The addresses stand in single quotes, so
    // tabLink must not return a bare single quote.
    page += "<div id=\"tab_navi\"><a id=\"files\" href='" + frame.tabLink("list") + "'>Files</a><a id=\"gallery\" href='" +
            frame.tabLink("gallery") + "'>Gallery</a><a id=\"music_active\" href='" + frame.tabLink("music") +
            "'>Music</a></div>\n";
    page += "<div id=\"fenwyk_box\">\n<div id=\"fyk_header\"><div id=\"location\">" + frame.location() + "</div></div>\n";
    // The conversion to std::string is needed: two character pointers cannot be joined with a
    // plus. The markup has to keep the ids that PLAYER_END looks up.
    page += "<div id=\"fyk_content_wrapper\" align=\"center\"><br/><br/>\n" + std::string(PLAYER_MARKUP) +
            "<div id=\"fyk_content\"><div></div></div>\n</div>\n";
    // The last closing tag here ends "fenwyk_box". The two that follow belong to blocks not opened
    // in this method but by the frame's pieces.
    page += "<div id=\"fyk_footer\">&nbsp;</div>\n</div>\n";
    page += "</div></div>\n";
    // The full stop and the two closing tags complete what footerStart leaves unfinished.
    page += frame.footerStart() + ".</div>\n</div>\n";
    page += "</body></html>";
    return page;
}

} // namespace Fenwyk
} // namespace Nerova
