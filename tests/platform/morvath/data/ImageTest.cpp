/*
 * Renders generated JPEG and PNG pictures through Image and checks the result: size, format,
 * turning, background, metadata, memory use and refusal of unusable input. Pictures are written to
 * a temporary folder by fixture(), go through render() as a path, and the encoded bytes are read
 * back with Decoded. The pixel limit and the memory budget are process-wide settings and the
 * decode hook is static, so the fixture class puts them back around each test. Memory is judged by
 * how far the peak resident size of the process rises during a render.
 */
#include "support/ImageFixtures.h"
#include "support/TempDir.h"

#include "morvath/data/Image.h"
#include "morvath/util/Exception.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/ServerSettings.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Nerova::Data::Image;
using Nerova::Data::RawData;
using TestSupport::Decoded;

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override { Nerova::API::ProfileManager::reset(); }
    void TearDown() override {
        // Hooks set here capture locals of a test body by reference, and those are gone by the
        // time TearDown runs, so a hook left behind by an early exit must not reach the next test.
        Image::setDecodeHook(nullptr);
        Nerova::API::ProfileManager::reset();
    }

    std::string fixture(const std::string& name, const std::string& bytes) {
        const std::string path = m_dir.file(name);
        TestSupport::writeBytes(path, bytes);
        return path;
    }

    // The picture rendered into width x height and encoded as the cache stores it.
    static std::string render(const std::string& path, int width, int height) {
        // The constructor already refuses files it cannot accept, so an exception may leave
        // render() before any resizing; callers that expect a throw do not tell the stages apart.
        Image image(path, 0);
        image.resizeImage(width, height);
        boost::shared_ptr<RawData> data;
        image.saveToRawData(0, data);
        // An empty pointer becomes an empty string, so a render that yields nothing shows up as a
        // failed expectation and not as a null dereference.
        return data ? data->bytes() : std::string();
    }

    TestSupport::TempDir m_dir;
};

// The box is an upper bound: the picture keeps its proportions and is never enlarged, which is why
// 100 x 80 stays as it is in both boxes.
TEST_F(ImageTest, PicturesComeOutUprightInsideTheBoxAsJpeg) {
    const std::string big = TestSupport::markedJpeg(4000, 3000);
    struct Case {
        std::string name;
        std::string bytes;
        int orientation;
        int width, height;
        int thumbWidth, thumbHeight, slideWidth, slideHeight;
        // Where the red corner must be after turning: 0 top-left, 1 top-right.
        int corner;
    };
    // The smaller ratio decides. For turned.jpg, 3000 x 4000 in 800 x 600 gives 800/3000 = 0.267
    // and 600/4000 = 0.15, so the slide is 450 x 600. For 300 x 200 in 128 x 128 the height is
    // 85.3, cut to 85. The content decides the format, not the name: named-wrong.png holds a JPEG.
    const std::vector<Case> cases = {
        {"plain.jpg", big, 1, 4000, 3000, 128, 96, 800, 600, 0},
        {"turned.jpg", TestSupport::withOrientation(big, 6), 6, 3000, 4000, 96, 128, 450, 600, 1},
        {"small.jpg", TestSupport::markedJpeg(100, 80), 1, 100, 80, 100, 80, 100, 80, 0},
        {"photo.png", TestSupport::markedPng(640, 480), 1, 640, 480, 128, 96, 640, 480, 0},
        {"named-wrong.png", TestSupport::markedJpeg(300, 200), 1, 300, 200, 128, 85, 300, 200, 0},
    };
    for (const Case& c : cases) {
        const std::string path = fixture(c.name, c.bytes);
        // Width and height are those after turning: orientation 6 swaps the stored 4000 x 3000
        // into 3000 x 4000, before any render is asked for.
        Image header(path, 0);
        EXPECT_EQ(c.orientation, header.getOrientation()) << c.name;
        EXPECT_EQ(c.width, header.getWidth()) << c.name;
        EXPECT_EQ(c.height, header.getHeight()) << c.name;

        for (bool thumb : {true, false}) {
            const std::string bytes = thumb ? render(path, 128, 128) : render(path, 800, 600);
            Decoded out(bytes);
            ASSERT_TRUE(out.ok()) << c.name;
            EXPECT_EQ("jpeg", out.format()) << c.name;
            EXPECT_EQ(thumb ? c.thumbWidth : c.slideWidth, out.width()) << c.name << (thumb ? " thumb" : " slide");
            EXPECT_EQ(thumb ? c.thumbHeight : c.slideHeight, out.height()) << c.name << (thumb ? " thumb" : " slide");
            // Samples are taken one pixel in from the edges; with a width of 128 this is column
            // 126.
            const int right = out.width() - 2;
            // Both top corners are compared each time, so a picture that was not turned, or turned
            // the wrong way, fails on at least one of them.
            EXPECT_EQ(c.corner == 0, out.isRed(1, 1)) << c.name;
            EXPECT_EQ(c.corner == 1, out.isRed(right, 1)) << c.name;
            EXPECT_FALSE(out.isRed(out.width() / 2, out.height() - 2)) << c.name;
        }
    }
}

