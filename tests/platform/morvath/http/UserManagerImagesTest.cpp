// The user manager's pictures over real HTTP, reached through the probe plug-in's stamped forward.
#include "platform/morvath/ServerFixture.h"

#include "support/ImageFixtures.h"
#include "support/RawDB.h"

#include "morvath/data/Image.h"
#include "morvath/data/LocalCacheDBHolder.h"
#include "morvath/util/PathUtil.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

namespace {

using TestSupport::Decoded;
using TestSupport::Reply;

class UserManagerImagesTest : public TestSupport::ServerFixture {
protected:
    void extraSettings() override {
        m_pictures = m_dir.file("pictures");
        Poco::File(m_pictures + "/album").createDirectories();
        // The profile folder is listed as a root on purpose: its pictures must be refused even
        // when the setting allows them.
        setting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_pictures + ";" + m_profile);
    }
    void TearDown() override {
        // The hook is static and would carry over into the next test. It and the cache are reset
        // before the base fixture takes down the rest.
        Nerova::Data::Image::setDecodeHook(nullptr);
        Nerova::LocalCacheDBHolder()->clearCache();
        TestSupport::ServerFixture::TearDown();
    }

    std::string picture(const std::string& relative, const std::string& bytes) {
        const std::string path = m_pictures + "/" + relative;
        // Writing to an existing name replaces the picture, which the cache test relies on. The
        // folder must already exist.
        TestSupport::writeBytes(path, bytes);
        return path;
    }
    Reply ask(const std::string& operation, const std::string& parameter, const std::string& path, const char* stamp = "1") {
        std::string encoded;
        Poco::URI::encode(path, "&=+#;?%", encoded);
        std::string target = "/app/probe/touser/" + operation + "?" + parameter + "=" + encoded;
        // A null stamp leaves the parameter out, which is a different case from sending "0".
        if (stamp) target += std::string("&stamp=") + stamp;
        return get(target);
    }
    Reply image(const std::string& operation, const std::string& path, const char* stamp = "1") {
        return ask(operation, "name", path, stamp);
    }
    // Reads the cache's database directly, so a test sees what was stored and not just what was
    // served. The pictures folder is cut from the front and rows are joined by spaces, giving text
    // such as "/album/x.jpg". A row whose folder is shorter than that prefix would throw.
    std::string entries(const std::string& table) {
        std::string out;
        TestSupport::RawDB db(m_profile + "/imagecache.db");
        for (auto& row : db.rows("SELECT FOLDER, KEY FROM " + table + " ORDER BY FOLDER, KEY;"))
            out += (out.empty() ? "" : " ") + row[0].substr(m_pictures.size()) + row[1];
        return out;
    }

    std::string m_pictures;
};

} // namespace

TEST_F(UserManagerImagesTest, ThumbnailsAndSlidesAreUprightJpegsFromTheCache) {
    // Stored as 1600 x 1200, but orientation 6 asks for a quarter turn clockwise, so upright it is
    // 1200 x 1600. The thumbnail's height of 128 then gives a width of 1200 * 128 / 1600 = 96, and
    // the slide's 600 gives 450.
    const std::string path = picture("album/x.jpg", TestSupport::withOrientation(TestSupport::markedJpeg(1600, 1200), 6));
    // The count is static and may not start at zero, so later checks are relative to this value.
    const long long decodes = Nerova::Data::Image::decodeCount();
    Reply thumb = image("getfsthumbimage", path);
    ASSERT_EQ(200, thumb.status) << thumb.body;
    EXPECT_EQ("image/jpeg", thumb.header("Content-Type"));
    EXPECT_EQ("max-age=1800", thumb.header("Cache-Control"));
    Decoded t(thumb.body);
    EXPECT_EQ(96, t.width());
    EXPECT_EQ(128, t.height());
    // The turn carries the stored top left corner to the top right, here pixel (94, 1).
    EXPECT_TRUE(t.isRed(t.width() - 2, 1)) << "upright";
    Reply slide = image("getfsslideimage", path);
    ASSERT_EQ(200, slide.status);
    Decoded s(slide.body);
    EXPECT_EQ(450, s.width());
    EXPECT_EQ(600, s.height());
    // One decode for each size; the slide is not made from the thumbnail.
    EXPECT_EQ(decodes + 2, Nerova::Data::Image::decodeCount());
    EXPECT_EQ("/album/x.jpg", entries("THUMBS"));
    EXPECT_EQ("/album/x.jpg", entries("SLIDES"));

    // Other pixels with the same modification time: still the cached bytes.
    const Poco::Timestamp stamp = Poco::File(path).getLastModified();
    picture("album/x.jpg", TestSupport::markedJpeg(300, 300));
    Poco::File(path).setLastModified(stamp);
    EXPECT_EQ(thumb.body, image("getfsthumbimage", path).body);
    EXPECT_EQ(slide.body, image("getfsslideimage", path).body);
    EXPECT_EQ(decodes + 2, Nerova::Data::Image::decodeCount());

    // A new time renders anew.
    Poco::File(path).setLastModified(stamp + 5 * Poco::Timestamp::resolution());
    Reply renewed = image("getfsthumbimage", path);
    // The new picture is square, so 128 x 128 proves that its pixels were used. Only the thumbnail
    // was asked for, hence a single further decode.
    EXPECT_EQ(128, Decoded(renewed.body).width());
    EXPECT_EQ(128, Decoded(renewed.body).height());
    EXPECT_EQ(decodes + 3, Nerova::Data::Image::decodeCount());
}

