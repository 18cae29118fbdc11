// What the list, gallery and music pages show of a folder.
#include "plugins/pluginfenwyk/pages/PagesHarness.h"

#include "morvath/runtime/CustomizationManager.h"
#include "morvath/util/SystemUtil.h"

#include <Poco/Exception.h>

#include <vector>

namespace {

using namespace FenwykTest;

// The gallery's items as letters: u the up item, p a picture, f a folder, "!" the last of its
// row and "|" a clear division.
std::string layoutOf(const std::string& page) {
    // The shapes differ only in small details. The up item has a space before its closing quote
    // and blank lines before the folder wrapper, a folder has neither, and a picture's class
    // starts without the leading space. A change to the gallery's markup or line breaks makes
    // items vanish from the letters instead of raising an error.
    Poco::RegularExpression item("<div class=\" [a-z_]+ \">\r\n\r\n<div class=\"folder_wrapper\">|"
                                 "<div class=\"fyk_ph_item( last)?\">\r\n\r\n<div class=\"img_wrapper\">|"
                                 "<div class=\" [a-z_]+( last)?\"><div class=\"folder_wrapper\">|<div class=\"clear\">");
    std::string out;
    Poco::RegularExpression::Match m;
    // The search resumes right behind the last match, and since none of the alternatives can match
    // nothing, it moves forward every time. It ends when match() finds no further item and returns
    // 0.
    for (std::string::size_type at = 0; item.match(page, at, m) > 0; at = m.offset + m.length) {
        const std::string found = page.substr(m.offset, m.length);
        // The matched text itself tells which alternative hit. Only the up item still holds a
        // space before the closing quote and bracket, because a folder's class ends in its name or
        // in "last". What is left after the three tests is a folder.
        if (found.find("clear") != std::string::npos) out += "|";
        else if (found.find("img_wrapper") != std::string::npos) out += "p";
        else if (found.find(" \">") != std::string::npos) out += "u";
        else out += "f";
        // The mark follows its item's letter, so a third folder that closes its row reads "f!" and
        // the clear division after it adds "|".
        if (found.find(" last\"") != std::string::npos) out += "!";
    }
    return out;
}

// The first-row class belongs to whichever row comes first: a folder, a file when there are no
// folders, or the up row below the root. The second argument says whether the page is below the
// share's root, and only then does the up row appear. Each check therefore counts the class as
// well as looking for the row that carries it.
TEST_F(SharePagesTest, TheListMarksTheFirstRowAndLeadsUpBelowTheRoot) {
    folder("a/sub");
    file("a/f.txt");
    folder("b");
    file("b/only.txt");
    folder("c");
    const std::string root = m_plugin.getFileList(shared("a"), false, "S", "", false, "", "share");
    EXPECT_EQ(1u, count(root, "<tr class=\"tbl_first_row\"><td class=\"folder\">"));
    // Folders come before files, so f.txt lands in the second row and has a plain row tag.
    EXPECT_EQ(1u, count(root, "<tr><td><img"));
    EXPECT_EQ(std::string::npos, root.find("Go up one Level"));
    const std::string files = m_plugin.getFileList(shared("b"), false, "S", "", false, "", "share");
    EXPECT_EQ(1u, count(files, "<tr class=\"tbl_first_row\"><td><img"));
    // Now the up row takes the first-row class and the folder sub, which had it at the root, must
    // lose it.
    const std::string below = m_plugin.getFileList(shared("a"), true, "S", "a/", false, "", "share");
    EXPECT_EQ(1u, count(below, "tbl_first_row"));
    EXPECT_NE(std::string::npos, below.find("<tr class=\"tbl_first_row\">\t<td ><img style=\"vertical-align: middle;\" "
                                            "border=\"0\" src=\"/app/fenwyk/folderup.png\"></img></td>"));
    EXPECT_NE(std::string::npos, below.find("<tr><td class=\"folder\">"));
    // The up row and the message about no files appear together, in that order: an empty subfolder
    // still needs its way back.
    const std::string empty = m_plugin.getFileList(shared("c"), true, "S", "c/", false, "", "share");
    EXPECT_NE(std::string::npos, empty.find("Go up one Level</a></td>\t<td class=\"tbl_right\">&nbsp;</td>\t<td class=\"tbl_right\">"
                                            "&nbsp;</td>\t<td class=\"tbl_right\">&nbsp;</td>\t</tr>"
                                            "<tr><td colspan=\"4\">This folder does not contain any files</td></tr>"));
    EXPECT_NE(std::string::npos, m_plugin.getFileList("", false, "S", "", false, "", "share").find("does not contain any files"));
    EXPECT_EQ(masked(root), masked(m_plugin.getFileList(shared("a"), false, "S", "", true, "ann", "share")))
        << "the same page whatever the guest may do";
}

// The extension is what follows the last dot, compared with its case: a.tar.gz gets the gz icon,
// while Song.MP3 gets the general file icon and brings no Music tab. A name without a dot, or with
// nothing behind it, gets the general icon too.
TEST_F(SharePagesTest, TheListChoosesIconsAndTheMusicTabByExactExtension) {
    const struct {
        const char* name;
        const char* icon;
        bool music;
    } cases[] = {
        {"song.mp3", "/fileicons/mp3.png", true}, {"Song.MP3", "/file.png", false}, {"noext", "/file.png", false},
        {"x.", "/file.png", false},               {"a.tar.gz", "/fileicons/gz.png", false}, {"a.JPG", "/file.png", false},
    };
    for (const auto& c : cases) {
        // Each case has a folder of its own, so the icon and the tabs can only come from the one
        // file in it. The folder lies outside the fixture's shared folder, hence the allowed roots
        // are set anew each time.
        TestSupport::TempDir dir;
        Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, dir.path());
        std::ofstream(dir.file(c.name)) << "x";
        const std::string page = m_plugin.getFileList(dir.path(), false, "S", "", false, "", "share");
        EXPECT_NE(std::string::npos, page.find("border=\"0\" src=\"/app/fenwyk" + std::string(c.icon) + "\"></img></td>")) << c.name;
        EXPECT_EQ(c.music, page.find("id='music'>Music</a>") != std::string::npos) << c.name;
        // The tab bar has this width exactly when the Music tab is absent, so the two checks must
        // flip together.
        EXPECT_EQ(!c.music, page.find("<div id=\"tab_navi\" style='width:226px'>") != std::string::npos) << c.name;
    }
}

