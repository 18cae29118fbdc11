// The pre-cache job on its own: a real image cache, real pictures, its progress messages
// collected where the plug-in would get them.
#include "plugins/pluginfenwyk/PictureHarness.h"
#include "plugins/pluginfenwyk/PluginHarness.h"

#include "support/LogCapture.h"

#include "morvath/data/Image.h"
#include "morvath/data/LocalCacheDBHolder.h"
#include "morvath/util/OpenedFile.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

using namespace FenwykTest;
using Nerova::Data::Image;
using TestSupport::Decoded;

class CacheActivityTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        // Comes after the base set-up, which prepares the profile that the folder is allowed in.
        m_folder.allow();
        ASSERT_TRUE(m_progress.registered());
    }
    void TearDown() override {
        // Done before the base tear-down, so that no cache opened by one test is still held for
        // the next.
        Nerova::LocalCacheDBHolder()->clearCache();
        ProfileTest::TearDown();
    }

    // Runs a job to its end and gives back its progress messages.
    std::vector<MessagePtr> runJob(boost::shared_ptr<std::vector<std::string>> files, int thumb = 128, int width = 800,
                                   int height = 600) {
        // Drops the messages of earlier runs, so the result belongs to this job alone.
        m_progress.clear();
        std::unique_ptr<Nerova::Cache::CacheActivity> job(new Nerova::Cache::CacheActivity(files, 9, thumb, width, height));
        job->activity().start();
        job->activity().wait();
        // The end of the job is not the end of delivery: messages arrive on other threads, so they
        // are read after settling.
        settle();
        return m_progress.messages();
    }
    // The cache belongs to the folder that holds the picture, not to the share, so the caller
    // passes the picture's own folder.
    boost::shared_ptr<Nerova::Data::NerovaCacheDB> cache(const std::string& folder) {
        Nerova::System::LocalCacheDBHolder holder;
        return holder.GetCacheDB(folder);
    }
    static std::string field(const MessagePtr& msg, const std::string& name) { return (*msg)["FENWYK"].get(name).getString(); }
    // The field's absence is what marks a rendered picture; a failure carries it with the value 0.
    static bool hasSize(const MessagePtr& msg) { return (*msg)["FENWYK"].hasField("IMAGESIZE"); }

    PictureFolder m_folder;
    Collector m_progress{"fenwyk"};
};

TEST_F(CacheActivityTest, EachPathGetsOneOwnerLevelProgressMessage) {
    const std::string good = m_folder.picture("good.jpg");
    const std::string text = m_folder.file("text.jpg");
    TestSupport::writeBytes(text, "no picture");
    Poco::File(m_folder.file("folder.jpg")).createDirectories();
    // A proper JPEG, so its failure can come from where it lies and not from what it holds.
    TestSupport::writeBytes(m_root.path() + "/profile.jpg", TestSupport::markedJpeg(20, 20));
    auto files = boost::make_shared<std::vector<std::string>>(std::vector<std::string>{
        good, m_folder.file("missing.jpg"), m_folder.file("folder.jpg"), text, m_root.path() + "/profile.jpg"});

    TestSupport::LogCapture log("Fenwyk");
    std::vector<MessagePtr> messages = runJob(files, 64, 1024, 768);
    ASSERT_EQ(5u, messages.size());
    // Posted in list order, but delivered on several threads.
    std::map<std::string, MessagePtr> byPath;
    for (const MessagePtr& msg : messages) byPath[field(msg, "IMAGEPATH")] = msg;
    // Five messages and five different paths: none is reported twice and none is left out.
    ASSERT_EQ(5u, byPath.size());
    for (std::size_t i = 0; i < files->size(); ++i) {
        const MessagePtr& msg = byPath[(*files)[i]];
        // operator[] adds an empty pointer for an unknown path, so this must stop the test before
        // the pointer is used.
        ASSERT_TRUE(msg) << (*files)[i];
        EXPECT_EQ("imageprecache", msg->m_operation);
        EXPECT_EQ("fenwyk", msg->m_toService);
        EXPECT_EQ("9", field(msg, "SHAREID"));
        EXPECT_EQ("64", field(msg, "THUMBSIZE"));
        EXPECT_EQ("1024", field(msg, "VIEWSIZEWIDTH"));
        EXPECT_EQ("768", field(msg, "VIEWSIZEHEIGHT"));
        EXPECT_EQ(100, msg->m_authKey.m_authSource);
        EXPECT_EQ(100, msg->m_authKey.m_authRole);
        EXPECT_EQ(100, msg->m_authKey.m_authLocation);
        EXPECT_EQ("", msg->m_authKey.m_authUserName);
        EXPECT_FALSE(msg->m_rawData);
        // Rendered: no size; missing, a folder, undecodable or refused: size 0.
        EXPECT_EQ(i != 0, hasSize(msg)) << (*files)[i];
        if (i != 0) {
            EXPECT_EQ("0", field(msg, "IMAGESIZE"));
        }
    }
    // Comparing the whole list also shows that the missing file, the folder and the refused
    // picture log nothing at this priority.
    EXPECT_EQ(std::vector<std::string>{":E: Std exception while caching image-" + text}, log.texts(Poco::Message::PRIO_TRACE));
    auto db = cache(m_folder.path());
    // Sizes other than the defaults become part of the key: 64 gives _64x64 and 1024 by 768 gives
    // _1024x768. The default sizes use the bare file name, as the next test shows.
    EXPECT_TRUE(db->getThumbImage("good.jpg_64x64"));
    EXPECT_TRUE(db->getSlideImage("good.jpg_1024x768"));
    EXPECT_FALSE(db->getThumbImage("text.jpg_64x64"));

    EXPECT_TRUE(runJob(boost::make_shared<std::vector<std::string>>()).empty()) << "an empty list ends at once";
}

