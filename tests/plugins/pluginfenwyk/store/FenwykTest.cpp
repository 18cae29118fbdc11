/*
 * Checks a single share record without a share database: its constructors, its links, its full XML
 * and its entries in file and folder listings. The fixture gives each test a temporary profile
 * with a known base URL and a second temporary directory with one real folder, one real file and
 * one path that does not exist. The tests build records on these paths and compare the produced
 * text, mostly character for character. Public shares and files also go through the short link
 * manager, which is asked for the target behind a returned key.
 */
#include "support/LogCapture.h"
#include "support/RawDB.h"
#include "support/TempDir.h"

#include "pluginfenwyk/store/Fenwyk.h"

#include "morvath/data/ShortURLManager.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/PublicURL.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Nerova::API::ProfileManager;
using Nerova::Fenwyk::Fenwyk;
using TestSupport::TempDir;

const std::string BASE = "http://host.test:8080";

class ShareRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The profile root is set before the setting and the short links are used, so they work on
        // the temporary profile. TearDown resets this process-wide state for the next test.
        ProfileManager::setProfileRootDir(root.path());
        ProfileManager::setSetting(Nerova::Util::PUBLIC_BASE_URL_SETTING, BASE);
        Poco::File(folder).createDirectories();
        // The unnamed stream is closed at the end of the statement, so the file is complete on
        // disk before a test looks at it.
        std::ofstream(file) << "pdf";
    }
    void TearDown() override { ProfileManager::reset(); }

    // The lookup's own result is ignored: a target that is not filled in comes back empty and
    // fails the comparison in the test.
    static std::string targetOf(const std::string& key) {
        std::string target;
        Nerova::ShortURLManager()->getShortURLTarget(key, target);
        return target;
    }

    static Fenwyk share(const std::string& name, const std::string& location, const std::string& viewMode = "LIST",
                        int allowPublicAccess = 0) {
        return Fenwyk(7, name, location, viewMode, "", 0, 0, 1, allowPublicAccess);
    }

    // Returns the text after the first opening mark up to the next closing mark. A missing opening
    // mark gives a marker text, so it cannot pass for an empty element; a missing closing mark
    // gives the rest of the text.
    static std::string between(const std::string& xml, const std::string& open, const std::string& close) {
        std::size_t start = xml.find(open);
        if (start == std::string::npos) return "<missing " + open + ">";
        start += open.size();
        return xml.substr(start, xml.find(close, start) - start);
    }

    // Members are initialised in the order of declaration, so the directories must stand before
    // the paths built from them.
    TempDir root, disk;
    const std::string folder = disk.file("Photos");
    const std::string file = disk.file("report.pdf");
    const std::string missing = disk.file("gone");
};

// Neighbouring parameters of one type get different values, such as 1 and 2 for the view and
// thumbnail sizes, so a swapped pair would show.
TEST_F(ShareRecordTest, ConstructorsKeepTheirParameterOrder) {
    Fenwyk fresh("name", "/loc", "GALLERY", "2030-01-02 03:04:05", 1234567890123LL, 1, 2, 1);
    EXPECT_EQ(0, fresh.shareId);
    EXPECT_EQ("name", fresh.shareName);
    EXPECT_EQ("/loc", fresh.shareLocation);
    EXPECT_EQ("GALLERY", fresh.viewMode);
    EXPECT_EQ("2030-01-02 03:04:05", fresh.validityPeriod);
    EXPECT_EQ(1234567890123LL, fresh.shareSizeLimit);
    EXPECT_EQ(1, fresh.viewSize);
    EXPECT_EQ(2, fresh.thumbSize);
    EXPECT_EQ(1, fresh.allowPublicAccess);
    EXPECT_TRUE(fresh.allowEdit);
    EXPECT_TRUE(fresh.allowDelete);

    Fenwyk stored(42, "n", "/l", "MUSIC", "2031-05-06 07:08:09", 5, 0, 2, 0);
    EXPECT_EQ(42, stored.shareId);
    EXPECT_EQ("MUSIC", stored.viewMode);
    EXPECT_EQ("2031-05-06 07:08:09", stored.validityPeriod);
    // Reads two fields back through the XML as well, which shows that the constructor with an id
    // feeds the output and not just the members.
    const std::string xml = stored.toXML(false);
    EXPECT_EQ("MUSIC", between(xml, "<viewmode>", "</viewmode>"));
    EXPECT_EQ("2031-05-06 07:08:09", between(xml, "<validityperiod>", "</validityperiod>"));

    Fenwyk empty;
    EXPECT_EQ(0, empty.shareId);
    EXPECT_TRUE(empty.shareName.empty() && empty.shareLocation.empty() && empty.viewMode.empty() &&
                empty.validityPeriod.empty());
    EXPECT_TRUE(empty.allowEdit && empty.allowDelete);

    stored.setAllowEdit(false);
    stored.setAllowDelete(false);
    EXPECT_FALSE(stored.allowEdit);
    EXPECT_FALSE(stored.allowDelete);
}