TEST_F(SharePagesTest, NamesThatDifferInCaseAreAllListedAndLongOnesShortened) {
    file("d/Readme.txt");
    file("d/README.TXT");
    // The name has 5 + 6 + 36 + 4 = 51 characters. The shown text keeps the first 5 and the last
    // 40 with three dots between them, which drops just the six x and leaves 48. The title still
    // carries the whole name.
    const std::string longName = "abcde" + std::string(6, 'x') + std::string(36, 'z') + ".txt";
    file("d/" + longName);
    const std::string page = m_plugin.getFileList(shared("d"), false, "S", "", false, "", "share");
    const std::string::size_type upper = page.find("title=\"README.TXT\"");
    const std::string::size_type mixed = page.find("title=\"Readme.txt\"");
    ASSERT_NE(std::string::npos, upper);
    ASSERT_NE(std::string::npos, mixed);
    // Byte order decides between the two: they first differ at the second letter, and "E" sorts
    // before "e".
    EXPECT_LT(upper, mixed);
    EXPECT_NE(std::string::npos, page.find("title=\"" + longName + "\" >abcde..." + std::string(36, 'z') + ".txt</a>"));
}

// Pictures come before folders, and the up item, where there is one, takes the first place of the
// first row. With code 1 a row holds five items, so g at the root gives three pictures and two
// folders, then the two folders left over. Below the root the up item pushes one folder into the
// next row.
TEST_F(SharePagesTest, TheGalleryLaysOutRowsByTheThumbnailCode) {
    for (const char* name : {"p1.jpg", "p2.png", "p3.JPEG"}) file(std::string("g/") + name);
    for (const char* name : {"f1", "f2", "f3", "f4"}) folder(std::string("g/") + name);
    for (int i = 1; i <= 7; ++i) file("seven/p" + std::to_string(i) + ".jpg");
    folder("seven/f1");
    folder("seven/f2");
    // Code 2 makes rows of three, and code 7 lays out like code 1. Code 0 depends on what closes
    // the row: seven pictures fill one, but with folders in it the row ends at the sixth item, as
    // "pppfff!" shows. A last row that is not full has no "!" yet still ends in a clear division.
    const struct {
        const char* folder;
        int code;
        bool below;
        const char* layout;
    } cases[] = {
        {"g", 1, false, "pppff!|ff|"}, {"g", 1, true, "upppf!|fff|"}, {"g", 7, false, "pppff!|ff|"},
        {"g", 0, false, "pppfff!|f|"}, {"g", 2, false, "ppp!|fff!|f|"}, {"g", 2, true, "upp!|pff!|ff|"},
        {"seven", 0, false, "ppppppp!|ff|"},
    };
    for (const auto& c : cases) {
        const std::string page = m_plugin.getThumbList(shared(c.folder), c.below, "S", c.below ? "g/" : "", 1, c.code,
                                                       false, "", "share");
        EXPECT_EQ(c.layout, layoutOf(page)) << c.folder << " code " << c.code << (c.below ? " below" : " at the root");
        // Only the first picture may carry this id, since an id has to be unique within a page.
        EXPECT_EQ(1u, count(page, "id='firstimagelink'"));
        // The code goes into the picture links as it was given, so 7 stays 7 there although the
        // rows follow code 1.
        EXPECT_NE(std::string::npos, page.find("?thumbsize=" + std::to_string(c.code) + "\"")) << c.code;
        EXPECT_EQ(c.code != 0, page.find("class=\"ph_item_view\">view</a>") != std::string::npos) << c.code;
    }
    const std::string small = m_plugin.getThumbList(shared("g"), true, "S", "g/", 0, 0, false, "", "share");
    EXPECT_NE(std::string::npos, small.find("<div id=\"fenwyk_photo_box\"  class=\"view_64\"  >"));
    EXPECT_NE(std::string::npos, small.find("<div class=\" fyk_folder \">\r\n\r\n<div class=\"folder_wrapper\"><a class=\"image\" "
                                            "href=\"../?vm=gallery\"><img class=\"image\" "
                                            "src=\"/app/fenwyk/images/fyk_folder_up_64.png\">"));
    // In the code 2 layout "ppp!|fff!|f|" the folder f3 is the third of its row, which is why its
    // division carries "last".
    const std::string large = m_plugin.getThumbList(shared("g"), false, "S", "", 1, 2, false, "", "share");
    EXPECT_NE(std::string::npos, large.find("<div id=\"fenwyk_photo_box\"  class=\"view_256\"  >"));
    EXPECT_NE(std::string::npos, large.find("<div class=\" fyk_ph_item last\"><div class=\"folder_wrapper\"><a class=\"image\" "
                                            "href=\"f3/?vm=gallery\"><img class=\"image\" "
                                            "src=\"/app/fenwyk/images/fyk_folder_256.png\">"));
}