TEST_F(CacheActivityTest, KeysFollowTheSizesAndOnlyWhatIsMissingOrOutdatedIsRendered) {
    const std::string path = m_folder.picture("beach.jpg", 400, 300);
    Poco::File(m_folder.file("other")).createDirectories();
    const std::string twin = m_folder.picture("other/beach.jpg", 200, 200);
    auto files = boost::make_shared<std::vector<std::string>>(std::vector<std::string>{path, twin});
    auto db = cache(m_folder.path());

    // The count runs on through the whole process, so each step compares it with a value taken
    // before.
    long long decodes = Image::decodeCount();
    runJob(files);
    // Two pictures, each decoded once for its thumbnail and once for its slide: 4.
    EXPECT_EQ(decodes + 4, Image::decodeCount());
    // A picture of 400 by 300 is scaled down to a thumbnail 128 wide, but is not enlarged for the
    // 800 by 600 slide and stays 400 wide.
    EXPECT_EQ(128, Decoded(db->getThumbImage("beach.jpg")->bytes()).width());
    EXPECT_EQ(400, Decoded(db->getSlideImage("beach.jpg")->bytes()).width());
    // Both pictures have the key beach.jpg; the widths 400 and 200 show that their folders' caches
    // keep them apart.
    EXPECT_EQ(200, Decoded(cache(m_folder.file("other"))->getSlideImage("beach.jpg")->bytes()).width())
        << "one name in two folders";

    decodes = Image::decodeCount();
    runJob(files);
    EXPECT_EQ(decodes, Image::decodeCount()) << "an unchanged share needs no work";

    db->deleteSlideImage("beach.jpg");
    runJob(files);
    // The run before added nothing, so the value taken there still serves: one decode for the
    // deleted slide, none for the thumbnail or the twin.
    EXPECT_EQ(decodes + 1, Image::decodeCount()) << "the slide alone";

    runJob(files, 256, 1024, 768);
    // New sizes mean new keys, so both pictures are rendered twice more: 1 + 4 = 5 since the value
    // was taken.
    EXPECT_EQ(decodes + 5, Image::decodeCount());
    EXPECT_EQ(256, Decoded(db->getThumbImage("beach.jpg_256x256")->bytes()).width());
    EXPECT_EQ(400, Decoded(db->getSlideImage("beach.jpg_1024x768")->bytes()).width());
    EXPECT_TRUE(db->getThumbImage("beach.jpg")) << "beside the default entries";

    // Timestamps count microseconds and resolution() is one second of them, so this is ten seconds
    // later, a step that shows even where file times are kept in whole seconds.
    Poco::File(path).setLastModified(Poco::File(path).getLastModified() + 10 * Poco::Timestamp::resolution());
    decodes = Image::decodeCount();
    runJob(boost::make_shared<std::vector<std::string>>(std::vector<std::string>{path}));
    // One path at the default sizes: its thumbnail and its slide, 2 decodes.
    EXPECT_EQ(decodes + 2, Image::decodeCount()) << "a modified picture: both anew";
}

TEST_F(CacheActivityTest, APictureChangedWhileItIsRenderedIsNotStored) {
    const std::string path = m_folder.picture("moving.jpg");
    // Worked out once, before the hook is set. However often the hook runs it sets the same time,
    // so the file changes during the first decode and then stays as it is.
    const Poco::Timestamp later = Poco::File(path).getLastModified() + 60 * Poco::Timestamp::resolution();
    Image::setDecodeHook([&] { Poco::File(path).setLastModified(later); });
    std::vector<MessagePtr> messages = runJob(boost::make_shared<std::vector<std::string>>(std::vector<std::string>{path}));
    // The hook refers to local variables and must be gone before the test returns, also by way of
    // the ASSERT below.
    Image::setDecodeHook(nullptr);
    ASSERT_EQ(1u, messages.size());
    auto db = cache(m_folder.path());
    EXPECT_FALSE(db->getThumbImage("moving.jpg"));
    EXPECT_FALSE(db->getSlideImage("moving.jpg"));
}

