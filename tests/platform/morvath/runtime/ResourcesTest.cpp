/*
 * Checks the sources the server takes its fixed content from: files in a zip archive, translation
 * catalogues, content types by file name, and customization values. The archive tests write a
 * small zip into a temporary folder, mount it, and compare what is read with what was written.
 * What is missing gives a defined answer, such as the untranslated text or an absent value, and an
 * archive that cannot be read throws.
 */
#include "morvath/runtime/CustomizationManager.h"
#include "morvath/util/Exception.h"
#include "morvath/util/HTTP.h"
#include "morvath/runtime/PoManager.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/runtime/VirtualFS.h"
#include "support/TempDir.h"
#include "support/ZipFixture.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using TestSupport::TempDir;

TEST(VirtualFSTest, ReadsExactEntryNamesOnlyFromTheArchive) {
    TempDir dir;
    const std::string archive = dir.file("resource.zip");
    TestSupport::writeZip(archive, {{"fenwyk.css", "body{}"}, {"img/logo.gif", "GIF89a"}, {"empty.txt", ""}});
    // Lies next to the archive, so a lookup that fell back to the disk would find it.
    std::ofstream(dir.file("beside.txt")) << "on disk";

    Nerova::Util::VirtualFS vfs;
    EXPECT_EQ("", vfs.getArchive());
    ASSERT_TRUE(vfs.setArchive(archive));
    EXPECT_EQ(archive, vfs.getArchive());
    // An entry is found by its exact name, with its folder, in the same case and without a leading
    // slash. An empty entry gives the same answer as a missing one: false, with size 0.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {{"fenwyk.css", "body{}"}, {"img/logo.gif", "GIF89a"}, {"empty.txt", ""},
                 {"FENWYK.CSS", ""}, {"/fenwyk.css", ""}, {"logo.gif", ""}, {"beside.txt", ""}, {"../beside.txt", ""}};
    for (const Case& c : cases) {
        std::ostringstream out;
        // Starts at -1 to show that the size is set even when nothing is found.
        long long size = -1;
        EXPECT_EQ(!c.content.empty(), vfs.readFile(c.name, out, size)) << c.name;
        EXPECT_EQ(static_cast<long long>(c.content.size()), size) << c.name;
        EXPECT_EQ(c.content, out.str()) << c.name;
    }
}

TEST(VirtualFSTest, UnreadableArchiveFailsWithTheCoreException) {
    TempDir dir;
    Nerova::Util::VirtualFS vfs;
    EXPECT_FALSE(vfs.setArchive(dir.file("missing.zip")));
    std::ostringstream out;
    long long size = 5;
    EXPECT_THROW(vfs.readFile("fenwyk.css", out, size), Nerova::Exception);
    // The size started at 5, so it has to be cleared before the exception leaves readFile.
    EXPECT_EQ(0, size);
}

TEST(PoManagerTest, MountsCataloguesAndTranslatesInTheProfileLanguage) {
    TempDir dir;
    const std::string archive = dir.file("translations.zip");
    // The first entry has escaped quotes and the second is split over lines, so "Lang" and "er"
    // join to "Langer". The third has an empty translation, for which the original text is
    // returned.
    TestSupport::writeZip(archive, {{"german.po", "# comment\nmsgid \"Bad Role\"\nmsgstr \"Falsche \\\"Rolle\\\"\"\n\n"
                                                  "msgid \"Long\"\nmsgstr \"\"\n\"Lang\"\n\"er\"\n\nmsgid \"Untranslated\"\nmsgstr \"\"\n"}});
    Nerova::Misc::PoManager po;
    EXPECT_FALSE(po.addPoVfs(dir.file("missing.zip"), "fenwyk"));
    EXPECT_FALSE(po.removePoVfs(archive)) << "not mounted yet";
    ASSERT_TRUE(po.addPoVfs(archive, "fenwyk"));

    // The language is looked up at each translation, so changing the setting works without
    // mounting the archive again.
    Nerova::API::ProfileManager::setSetting("Language", "german");
    EXPECT_EQ("Falsche \"Rolle\"", po.getTranslation("Bad Role"));
    EXPECT_EQ("Langer", po.getTranslation("Long"));
    EXPECT_EQ("Untranslated", po.getTranslation("Untranslated"));
    EXPECT_EQ("Bad Source", po.getTranslation("Bad Source"));
    Nerova::API::ProfileManager::removeSetting("Language");
    EXPECT_EQ("Bad Role", po.getTranslation("Bad Role")) << "english needs no catalogue";

    EXPECT_TRUE(po.removePoVfs(archive));
    Nerova::API::ProfileManager::setSetting("Language", "german");
    EXPECT_EQ("Bad Role", po.getTranslation("Bad Role"));
    Nerova::API::ProfileManager::removeSetting("Language");
}

TEST(ContentTypeTest, ChosenByExtension) {
    struct Case {
        const char* name;
        // The last extension decides, in either case: "page.HTML" is text/html, while
        // "archive.tar.gz" goes by "gz" and gets the general binary type, as does a name with no
        // extension.
        const char* type;
    } cases[] = {{"fenwyk.css", "text/css"}, {"force_auth.gif", "image/gif"}, {"a/b/page.HTML", "text/html"},
                 {"song.mp3", "audio/mpeg"}, {"photo.JPG", "image/jpeg"}, {"noext", "application/octet-stream"},
                 {"archive.tar.gz", "application/octet-stream"}};
    for (const Case& c : cases) EXPECT_EQ(c.type, Nerova::Util::HTTP::getHTTPContentType(c.name)) << c.name;
}

TEST(CustomizationTest, ValueMayBeAbsentOrEmpty) {
    auto* custom = Nerova::CustomizationManager();
    EXPECT_FALSE(custom->getCustomizationValue("TEST_ONLY_VALUE").has_value());
    custom->setCustomizationValue("TEST_ONLY_VALUE", "");
    // An empty value counts as set, so callers have to test has_value and not whether the text is
    // empty.
    ASSERT_TRUE(custom->getCustomizationValue("TEST_ONLY_VALUE").has_value());
    EXPECT_EQ("", *custom->getCustomizationValue("TEST_ONLY_VALUE"));
    custom->removeCustomizationValue("TEST_ONLY_VALUE");
    EXPECT_FALSE(custom->getCustomizationValue("TEST_ONLY_VALUE").has_value());
}