TEST_F(UserManagerImagesTest, RefusedMissingAndBrokenPicturesGetNoImageAndNothingIsStored) {
    const std::string good = picture("album/good.jpg", TestSupport::markedJpeg(200, 100));
    const std::string jpeg = TestSupport::markedJpeg(400, 300);
    const std::string cut = picture("album/cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    // 900 million pixels by its declared size.
    const std::string huge = picture("album/huge.png", TestSupport::hugePng(30000, 30000));
    const std::string text = picture("album/text.jpg", "not a picture");
    TestSupport::TempDir outside;
    TestSupport::writeBytes(outside.file("out.jpg"), jpeg);
    TestSupport::writeBytes(m_profile + "/inside.jpg", jpeg);
    struct Case {
        std::string label;
        std::string path;
        const char* stamp;
        int status;
    };
    // The statuses fall into two groups: 403 where the stamp or the path is not accepted, 404
    // where the path is allowed but yields no picture.
    const std::vector<Case> cases = {
        {"unstamped", good, nullptr, 403},
        {"stamped 0", good, "0", 403},
        {"outside the allowed roots", outside.file("out.jpg"), "1", 403},
        {"in the profile folder", m_profile + "/inside.jpg", "1", 403},
        {"a folder", m_pictures + "/album", "1", 403},
        {"relative", "album/good.jpg", "1", 403},
        {"missing", m_pictures + "/album/none.jpg", "1", 404},
        {"cut short", cut, "1", 404},
        {"too many pixels", huge, "1", 404},
        {"not a picture", text, "1", 404},
    };
    for (const Case& c : cases)
        for (const char* operation : {"getfsthumbimage", "getfsslideimage"}) {
            Reply reply = image(operation, c.path, c.stamp);
            EXPECT_EQ(c.status, reply.status) << c.label << " " << operation;
            EXPECT_NE("image/jpeg", reply.header("Content-Type")) << c.label;
        }
    // The database may not have been created yet, so its existence is tested first and the table
    // is read only if it is there.
    EXPECT_FALSE(Poco::File(m_profile + "/imagecache.db").exists() && !entries("THUMBS").empty()) << entries("THUMBS");
    EXPECT_EQ(200, image("getfsthumbimage", good).status);
    // The good picture, refused twice above for its stamp, is now the sole entry. The cache does
    // store, so its emptiness before was due to the refusals.
    EXPECT_EQ("/album/good.jpg", entries("THUMBS"));
    EXPECT_EQ(501, image("getmetadatainfo", good).status) << "other media stay unserved";
}

TEST_F(UserManagerImagesTest, AFolderPictureIsItsFolderJpgElseItsFirstPicture) {
    // The sizes tell which file was chosen: a.png comes out as 43 x 128, since 100 * 128 / 300 is
    // 42.7, while b.jpg would be 128 x 43 and the hidden and linked ones square.
    picture("album/b.jpg", TestSupport::markedJpeg(300, 100));
    picture("album/a.png", TestSupport::markedPng(100, 300));
    picture("album/.hidden.jpg", TestSupport::markedJpeg(100, 100));
    // First by name, but a link to a picture outside the folder.
    Poco::File(m_pictures + "/elsewhere").createDirectories();
    picture("elsewhere/0.jpg", TestSupport::markedJpeg(100, 100));
    ASSERT_EQ(0, ::symlink((m_pictures + "/elsewhere/0.jpg").c_str(), (m_pictures + "/album/0.jpg").c_str()));
    Reply first = ask("getfolder.jpg", "path", m_pictures + "/album");
    ASSERT_EQ(200, first.status);
    EXPECT_EQ("image/jpeg", first.header("Content-Type"));
    EXPECT_EQ(43, Decoded(first.body).width()) << "a.png, the first by name";
    EXPECT_EQ(128, Decoded(first.body).height());

    picture("album/FOLDER.JPG", TestSupport::markedJpeg(256, 128));
    // The trailing slash must make no difference. 256 x 128 halves to 128 x 64, a size none of the
    // other pictures gives.
    Reply chosen = ask("getfolder.jpg", "path", m_pictures + "/album/");
    EXPECT_EQ(128, Decoded(chosen.body).width());
    EXPECT_EQ(64, Decoded(chosen.body).height());

    Poco::File(m_pictures + "/empty").createDirectories();
    // An allowed folder without a picture, or one that does not exist, is 404; the profile folder
    // and an unstamped request stay 403, as for single pictures.
    EXPECT_EQ(404, ask("getfolder.jpg", "path", m_pictures + "/empty").status);
    EXPECT_EQ(404, ask("getfolder.jpg", "path", m_pictures + "/gone").status);
    EXPECT_EQ(403, ask("getfolder.jpg", "path", m_profile).status);
    EXPECT_EQ(403, ask("getfolder.jpg", "path", m_pictures + "/album", nullptr).status);
}