TEST_F(ImageTest, TransparencyLiesOnWhite) {
    // 200 x 100 shrinks by 0.64 to 128 x 64, so x = 127 below is the last column and y = 30 lies
    // about halfway down.
    const std::string path = fixture("clear.png", TestSupport::markedPng(200, 100, true, 0));
    Decoded out(render(path, 128, 128));
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out.hasAlpha());
    for (int x : {0, 60, 127}) {
        TestSupport::Rgb c = out.pixel(x, 30);
        // JPEG is lossy, so near-white is accepted in place of exactly 255.
        EXPECT_GT(c.r, 245);
        EXPECT_GT(c.g, 245);
        EXPECT_GT(c.b, 245);
    }
}

TEST_F(ImageTest, OnlyTheColourProfileOfTheMetadataIsKept) {
    // A long run of one letter can be searched for in the encoded output as a whole.
    const std::string profile(600, 'P');
    const std::string source =
        TestSupport::withColourProfile(TestSupport::withOrientation(TestSupport::markedJpeg(400, 300), 1), profile);
    // Without an Exif block in the source, its absence from the output would prove nothing.
    // Orientation 1 adds the block without turning the picture.
    ASSERT_NE(std::string::npos, TestSupport::jpegMarkers(source).find("E1:Exif"));
    const std::string out = render(fixture("profiled.jpg", source), 128, 128);
    const std::string markers = TestSupport::jpegMarkers(out);
    EXPECT_EQ(std::string::npos, markers.find("E1")) << markers;
    EXPECT_NE(std::string::npos, markers.find("E2:ICC_PROFILE")) << markers;
    // The marker alone could head a shortened profile; finding all 600 bytes in one piece rules
    // that out.
    EXPECT_NE(std::string::npos, out.find(profile));

    // A source without a profile must not be given one.
    const std::string plain = TestSupport::jpegMarkers(render(fixture("plain.jpg", TestSupport::markedJpeg(400, 300)), 128, 128));
    EXPECT_EQ(std::string::npos, plain.find("E2")) << plain;
}

TEST_F(ImageTest, BrokenOrForeignFilesFail) {
    const std::string jpeg = TestSupport::markedJpeg(400, 300);
    const std::string png = TestSupport::markedPng(400, 300);
    // The length is passed because the data contains zero bytes, at which a string built from the
    // bare literal would end.
    const std::string gif("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;", 43);
    struct Case {
        std::string name;
        std::string bytes;
    };
    // The two "before-end" cases lose just the closing part: two bytes are a JPEG's end marker and
    // twelve a PNG's last chunk. So a file whose pixel data is complete still has to fail when its
    // end is missing.
    const std::vector<Case> cases = {
        {"cut.jpg", jpeg.substr(0, jpeg.size() / 2)},
        {"cut-before-end.jpg", jpeg.substr(0, jpeg.size() - 2)},
        {"cut.png", png.substr(0, png.size() / 2)},
        {"cut-before-end.png", png.substr(0, png.size() - 12)},
        {"header-only.jpg", jpeg.substr(0, 20)},
        {"text.jpg", "just some text, not a picture\n"},
        {"anim.jpg", gif},
        {"empty.jpg", ""},
    };
    for (const Case& c : cases) {
        const std::string path = fixture(c.name, c.bytes);
        EXPECT_THROW(render(path, 128, 128), Nerova::Exception) << c.name;
    }
    // These two fail in the constructor, with no render needed.
    EXPECT_THROW(Image(m_dir.file("missing.jpg"), 0), Nerova::Exception);
    EXPECT_THROW(Image(m_dir.path(), 0), Nerova::Exception) << "a folder";
    EXPECT_EQ(Decoded(render(fixture("whole.jpg", jpeg), 128, 128)).width(), 128) << "the uncut file still renders";
}