// The gallery offers the Music tab for mp3 and MP3 but not for Mp3. That is wider than the list
// page, which accepts the lower-case form alone, so the two rules must not be merged without
// changing one of the pages.
TEST_F(SharePagesTest, TheGalleryShowsPicturesOnlyAndAddsMusicForMp3OrMP3) {
    const struct {
        const char* name;
        bool music;
    } songs[] = {{"song.mp3", true}, {"song.MP3", true}, {"song.Mp3", false}};
    for (const auto& song : songs) {
        TestSupport::TempDir dir;
        Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, dir.path());
        std::ofstream(dir.file(song.name)) << "x";
        const std::string page = m_plugin.getThumbList(dir.path(), false, "S", "", 0, 1, false, "", "share");
        EXPECT_EQ(song.music, page.find("<a id=\"music\" href='/app/fenwyk/share/S/?vm=music&am=share'>Music</a>") !=
                                  std::string::npos)
            << song.name;
        EXPECT_EQ("", layoutOf(page)) << "a song is no picture";
        EXPECT_NE(std::string::npos, page.find("<div id=\"fyk_ph_content\">\r\n\r\n</div>\r\n\r\n")) << "no item, no clear";
    }
    // The page is still built with its frame and Slideshow entry; just the items are missing.
    const std::string root = m_plugin.getThumbList("/", false, "S", "", 0, 1, false, "", "share");
    EXPECT_EQ("", layoutOf(root)) << "a file-system root is not walked";
    EXPECT_NE(std::string::npos, root.find("Slideshow</a></span></li>"));
}