// Fixes the order of the elements and their exact text. A private folder has the guest page as its
// link, while the old link carries the share name.
TEST_F(ShareRecordTest, PrivateFolderXMLInFull) {
    Fenwyk s(3, "Photos", folder, "GALLERY", "2030-01-02 03:04:05", 0, 0, 1, 0);
    EXPECT_EQ("<share><shareid>3</shareid><sharename>Photos</sharename><isvalid>1</isvalid><isdir>1</isdir>"
              "<sharelocation>" + folder + "</sharelocation><viewmode>GALLERY</viewmode>"
              "<validityperiod>2030-01-02 03:04:05</validityperiod><shareurl>" + BASE + "#guest</shareurl>"
              "<oldshareurl>" + BASE + "/app/fenwyk/share/Photos/</oldshareurl><allowpublicaccess>0</allowpublicaccess>"
              "<allowedit>1</allowedit><allowdelete>1</allowdelete></share>",
              s.toXML(false));
    // The relative form swaps the base URL for ../../ in the old link.
    EXPECT_EQ("../../app/fenwyk/share/Photos/", between(s.toXML(true), "<oldshareurl>", "</oldshareurl>"));
    s.setAllowEdit(false);
    EXPECT_EQ("0", between(s.toXML(false), "<allowedit>", "</allowedit>"));
}

// One test of the location governs four outputs: the validity elements, both listing entries and
// the link. When the path leads nowhere the entries and the link are empty, and isdir is left out.
TEST_F(ShareRecordTest, LocationTestDecidesEveryForm) {
    const std::string dangling = disk.file("dangling");
    // The link's target is never created, so the link itself exists but following it fails. It has
    // to count as missing.
    Poco::File(disk.file("nowhere")).linkTo(dangling, Poco::File::LINK_SYMBOLIC);
    struct Case {
        std::string label, location, validity;
        bool listed;
    };
    const std::vector<Case> cases = {
        {"folder", folder, "<isvalid>1</isvalid><isdir>1</isdir>", true},
        {"file", file, "<isvalid>1</isvalid><isdir>0</isdir>", true},
        {"missing", missing, "<isvalid>0</isvalid>", false},
        {"empty path", "", "<isvalid>0</isvalid>", false},
        {"dangling link", dangling, "<isvalid>0</isvalid>", false},
    };
    for (const Case& c : cases) {
        // Public access gives the folder a short link too, so that an empty link can only come
        // from the location.
        Fenwyk s = share("name", c.location, "LIST", 1);
        const std::string xml = s.toXML(false);
        EXPECT_EQ(c.validity, between(xml, "</sharename>", "<sharelocation>")) << c.label;
        EXPECT_EQ(c.listed, !s.toFileListXML().empty()) << c.label;
        // A plain file also gets an entry in the folder listing, not only in the file listing.
        EXPECT_EQ(c.listed, !s.toDirListXML().empty()) << c.label;
        EXPECT_EQ(c.listed, !s.getURL(false).empty()) << c.label;
        if (!c.listed) {
            // The element stays in the XML with nothing in it.
            EXPECT_NE(std::string::npos, xml.find("<shareurl></shareurl>")) << c.label;
        }
    }
}

// For public folders the view mode picks the page: exactly GALLERY gives expl-grid, and the
// lower-case spelling falls back to expl-tabl like LIST. A public flag of 2 counts as public. For
// files neither the mode nor the flag matters, and the target is the share's own path with the
// name unencoded.
TEST_F(ShareRecordTest, LinkFormsFollowKindViewModeAndPublicFlag) {
    struct Case {
        std::string label, location, viewMode;
        int allowPublicAccess;
        std::string target; // empty: a private folder, which has no short link
    };
    const std::vector<Case> cases = {
        {"private folder", folder, "GALLERY", 0, ""},
        {"public gallery", folder, "GALLERY", 1, "/ui/core/index.html?mode=public#expl-grid." + folder},
        {"lower-case gallery", folder, "gallery", 1, "/ui/core/index.html?mode=public#expl-tabl." + folder},
        {"public flag 2", folder, "LIST", 2, "/ui/core/index.html?mode=public#expl-tabl." + folder},
        {"private file", file, "LIST", 0, "/app/fenwyk/share/Doc & more/"},
        {"public file gallery", file, "GALLERY", 1, "/app/fenwyk/share/Doc & more/"},
    };
    for (const Case& c : cases) {
        Fenwyk s = share("Doc & more", c.location, c.viewMode, c.allowPublicAccess);
        // Both forms give the same guest page here, so there is no key to look up.
        if (c.target.empty()) {
            EXPECT_EQ(BASE + "#guest", s.getURL(false)) << c.label;
            EXPECT_EQ(BASE + "#guest", s.getURL(true)) << c.label;
            continue;
        }
        // With true the call returns the bare key; with false it returns the full address, which
        // is the base URL, /url and that key.
        const std::string key = s.getURL(true);
        ASSERT_FALSE(key.empty()) << c.label;
        EXPECT_EQ(c.target, targetOf(key)) << c.label;
        // Asking again must find the stored link instead of making another.
        EXPECT_EQ(key, s.getURL(true)) << c.label << ": one key per target";
        EXPECT_EQ(BASE + "/url" + key, s.getURL(false)) << c.label;
        // The relative flag does not reach this element, which stays absolute even in relative
        // XML.
        EXPECT_EQ(BASE + "/url" + key, between(s.toXML(true), "<shareurl>", "</shareurl>")) << c.label;
    }
}