TEST_F(ImageTest, HugePicturesAreRefusedBeforeAnyPixelMemory) {
    const std::string png = fixture("huge.png", TestSupport::hugePng(30000, 30000));
    // 60000 x 60000 is 3.6 billion pixels, beyond a signed 32-bit int, so a product computed in
    // int could slip under the limit.
    const std::string jpeg = fixture("huge.jpg", TestSupport::hugeJpeg(60000, 60000));
    // The peak never falls by itself; without the reset, a high mark from earlier work in this
    // process would hide what the renders take.
    ASSERT_TRUE(TestSupport::resetPeakRss());
    const long long before = TestSupport::peakRssKb();
    for (const std::string& path : {png, jpeg}) {
        EXPECT_THROW(render(path, 128, 128), Nerova::Exception) << path;
        EXPECT_THROW(render(path, 800, 600), Nerova::Exception) << path;
    }
    EXPECT_LT(TestSupport::peakRssKb() - before, 32 * 1024);

    // The limit is the setting's: a lower one refuses a picture the default lets through.
    const std::string normal = fixture("normal.jpg", TestSupport::markedJpeg(400, 300));
    EXPECT_NO_THROW(Image(normal, 0));
    // 400 x 300 is 120000 pixels: a limit of 119999 refuses it and 120000 accepts it, so the limit
    // itself is still allowed.
    Nerova::API::ProfileManager::setSetting(Nerova::System::ServerSettings::MAX_IMAGE_PIXELS, "119999");
    EXPECT_THROW(Image(normal, 0), Nerova::Exception);
    Nerova::API::ProfileManager::setSetting(Nerova::System::ServerSettings::MAX_IMAGE_PIXELS, "120000");
    EXPECT_NO_THROW(Image(normal, 0));
}

TEST_F(ImageTest, ABigJpegIsDecodedAtAReducedSize) {
    const std::string path = fixture("big.jpg", TestSupport::markedJpeg(4000, 3000));
    // Reset only after the source is made, so the memory spent on making it does not set the mark.
    ASSERT_TRUE(TestSupport::resetPeakRss());
    const long long before = TestSupport::peakRssKb();
    EXPECT_EQ(128, Decoded(render(path, 128, 128)).width());
    // The whole picture decoded would take 36 MB.
    EXPECT_LT(TestSupport::peakRssKb() - before, 16 * 1024);
}

TEST_F(ImageTest, DecodesWaitUntilTheirMemoryFitsTheBudgetAndOneThatNeverCanIsRefused) {
    const std::string path = fixture("small.jpg", TestSupport::markedJpeg(64, 48));
    // Asked for the same box as the renders below, because the need depends on the target size as
    // well as on the picture.
    const long long memory = Image(path, 0).decodeMemory(32, 32);
    ASSERT_GT(memory, 64 * 48);
    const std::string budget = Nerova::System::ServerSettings::IMAGE_DECODE_MEMORY_BYTES;

    // Room for one or three of them, and half of one more.
    for (int fit : {1, 3}) {
        // With fit = 3 the budget is 3.5 decodes: three run together and a fourth, needing 4, has
        // to wait.
        Nerova::API::ProfileManager::setSetting(budget, std::to_string(fit * memory + memory / 2));
        std::mutex mutex;
        std::condition_variable changed;
        int inside = 0;
        int most = 0;
        int tickets = 0;
        // Runs on the decoding thread and holds it until the main thread hands out a ticket. One
        // condition variable serves both sides, hence notify_all: a single wake-up could go to a
        // thread whose condition is still false.
        Image::setDecodeHook([&] {
            std::unique_lock<std::mutex> lock(mutex);
            most = std::max(most, ++inside);
            changed.notify_all();
            changed.wait(lock, [&] { return tickets > 0; });
            --tickets;
            --inside;
        });
        // The counter is static and keeps running across tests, so only its growth means anything.
        const long long startedBefore = Image::decodeCount();
        const int count = 16;
        std::vector<std::thread> threads;
        // Sized before the threads start, so each one writes its own element without a lock.
        std::vector<int> widths(count, 0);
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] { widths[i] = Decoded(render(path, 32, 32)).width(); });
        // Each decode is let go only once as many as fit are inside: one more would be seen.
        for (int released = 0; released < count; ++released) {
            std::unique_lock<std::mutex> lock(mutex);
            // Near the end fewer decodes remain than fit: with fit = 3 and 14 of 16 released, only
            // two can still come, and waiting for three would hang.
            changed.wait(lock, [&] { return inside >= std::min(fit, count - released); });
            ++tickets;
            changed.notify_all();
        }
        for (std::thread& t : threads) t.join();
        // The hook refers to this round's mutex and counters, so it goes after the joins and
        // before they are destroyed.
        Image::setDecodeHook(nullptr);
        // Equality checks both directions: the budget is never exceeded, and it is also used in
        // full.
        EXPECT_EQ(fit, most) << fit;
        EXPECT_EQ(std::vector<int>(count, 32), widths) << fit;
        EXPECT_EQ(startedBefore + count, Image::decodeCount()) << fit;
    }

    // Less than one decode takes: refused at once, before any pixel is decoded.
    Nerova::API::ProfileManager::setSetting(budget, std::to_string(memory - 1));
    const long long startedBefore = Image::decodeCount();
    // Waiting would never end here, since no finishing decode could free enough; hence an
    // exception.
    EXPECT_THROW(render(path, 32, 32), Nerova::Exception);
    EXPECT_EQ(startedBefore, Image::decodeCount());
    Nerova::API::ProfileManager::setSetting(budget, std::to_string(memory));
    EXPECT_EQ(32, Decoded(render(path, 32, 32)).width()) << "a decode that fits the budget exactly";
}

} // namespace