TEST_F(SharePagesTest, TheMusicPageListsTheFoldersMp3FilesInListingOrder) {
    // Two of these names may enter the play list. c.Mp3 has mixed case, d.ogg another extension,
    // .e.mp3 is hidden, and mp3 has no extension at all. The folder f.mp3 and the link z.mp3,
    // which leads out of the shared folder, have the right ending but are left out as well. The
    // files are created out of order, so a.MP3 before b.mp3 shows the sorting.
    for (const char* name : {"b.mp3", "a.MP3", "c.Mp3", "d.ogg", ".e.mp3", "mp3"}) file(std::string("m/") + name);
    folder("m/f.mp3");
    TestSupport::TempDir outside;
    std::ofstream(outside.file("z.mp3")) << "x";
    Poco::File(outside.file("z.mp3")).linkTo(shared("m/z.mp3"), Poco::File::LINK_SYMBOLIC);
    const std::string page = m_plugin.getMusicList(shared("m"), false, "S", "", false, "", "share");
    EXPECT_NE(std::string::npos, page.find("var myPlayList = [{name: \"a.MP3\", mp3: \"/app/fenwyk/share/S/a.MP3\"},"
                                           "{name: \"b.mp3\", mp3: \"/app/fenwyk/share/S/b.mp3\"}];"))
        << page;
    // Hidden files stay out on every drive.
    Nerova::Util::setFixedDriveRule([](const std::string&) { return false; });
    EXPECT_EQ(std::string::npos, m_plugin.getMusicList(shared("m"), false, "S", "", false, "", "share").find(".e.mp3"));
    // The rule is set through a free function and not on the fixture, so it is put back before the
    // next pages are built.
    Nerova::Util::setFixedDriveRule(nullptr);

    folder("music/x y");
    file("music/x y/a b#c.mp3");
    // Each part of the path is encoded while the slashes between them stay: "x y/" and "a b#c.mp3"
    // become x%20y/a%20b%23c.mp3. The location line shows the same folder as plain text.
    const std::string sub = m_plugin.getMusicList(shared("music/x y"), true, "music", "x y/", false, "", "share");
    EXPECT_NE(std::string::npos, sub.find("mp3: \"/app/fenwyk/share/music/x%20y/a%20b%23c.mp3\"}"));
    EXPECT_NE(std::string::npos, sub.find("<div id=\"location\">music/x y/</div>"));

    const std::string none = m_plugin.getMusicList("", false, "S", "", false, "", "share");
    EXPECT_NE(std::string::npos, none.find("var myPlayList = [];"));
    for (const char* tab : {"id=\"files\" href='/app/fenwyk/share/S/?vm=list&am=share'",
                            "id=\"gallery\" href='/app/fenwyk/share/S/?vm=gallery&am=share'",
                            "id=\"music_active\" href='/app/fenwyk/share/S/?vm=music&am=share'"})
        EXPECT_NE(std::string::npos, none.find(tab)) << tab;
}

