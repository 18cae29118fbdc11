/*
 * Tests how readManifest turns manifest XML into a list of paths. The fixture writes each XML text
 * to a file in a temporary folder and hands over a list that already holds one path, so a test
 * sees both what is appended and what is disturbed. A usable manifest returns true and appends its
 * paths in order; an unusable one returns false and must leave the list alone, even if good
 * entries came first.
 */
#include "updater/Manifest.h"

#include "UpdaterFiles.h"

#include <Poco/TemporaryFile.h>

#include <gtest/gtest.h>

using Nerova::Updater::readManifest;
using UpdaterFiles::writeFile;

namespace {

class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir.createDirectories(); }

    std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }

    // Reads the text as a manifest into a list that already holds one path.
    bool read(const std::string& xml, std::vector<std::string>& paths) {
        writeFile(file("manifest.xml"), xml);
        // Assigned anew on each call, so that nothing from an earlier read remains in the list.
        paths = {"already/there"};
        return readManifest(file("manifest.xml"), paths);
    }

    Poco::TemporaryFile m_dir;
};

} // namespace

TEST_F(ManifestTest, AppendsEveryEntryInDocumentOrder) {
    const struct {
        const char* name;
        const char* xml;
        // Direct child elements of the first Files count, whatever their name. In the second case
        // a, c and d are taken and the nested Child is not. In the fourth case the second Files is
        // ignored, so its entry without Path does not make the manifest unusable.
        std::vector<std::string> appended;
    } cases[] = {
        {"plain entries, absolute and in subfolders",
         "<?xml version=\"1.0\"?><NerovaManifest><Files>"
         "<File Path=\"updater\"/><File Path=\"lib/plugins/libfenwyk.so\"/><File Path=\"/opt/nerova/nerovagtk\"/>"
         "</Files></NerovaManifest>",
         {"updater", "lib/plugins/libfenwyk.so", "/opt/nerova/nerovagtk"}},
        {"any element name counts, comments and text are skipped",
         "<NerovaManifest><Files><File Path=\"a\"/><!-- b --><Library Path=\"c\" Size=\"3\">text</Library>"
         "some text<Program Path=\"d\"><Child Path=\"not an entry\"/></Program></Files></NerovaManifest>",
         {"a", "c", "d"}},
        {"a path listed twice stays twice",
         "<NerovaManifest><Files><File Path=\"a\"/><File Path=\"b\"/><File Path=\"a\"/></Files></NerovaManifest>",
         {"a", "b", "a"}},
        {"only the first Files element counts",
         "<NerovaManifest><Other/><Files><File Path=\"first\"/></Files>"
         "<Files><File Path=\"second\"/><File/></Files></NerovaManifest>",
         {"first"}},
        {"Files without entries",
         "<NerovaManifest><Files><!-- nothing yet --></Files></NerovaManifest>",
         {}},
        {"UTF-8 paths",
         "<NerovaManifest><Files><File Path=\"lib/M\xc3\xbcnchen \xe2\x82\xac.so\"/></Files></NerovaManifest>",
         {"lib/M\xc3\xbcnchen \xe2\x82\xac.so"}},
        {"entities arrive decoded",
         "<NerovaManifest><Files><File Path=\"R&amp;D/a&quot;b&lt;c\"/></Files></NerovaManifest>",
         {"R&D/a\"b<c"}},
        {"the root may follow a declaration and a comment",
         "<?xml version=\"1.0\"?><!-- staged by the installer --><NerovaManifest><Files>"
         "<File Path=\"x\"/></Files></NerovaManifest>",
         {"x"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> paths;
        EXPECT_TRUE(read(c.xml, paths)) << c.name;
        std::vector<std::string> expected{"already/there"};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(expected, paths) << c.name;
    }
}

TEST_F(ManifestTest, UnusableManifestLeavesTheListAsItWas) {
    const struct {
        const char* name;
        // One fault rejects the whole manifest: the entry without Path between a and c keeps a out
        // of the list as well. Element and attribute names are case-sensitive, and malformed UTF-8
        // fails even where the markup around it is complete.
        const char* xml;
    } cases[] = {
        {"empty file", ""},
        {"not XML", "this is not a manifest"},
        {"unclosed element", "<NerovaManifest><Files><File Path=\"a\"/></Files>"},
        {"another root", "<Manifest><Files><File Path=\"a\"/></Files></Manifest>"},
        {"root name differs in case", "<nerovamanifest><Files><File Path=\"a\"/></Files></nerovamanifest>"},
        {"no Files element", "<NerovaManifest><File Path=\"a\"/></NerovaManifest>"},
        {"Files differs in case", "<NerovaManifest><files><File Path=\"a\"/></files></NerovaManifest>"},
        {"an entry without Path after good ones",
         "<NerovaManifest><Files><File Path=\"a\"/><File Name=\"b\"/><File Path=\"c\"/></Files></NerovaManifest>"},
        {"Path differs in case", "<NerovaManifest><Files><File path=\"a\"/></Files></NerovaManifest>"},
        {"cut after a UTF-8 lead byte", "\x3c\x3f\x78\x6d\x6c\x3e\x3c\x65\x20\x68\x3d\x22\xe2"},
        {"cut inside a UTF-8 sequence", "<NerovaManifest><Files><File Path=\"a\xe2\x82"},
        {"invalid UTF-8 in a good manifest",
         "<NerovaManifest><Files><File Path=\"a\xff\"/></Files></NerovaManifest>"},
        {"an overlong form", "<NerovaManifest><Files><File Path=\"a\xc0\xaf\"/></Files></NerovaManifest>"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> paths;
        EXPECT_FALSE(read(c.xml, paths)) << c.name;
        EXPECT_EQ(std::vector<std::string>{"already/there"}, paths) << c.name;
    }
}

TEST_F(ManifestTest, MissingOrUnreadableFileIsUnusable) {
    std::vector<std::string> paths{"already/there"};
    // readManifest is called directly, because the read helper would create the file first.
    EXPECT_FALSE(readManifest(file("absent.xml"), paths));
    Poco::File(file("folder.xml")).createDirectories();
    // The name exists this time, but a folder has no content that could be read as a manifest.
    EXPECT_FALSE(readManifest(file("folder.xml"), paths));
    // Both failed calls were given the same list, so one comparison covers them.
    EXPECT_EQ(std::vector<std::string>{"already/there"}, paths);
}