TEST_F(CacheActivityTest, APictureWhoseNameIsSwappedOutOfTheShareIsDrawnAsItWasOpenedOrNotAtAll) {
    // The share S; beside it, an owner's link L to a folder of the allowed root with a picture of
    // the same name, which a guest's renames make the name P lead through.
    Poco::File(m_folder.file("S/P")).createDirectories();
    Poco::File(m_folder.file("Other")).createDirectories();
    // One picture is wider than high, the other higher than wide, so the shape of a rendered image
    // tells which of them was drawn.
    const std::string path = m_folder.picture("S/P/pic.jpg", 400, 300);
    m_folder.picture("Other/pic.jpg", 300, 400);
    ASSERT_EQ(0, ::symlink(m_folder.file("Other").c_str(), m_folder.file("S/L").c_str()));
    auto rename = [this](const char* from, const char* to) {
        ASSERT_EQ(0, std::rename(m_folder.file(from).c_str(), m_folder.file(to).c_str()));
    };
    // The hook is called before an opening with done false and after it with done true; one round
    // swaps the name at each of these moments.
    for (bool afterTheOpen : {false, true}) {
        // Without this the second round could find entries of the first and render nothing.
        Nerova::LocalCacheDBHolder()->clearCache();
        std::atomic<bool> swapped{false};
        Nerova::Util::OpenedFile::setOpenHook([&](const std::string& opened, bool done) {
            // The path and the moment are tested first, so an opening that does not match leaves
            // the flag alone. The exchange then lets the swap happen once, though the picture may
            // be opened again. The flag is atomic because the job's thread sets it and the test
            // reads it.
            if (opened == path && done == afterTheOpen && !swapped.exchange(true)) {
                // The real folder steps aside as X and the link takes its name, so S/P/pic.jpg now
                // leads to Other/pic.jpg.
                rename("S/P", "S/X");
                rename("S/L", "S/P");
            }
        });
        m_progress.clear();
        // Built here and not through runJob(), because the last argument names the share's folder
        // S, which the picture must not leave.
        std::unique_ptr<Nerova::Cache::CacheActivity> job(new Nerova::Cache::CacheActivity(
            boost::make_shared<std::vector<std::string>>(std::vector<std::string>{path}), 9, 128, 800, 600, m_folder.file("S")));
        job->activity().start();
        job->activity().wait();
        Nerova::Util::OpenedFile::setOpenHook(nullptr);
        ASSERT_TRUE(swapped);
        // The link has to give up the name P first: a folder cannot be renamed onto a link. With
        // the names back, cache() below looks in the share's real folder.
        rename("S/P", "S/L");
        rename("S/X", "S/P");
        auto db = cache(m_folder.file("S/P"));
        auto thumb = db->getThumbImage("pic.jpg");
        auto slide = db->getSlideImage("pic.jpg");
        if (!afterTheOpen) {
            EXPECT_FALSE(thumb) << "nothing drawn once the name leads out";
            EXPECT_FALSE(slide);
            continue;
        }
        // Swapped after the opening, the job still reads the file it had already opened, so both
        // images are stored.
        ASSERT_TRUE(thumb);
        ASSERT_TRUE(slide);
        EXPECT_GT(Decoded(thumb->bytes()).width(), Decoded(thumb->bytes()).height()) << "the share's own picture";
        EXPECT_GT(Decoded(slide->bytes()).width(), Decoded(slide->bytes()).height());
    }
}

TEST_F(CacheActivityTest, AStopIsNoticedAfterThePictureInProgress) {
    auto files = m_folder.pictures({"a.jpg", "b.jpg", "c.jpg"});
    DecodeGate gate;
    gate.close();
    std::unique_ptr<Nerova::Cache::CacheActivity> job(cacheJob(files));
    job->activity().start();
    // Makes sure that the first picture is being decoded; a stop before that could end the job
    // with nothing done.
    gate.waitStarted(1);
    job->activity().stop();
    // stop() is just a request: the job is still held in the decoder by the closed gate.
    EXPECT_TRUE(job->activity().isRunning());
    gate.open();
    job->activity().wait();
    settle();
    EXPECT_EQ(2, gate.started()) << "the first picture's thumbnail and slide";
    // The finished picture is still reported, while b.jpg and c.jpg get no message at all.
    ASSERT_EQ(1u, m_progress.messages().size());
    EXPECT_EQ(files->at(0), field(m_progress.messages()[0], "IMAGEPATH"));
    auto db = cache(m_folder.path());
    EXPECT_TRUE(db->getSlideImage("a.jpg"));
    EXPECT_FALSE(db->getThumbImage("b.jpg"));
}

} // namespace