// One set of hostile names in every place a page writes a name.
TEST_F(SharePagesTest, HostileNamesAreTextInEveryPlace) {
    // The name is twenty bytes long and mixes characters that matter in HTML, in links and in
    // scripts. ##TABS## has the look of a marker in a page template and must come out as ordinary
    // text. The final backslash would act on whatever follows it in a script string.
    const std::string hostile = "x y#?%<\"',&##TABS##\\";
    const std::string share = "S<\"&'#?";
    folder("h/" + hostile);
    file("h/" + hostile + "/" + hostile + ".mp3");
    file("h/" + hostile + "/" + hostile + ".jpg");
    folder("h/" + hostile + "/" + hostile);
    // As page text only the angle bracket, both quotes and the ampersand change; #, ?, %, the
    // comma and the backslash stay.
    const std::string html = "x y#?%&lt;&quot;&#39;,&amp;##TABS##\\";
    // In a link everything but the letters is percent-encoded here, the apostrophe included,
    // because the tab links stand in single quotes.
    const std::string link = "x%20y%23%3F%25%3C%22%27%2C%26%23%23TABS%23%23%5C";
    const std::string shareLink = "S%3C%22%26%27%23%3F";
    const std::string tabs = "/app/fenwyk/share/" + shareLink + "/" + link + "/?vm=";
    const std::string folderPath = shared("h/" + hostile);
    const std::string sub = hostile + "/";
    // The hostile name is also passed as the last argument, the am value, so it reaches the tab
    // links of all three pages.
    const std::string pages[] = {
        m_plugin.getFileList(folderPath, true, share, sub, false, "", hostile),
        m_plugin.getThumbList(folderPath, true, share, sub, 0, 1, false, "", hostile),
        m_plugin.getMusicList(folderPath, true, share, sub, false, "", hostile),
    };
    for (const std::string& page : pages) {
        EXPECT_EQ(std::string::npos, page.find(hostile)) << "a raw name in the page";
        EXPECT_EQ(std::string::npos, page.find(share)) << "a raw share name in the page";
        // A second tab bar would mean that the marker inside the name had been filled in like one
        // of the page's own.
        EXPECT_EQ(1u, count(page, "<div id=\"tab_navi\""));
        EXPECT_NE(std::string::npos, page.find(tabs + "list&am=" + link + "'"));
        EXPECT_NE(std::string::npos, page.find("<div id=\"location\">S&lt;&quot;&amp;&#39;#?/" + html + "/</div>"));
        EXPECT_NE(std::string::npos, page.find("href=\"/app/fenwyk/share/" + shareLink + "/\" title=\"Nerova Fenwyk\""));
    }
    EXPECT_NE(std::string::npos, pages[0].find("<a href=\"" + link + "/?vm=list\" title=\"" + html + "\" >" + html + "</a>"));
    EXPECT_NE(std::string::npos, pages[0].find("<a href=\"" + link + ".mp3\" title=\"" + html + ".mp3\" >"));
    EXPECT_NE(std::string::npos, pages[1].find("href=\"" + link + ".jpg?viewsize=0\"  id='firstimagelink' "
                                               "rel=\"lightbox[slideshow]\" title=\"" + html + ".jpg\"><img class=\"image\" "
                                               "src=\"" + link + ".jpg?thumbsize=1\">"));
    EXPECT_NE(std::string::npos, pages[1].find("<a href=\"" + link + "/\" class=\"ph_folder\" title=\"" + html + "\" >" + html + "</a>"))
        << "twenty bytes are shown whole";
    // In the play list the name is HTML-escaped and its backslash doubled as well. A single one
    // before ".mp3" would be read as a script escape and disappear from the name.
    EXPECT_NE(std::string::npos,
              pages[2].find("{name: \"x y#?%&lt;&quot;&#39;,&amp;##TABS##\\\\.mp3\", mp3: \"/app/fenwyk/share/" + shareLink + "/" +
                            link + "/" + link + ".mp3\"}"));
}

TEST_F(SharePagesTest, TheAmValueAndTheCustomLogoGoIntoTheFrame) {
    folder("f");
    // The ampersand in a&b has to be encoded, or the browser would send am=a and a separate field
    // b.
    for (const char* am : {"", "share", "a&b"}) {
        std::string encoded = am;
        if (encoded == "a&b") encoded = "a%26b";
        const std::string page = m_plugin.getFileList(shared("f"), false, "S", "", false, "", am);
        EXPECT_NE(std::string::npos, page.find("?vm=gallery&am=" + encoded + "'>Gallery</a>")) << am;
    }
    EXPECT_NE(std::string::npos, m_plugin.getFileList(shared("f"), false, "S", "", false, "", "").find("class=\"nerova_fenwyk_logo\""));
    Nerova::CustomizationManager()->setCustomizationValue("FenwykLogo", "");
    for (const std::string& page : {m_plugin.getFileList(shared("f"), false, "S", "", false, "", ""),
                                    m_plugin.getThumbList(shared("f"), false, "S", "", 0, 1, false, "", ""),
                                    m_plugin.getMusicList(shared("f"), false, "S", "", false, "", "")})
        EXPECT_NE(std::string::npos, page.find("<a class=\"nerova_fenwyk_logo_custom\" href=\"/app/fenwyk/share/S/\""));
    // The manager is shared beyond this fixture, so the value is taken out again. The checks above
    // are EXPECTs, which lets a failed one still reach this line.
    Nerova::CustomizationManager()->removeCustomizationValue("FenwykLogo");
}

// The builders do not turn a missing folder into an empty page; the exception passes through to
// the caller, who has to answer it. EXPECT_THROW accepts subclasses too, so a more specific Poco
// file exception also satisfies the check.
TEST_F(SharePagesTest, AFolderThatCannotBeOpenedLeavesEveryBuilder) {
    const std::string missing = shared("missing");
    EXPECT_THROW(m_plugin.getFileList(missing, false, "S", "", false, "", "share"), Poco::FileException);
    EXPECT_THROW(m_plugin.getThumbList(missing, false, "S", "", 0, 1, false, "", "share"), Poco::FileException);
    EXPECT_THROW(m_plugin.getMusicList(missing, false, "S", "", false, "", "share"), Poco::FileException);
}

} // namespace