// Text elements are escaped for XML, while the old link is percent-encoded first and escaped
// afterwards.
TEST_F(ShareRecordTest, NamesAndLocationsAreEscapedAndLinksEncoded) {
    const std::string odd = disk.file("a<b & \"c\"");
    Poco::File(odd).createDirectories();
    Fenwyk s = share("Tom & Jerry <100%>", odd);
    const std::string xml = s.toXML(false);
    EXPECT_EQ("Tom &amp; Jerry &lt;100%&gt;", between(xml, "<sharename>", "</sharename>"));
    EXPECT_EQ(disk.path() + "/a&lt;b &amp; &quot;c&quot;", between(xml, "<sharelocation>", "</sharelocation>"));
    // The folder is still found, so the location is tested with the raw path and not with its
    // escaped form.
    EXPECT_EQ("<isvalid>1</isvalid><isdir>1</isdir>", between(xml, "</sharename>", "<sharelocation>"));
    // The space becomes %20 and the percent sign %25. The ampersand and angle brackets pass the
    // first step and turn into &amp;, &lt; and &gt; in the second.
    EXPECT_EQ(BASE + "/app/fenwyk/share/Tom%20&amp;%20Jerry%20&lt;100%25&gt;/",
              between(xml, "<oldshareurl>", "</oldshareurl>"));
    EXPECT_EQ("../../app/fenwyk/share/Tom%20&amp;%20Jerry%20&lt;100%25&gt;/",
              between(s.toXML(true), "<oldshareurl>", "</oldshareurl>"));

    s.viewMode = "<b>&";
    // Unescaped, this value would close its element early and add one of its own.
    s.validityPeriod = "x</validityperiod><evil/>";
    const std::string guarded = s.toXML(true);
    EXPECT_EQ("&lt;b&gt;&amp;", between(guarded, "<viewmode>", "</viewmode>"));
    EXPECT_EQ("x&lt;/validityperiod&gt;&lt;evil/&gt;", between(guarded, "<validityperiod>", "</validityperiod>"));
    EXPECT_EQ(std::string::npos, guarded.find("<evil/>"));
}

// Compares whole entries. The writable element appears only when editing is allowed, the extension
// is n/a even for report.pdf, and dirpath repeats the path itself, also for a file. A missing
// location gives an empty text for both forms.
TEST_F(ShareRecordTest, ListingEntries) {
    struct Case {
        std::string label, location;
        bool allowEdit;
        std::string fileEntry, dirEntry;
    };
    // The share is named R&D, and both kinds of entry must show it escaped.
    const std::string name = "<name>R&amp;D</name>";
    const std::vector<Case> cases = {
        {"writable folder", folder, true,
         "<entry>" + name + "<path>" + folder + "</path><dirpath>" + folder +
             "</dirpath><type>dir</type><ext>n/a</ext><isroot>1</isroot><writable>1</writable></entry>",
         "<directory>" + name + "<path>" + folder + "</path><dirpath>" + folder +
             "</dirpath><isroot>1</isroot><writable>1</writable></directory>"},
        {"read-only folder", folder, false,
         "<entry>" + name + "<path>" + folder + "</path><dirpath>" + folder +
             "</dirpath><type>dir</type><ext>n/a</ext><isroot>1</isroot></entry>",
         "<directory>" + name + "<path>" + folder + "</path><dirpath>" + folder +
             "</dirpath><isroot>1</isroot></directory>"},
        {"file", file, true,
         "<entry>" + name + "<path>" + file + "</path><dirpath>" + file +
             "</dirpath><type>file</type><ext>n/a</ext><isroot>1</isroot><writable>1</writable></entry>",
         "<directory>" + name + "<path>" + file + "</path><dirpath>" + file +
             "</dirpath><isroot>1</isroot><writable>1</writable></directory>"},
        {"missing", missing, true, "", ""},
    };
    for (const Case& c : cases) {
        Fenwyk s = share("R&D", c.location);
        s.setAllowEdit(c.allowEdit);
        EXPECT_EQ(c.fileEntry, s.toFileListXML()) << c.label;
        EXPECT_EQ(c.dirEntry, s.toDirListXML()) << c.label;
    }
}

} // namespace
