// The picture operations of a started plug-in through the real dispatcher: the pre-cache
// operations, their lister, the size codes and the share pages' image serving.
#include "plugins/pluginfenwyk/PictureHarness.h"
#include "plugins/pluginfenwyk/PluginHarness.h"

#include "support/LogCapture.h"
#include "support/RawDB.h"

#include "morvath/data/GuestUser.h"
#include "morvath/data/Image.h"
#include "morvath/data/LocalCacheDBHolder.h"
#include "morvath/util/Exception.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/OpenedFile.h"

#include <Poco/File.h>
#include <Poco/RegularExpression.h>
#include <Poco/Timestamp.h>
#include <Poco/UUIDGenerator.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

namespace {

using namespace FenwykTest;
using Nerova::Data::Image;
using TestSupport::Decoded;

// The tests put shares into the plug-in's own database, send operations with a fresh token each
// and pick out the replies by that token. Caching goes on in a job after the answer is given, so a
// test calls waitForJob() before it looks at the cache or the final counters.
class FenwykImageOpsTest : public StartedPluginTest {
protected:
    void SetUp() override {
        StartedPluginTest::SetUp();
        start({{"fenwyk.css", FIXTURE_CSS}});
        Nerova::API::ProfileManager::setProfileLoggedIn(true);
        m_folder.allow();
    }
    void TearDown() override {
        // The job writes to the cache and belongs to the plug-in, so it has to end before either
        // is taken down.
        waitForJob();
        Nerova::LocalCacheDBHolder()->clearCache();
        StartedPluginTest::TearDown();
    }

    // The defaults are view code 0 and thumb code 1, the two sizes whose pictures are stored under
    // the plain file name. The check is an EXPECT because an ASSERT cannot be used in a function
    // that returns a value.
    int share(const std::string& name, const std::string& location, int viewSize = 0, int thumbSize = 1) {
        Nerova::Fenwyk::Fenwyk record(name, location, "", "", 0, viewSize, thumbSize, 0);
        EXPECT_TRUE(m_plugin.m_db->addShare(record)) << name;
        return record.shareId;
    }
    MessagePtr make(const std::string& operation, const std::string& query, const std::string& token, Caller caller = OWNER) {
        MessagePtr msg = request(operation, token, caller);
        (*msg)["HTTPRequest"]["HTTPRequest"] = Nerova::Data::VariantField(query);
        return msg;
    }
    // An empty result means that the operation sent no reply, which several tests expect.
    std::vector<MessagePtr> call(const std::string& operation, const std::string& query = "", Caller caller = OWNER) {
        const std::string token = newToken();
        send(make(operation, query, token, caller));
        return m_replies.withToken(token);
    }
    // A missing or doubled reply turns into a text such as "<0 replies>", so it cannot be taken
    // for a reply with an empty body.
    std::string answer(const std::string& operation, const std::string& query = "") {
        std::vector<MessagePtr> got = call(operation, query);
        return got.size() == 1 ? body(got[0]) : "<" + std::to_string(got.size()) + " replies>";
    }
    std::string status() { return answer("getcachestatus"); }
    static std::string statusOf(int total, int completed) {
        return "<status><cachestatus><total>" + std::to_string(total) + "</total><completed>" + std::to_string(completed) +
               "</completed></cachestatus></status>";
    }
    // Lets the current job end, then every message it sent arrive.
    void waitForJob() {
        // The pointer is good until a later start or cancel deletes the job, so it is fetched anew
        // here. An ended job can be waited for again.
        if (Nerova::Cache::CacheActivity* job = m_plugin.cacheJob()) job->activity().wait();
        settle();
    }
    // Names come back as they stand in the XML, with their escapes. Because "<" is escaped, the
    // pattern can stop at the next "<". A set drops repeats, so a picture listed twice shows in
    // the job's total, not here.
    static std::set<std::string> listed(const std::string& xml) {
        Poco::RegularExpression image("<image>([^<]*)</image>");
        std::set<std::string> out;
        Poco::RegularExpression::Match match;
        for (std::string::size_type at = 0; image.match(xml, at, match) > 0; at = match.offset + match.length) {
            std::vector<std::string> parts;
            // Element 0 is the whole match and element 1 the name between the tags.
            image.split(xml, match.offset, parts);
            out.insert(parts[1]);
        }
        return out;
    }
    // Each folder has its own pictures, stored under the file name and not the path: those in
    // "sub" are looked up through the cache of "sub".
    boost::shared_ptr<Nerova::Data::NerovaCacheDB> cache(const std::string& folder) {
        Nerova::System::LocalCacheDBHolder holder;
        return holder.GetCacheDB(folder);
    }

    PictureFolder m_folder;
};

TEST_F(FenwykImageOpsTest, SizeCodesTurnIntoPixelsFromTheSizeTable) {
    // A code outside the table falls back to 128 pixels for thumbs and to 800 by 600 for views.
    // Code 2 shows that the two are looked up apart: it is a thumb size of its own, but for views
    // it takes the fallback.
    struct Case {
        int code, thumb, width, height;
    } cases[] = {{-1, 128, 800, 600}, {0, 64, 800, 600}, {1, 128, 1024, 768}, {2, 256, 800, 600}, {3, 128, 800, 600}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.thumb, m_plugin.getThumbSizePx(c.code)) << c.code;
        EXPECT_EQ(c.width, m_plugin.getViewSizeWidthPx(c.code)) << c.code;
        EXPECT_EQ(c.height, m_plugin.getViewSizeHeightPx(c.code)) << c.code;
    }
    // The table is read at each call, so a changed entry counts at once.
    m_plugin.m_sizeTable[PluginProbe::THUMB_SMALL] = 65;
    EXPECT_EQ(65, m_plugin.getThumbSizePx(0));
}

TEST_F(FenwykImageOpsTest, StartCachingListsTheShareAndTheJobFillsTheCacheAtItsSizes) {
    m_folder.picture("x.jpg", 400, 300);
    // Hidden names are left out at both levels: a picture in a hidden folder and a hidden picture
    // in the share's own folder.
    Poco::File(m_folder.file("sub/.hidden")).createDirectories();
    m_folder.picture("sub/y.png");
    m_folder.picture("sub/a&b<c>.jpg");
    m_folder.picture(".hidden.jpg");
    m_folder.picture("sub/.hidden/z.jpg");
    TestSupport::writeBytes(m_folder.file("sub/notes.txt"), "text");
    TestSupport::writeBytes(m_folder.file("camera.raw"), "raw bytes");
    // A link back up, and one out of the allowed roots.
    TestSupport::TempDir outside;
    TestSupport::writeBytes(outside.file("out.jpg"), TestSupport::markedJpeg(10, 10));
    // Following this link would lead round in circles, or list x.jpg a second time.
    ASSERT_EQ(0, ::symlink(m_folder.path().c_str(), m_folder.file("sub/loop").c_str()));
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), m_folder.file("sub/away").c_str()));
    // View code 1 and thumb code 2 are 1024x768 and 256x256, the endings of the keys looked up
    // below.
    share("Photos", m_folder.path(), 1, 2);

    EXPECT_EQ(statusOf(0, 0), status()) << "before any start";
    const std::string list = answer("startcaching", "sharename=Photos");
    const std::set<std::string> expected = {m_folder.file("x.jpg"), m_folder.file("sub/y.png"),
                                            m_folder.file("sub/a&amp;b&lt;c&gt;.jpg")};
    EXPECT_EQ(expected, listed(list)) << list;
    EXPECT_EQ(0u, list.find("<images><image>"));
    // 17 is the length of "</image></images>", so nothing follows the closing tag.
    EXPECT_EQ(list.size() - 17, list.rfind("</image></images>"));
    waitForJob();
    // A total of three also proves that no picture was listed twice.
    EXPECT_EQ(statusOf(3, 3), status());

    auto db = cache(m_folder.path());
    EXPECT_EQ(256, Decoded(db->getThumbImage("x.jpg_256x256")->bytes()).width());
    // The picture is 400 pixels wide and stays so: a slide is made smaller to fit its size, not
    // larger.
    EXPECT_EQ(400, Decoded(db->getSlideImage("x.jpg_1024x768")->bytes()).width());
    // The plain name stands for the 128 pixel thumb, which this job was not asked to make.
    EXPECT_FALSE(db->getThumbImage("x.jpg"));
    EXPECT_FALSE(db->getThumbImage("camera.raw_256x256")) << "nothing decodes camera raw: not a picture";
    EXPECT_TRUE(cache(m_folder.file("sub"))->getSlideImage("a&b<c>.jpg_1024x768"));
}

// The share S; beside it, an owner's link L to a folder of the allowed root with a picture of its
// own, which a guest's renames make the name P lead through while the lister walks.
TEST_F(FenwykImageOpsTest, TheListerNeverLeadsOutOfTheShareWhateverANameLeadsToOnTheWay) {
    for (const char* folder : {"Other", "S/P"}) Poco::File(m_folder.file(folder)).createDirectories();
    m_folder.picture("S/P/in.jpg");
    m_folder.picture("Other/out.jpg");
    ASSERT_EQ(0, ::symlink(m_folder.file("Other").c_str(), m_folder.file("S/L").c_str()));
    share("S", m_folder.file("S"));
    auto rename = [this](const char* from, const char* to) {
        ASSERT_EQ(0, std::rename(m_folder.file(from).c_str(), m_folder.file(to).c_str()));
    };
    // The names are swapped once just before the folder is opened and once just after. The first
    // catches a walk that trusts an earlier look at the name, the second one that goes back to the
    // name after opening.
    for (bool afterTheOpen : {false, true}) {
        bool swapped = false;
        Nerova::Util::OpenedFile::setOpenHook([&](const std::string& opened, bool done) {
            // The flag keeps the swap to one time, as the folder may be opened again.
            if (opened == m_folder.file("S/P") && done == afterTheOpen && !swapped) {
                swapped = true;
                // P has to be moved away first, because a link cannot be renamed onto a folder.
                rename("S/P", "S/X");
                rename("S/L", "S/P");
            }
        });
        const std::string list = answer("startcaching", "sharename=S");
        // The hook refers to variables of this round, so it must be gone before they are.
        Nerova::Util::OpenedFile::setOpenHook(nullptr);
        waitForJob();
        ASSERT_TRUE(swapped);
        // Undone in the reverse order, so that the second round starts from the same layout.
        rename("S/P", "S/L");
        rename("S/X", "S/P");
        EXPECT_EQ(std::string::npos, list.find("out.jpg")) << list;
        // When the swap comes before the open, the test asks no more than that the outer picture
        // is missing. When it comes after, the folder already open must be listed in full under
        // its first name.
        if (afterTheOpen) {
            EXPECT_EQ(std::set<std::string>{m_folder.file("S/P/in.jpg")}, listed(list)) << "the folder that was opened";
        }
    }
}

TEST_F(FenwykImageOpsTest, ARunningOrStoppingJobIsLeftAlone) {
    share("Photos", m_folder.path());
    m_folder.pictures({"a.jpg", "b.jpg", "c.jpg"});
    DecodeGate gate;
    // The gate is closed before the start, so the job hangs in its first decode and cannot end
    // while the test looks at it.
    gate.close();
    EXPECT_EQ(3u, listed(answer("startcaching", "sharename=Photos")).size());
    gate.waitStarted(1);
    Nerova::Cache::CacheActivity* job = m_plugin.cacheJob();
    ASSERT_TRUE(job);
    // The second start is answered with an empty body, and the job and its counters stay as they
    // were.
    EXPECT_EQ("", answer("startcaching", "sharename=Photos"));
    EXPECT_EQ(job, m_plugin.cacheJob());
    EXPECT_EQ(statusOf(3, 0), status());

    // "cancelcaching" takes it and waits for the picture in progress: still "" for a start.
    Nerova::Dispatcher()->postMessage(make("cancelcaching", "", newToken()));
    while (!m_plugin.cacheJobStopping()) Poco::Thread::sleep(1);
    const std::string token = newToken();
    Nerova::Dispatcher()->postMessage(make("startcaching", "sharename=Photos", token));
    // Just this one reply is waited for, because cancelcaching cannot finish while the gate is
    // closed.
    MessagePtr refused = m_replies.waitForToken(token);
    ASSERT_TRUE(refused);
    EXPECT_EQ("", body(refused));
    gate.open();
    settle();
    // Here cancelcaching found the job running, so it also deleted it.
    EXPECT_EQ(nullptr, m_plugin.cacheJob());
    EXPECT_EQ(statusOf(3, 1), status()) << "the picture in progress was finished and counted";
    EXPECT_EQ(2, gate.started());
}

TEST_F(FenwykImageOpsTest, StartsWithoutAJobToMakeKeepTheCounters) {
    share("Photos", m_folder.path());
    m_folder.pictures({"a.jpg", "b.jpg"});
    answer("startcaching", "sharename=Photos");
    waitForJob();
    ASSERT_EQ(statusOf(2, 2), status());
    // A job that has ended stays in place until a later start or cancel removes it.
    Nerova::Cache::CacheActivity* ended = m_plugin.cacheJob();
    ASSERT_TRUE(ended);

    EXPECT_EQ("", answer("startcaching", "sharename=Nobody")) << "an unknown share";
    EXPECT_EQ(nullptr, m_plugin.cacheJob()) << "the ended job was deleted first";
    EXPECT_EQ(statusOf(2, 2), status());

    TestSupport::writeBytes(m_folder.file("single.jpg"), TestSupport::markedJpeg(10, 10));
    share("Single", m_folder.file("single.jpg"));
    share("Gone", m_folder.file("gone"));
    // Neither location is a folder that can be listed, so the exception leaves the handler and is
    // logged by the dispatcher's side. No reply is sent, and the counters of the earlier job
    // remain.
    for (const char* name : {"Single", "Gone"}) {
        TestSupport::LogCapture log("Processor");
        EXPECT_TRUE(call("startcaching", std::string("sharename=") + name).empty()) << name;
        EXPECT_EQ(nullptr, m_plugin.cacheJob()) << name;
        EXPECT_EQ(statusOf(2, 2), status()) << name;
        EXPECT_NE(std::string::npos, log.all().find("Caught unhandled Poco exception")) << name;
    }

    TestSupport::LogCapture log("Fenwyk");
    // A missing share name is caught and logged by the plug-in's own handler, unlike the two cases
    // above, but it too ends without a reply.
    EXPECT_TRUE(call("startcaching", "").empty()) << "no share name";
    EXPECT_NE(std::string::npos, log.all().find("onStartCaching - Caught unhandled Poco exception [")) << log.all();
    // "%zz" is not a hexadecimal escape and "%" is cut short, so neither query can be decoded.
    for (const char* query : {"sharename=Pho%zztos", "sharename=%"}) {
        EXPECT_EQ("", answer("startcaching", query)) << "a query that is no form is refused at once: " << query;
        EXPECT_EQ(nullptr, m_plugin.cacheJob()) << query;
    }
    EXPECT_EQ(statusOf(2, 2), status());

    Poco::File(m_folder.file("empty")).createDirectories();
    share("Empty", m_folder.file("empty"));
    // An empty folder is a proper start: it gets a list, a job and counters set back to zero,
    // where the refused starts above kept 2 of 2.
    EXPECT_EQ("<images></images>", answer("startcaching", "sharename=Empty"));
    EXPECT_TRUE(m_plugin.cacheJob()) << "a job even for no pictures";
    waitForJob();
    EXPECT_EQ(statusOf(0, 0), status());
}

TEST_F(FenwykImageOpsTest, CancellingStopsARunningJobAndSyncCancellingOfItsStartAnyJob) {
    share("Photos", m_folder.path());
    m_folder.pictures({"a.jpg", "b.jpg"});
    EXPECT_TRUE(call("cancelcaching").empty()) << "no job";
    // The token is kept, because CANCELSYNC is matched with the request that started the job.
    const std::string started = newToken();
    send(make("startcaching", "sharename=Photos", started));
    ASSERT_EQ(1u, m_replies.withToken(started).size());
    waitForJob();
    Nerova::Cache::CacheActivity* ended = m_plugin.cacheJob();
    EXPECT_TRUE(call("cancelcaching").empty());
    EXPECT_EQ(ended, m_plugin.cacheJob()) << "an ended job stays for cancelcaching";
    // The core cancels any request that timed out or whose client left: a visitor's must not
    // end the owner's job.
    EXPECT_TRUE(call("CANCELSYNC").empty());
    EXPECT_EQ(ended, m_plugin.cacheJob()) << "another request's cancelling";
    // The same operation as above, now with the starting token, removes the job although it has
    // already ended.
    send(make("CANCELSYNC", "", started));
    EXPECT_TRUE(m_replies.withToken(started).size() == 1);
    EXPECT_EQ(nullptr, m_plugin.cacheJob()) << "but the starting request's takes any job";
    // The counters outlive the job they came from.
    EXPECT_EQ(statusOf(2, 2), status());
}

TEST_F(FenwykImageOpsTest, AJobIsStartedBeforeItsStartingRequestCanCancelIt) {
    share("Photos", m_folder.path());
    m_folder.pictures({"a.jpg", "b.jpg"});
    DecodeGate gate;
    gate.close();
    // Both flags start with the value that fails the test, so a hook that is not called cannot
    // pass for a success.
    bool runningWhenFound = false;
    bool answeredBeforeFound = true;
    m_plugin.onJobPublished = [&](const std::string& token) {
        // An owner may cancel as soon as the answer comes: it must not come before the job can be found.
        Nerova::Dispatcher()->waitIdle();
        // The dispatcher has been idle, so an answer sent before the job was published would have
        // arrived by now.
        answeredBeforeFound = !m_replies.withToken(token).empty();
        // The core cancels the starting request the moment the job can be found.
        Nerova::Cache::CacheActivity* job = m_plugin.cacheJob();
        // With the gate closed the job cannot have run to its end, so a job that is not running
        // here was published before its start.
        runningWhenFound = job && job->activity().isRunning();
        // The gate must open before the cancel, which waits for the picture being decoded and
        // would otherwise wait for good.
        gate.open();
        if (!runningWhenFound) return;
        MessagePtr cancel = make("CANCELSYNC", "", token);
        // The handler is called directly, so the cancel is carried out inside the hook and before
        // the start goes on.
        m_plugin.onCancelSync(nullptr, cancel);
    };
    EXPECT_EQ(2u, listed(answer("startcaching", "sharename=Photos")).size());
    // The hook refers to local variables and must not outlive them.
    m_plugin.onJobPublished = nullptr;
    EXPECT_TRUE(runningWhenFound);
    EXPECT_FALSE(answeredBeforeFound);
    settle();
    EXPECT_EQ(nullptr, m_plugin.cacheJob()) << "the cancel ended the job it found";
    // How many decodes began before the cancel took hold depends on timing, so just a lower bound
    // is checked.
    EXPECT_LE(1, gate.started()) << "the job ran before it was ended";
}

TEST_F(FenwykImageOpsTest, OnlyOwnerLevelProgressIsCounted) {
    EXPECT_TRUE(call("imageprecache", "", Caller{100, 100}).empty());
    EXPECT_TRUE(call("imageprecache", "", Caller{70, 30}).empty());
    EXPECT_TRUE(call("imageprecache", "", Caller{69, 100}).empty());
    EXPECT_TRUE(call("imageprecache", "", OWNER).empty());
    // Two of the four messages count. No job was started, so the total stays 0 and the completed
    // count goes past it.
    EXPECT_EQ(statusOf(0, 2), status()) << "foreign owner-level messages count past the total";
}

TEST_F(FenwykImageOpsTest, ClearCacheEmptiesTheCacheAndOwnerChecksComeFirst) {
    share("Photos", m_folder.path());
    m_folder.picture("a.jpg");
    answer("startcaching", "sharename=Photos");
    waitForJob();
    const std::string file = m_root.path() + "/imagecache.db";
    ASSERT_TRUE(Poco::File(file).exists());
    // The guest sends each operation with a query that would work for the owner, so the role is
    // the reason for the refusal.
    for (const char* operation : {"startcaching", "cancelcaching", "getcachestatus", "clearcache", "CANCELSYNC"}) {
        std::vector<MessagePtr> refused = call(operation, "sharename=Photos", GUEST);
        ASSERT_EQ(1u, refused.size()) << operation;
        EXPECT_EQ(Nerova::Util::HTTP::getXMLResult("Authentication Failed", false, "Bad Role"), body(refused[0])) << operation;
    }
    // The guest's clearcache was among the refused calls, so the file proves that the role is
    // checked before anything is cleared.
    EXPECT_TRUE(Poco::File(file).exists());
    EXPECT_EQ(Nerova::Util::HTTP::getXMLResult("clearcache", true, ""), answer("clearcache"));
    EXPECT_FALSE(Poco::File(file).exists());
    EXPECT_EQ(Nerova::Util::HTTP::getXMLResult("clearcache", true, ""), answer("clearcache")) << "nothing to clear";
}

TEST_F(FenwykImageOpsTest, TheListerTakesALocationBelowTheRootButNotTheRoot) {
    // The random name keeps the test from touching a folder that is already there.
    const std::string top = "/nerova-images-" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    try {
        Poco::File(top).createDirectories();
    } catch (Poco::Exception&) {
        // Making a folder there takes rights that the test user may not have. The skip leaves the
        // test at this point.
        GTEST_SKIP() << "cannot make a folder below the root";
    }
    TestSupport::writeBytes(top + "/p.jpg", TestSupport::markedJpeg(10, 10));
    Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, top + ";/");
    auto files = boost::make_shared<std::vector<std::string>>();
    m_plugin.recursiveListFolder(1, top, files);
    auto root = boost::make_shared<std::vector<std::string>>();
    m_plugin.recursiveListFolder(1, "/", root);
    // With "/" among the allowed roots, an empty list for "/" comes from the lister itself. An
    // empty location gives nothing either.
    m_plugin.recursiveListFolder(1, "", root);
    // The folder is removed before the checks, which need just the two lists.
    Poco::File(top).remove(true);
    EXPECT_EQ(std::vector<std::string>{top + "/p.jpg"}, *files);
    EXPECT_TRUE(root->empty());
}

class FenwykShareImageTest : public FenwykImageOpsTest {
protected:
    // The folder's share with these codes.
    boost::shared_ptr<Nerova::Fenwyk::Fenwyk> shareWith(int viewSize, int thumbSize) {
        // One share is made on first use and serves the whole test. The codes are set on the
        // loaded record and not saved, so they hold for the calls that are given this record.
        if (m_shareId == 0) m_shareId = share("Photos", m_folder.path());
        boost::shared_ptr<Nerova::Fenwyk::Fenwyk> record = m_plugin.m_db->getShare(m_shareId);
        record->viewSize = viewSize;
        record->thumbSize = thumbSize;
        return record;
    }
    // The one reply to a share page's picture request with the query.
    MessagePtr serve(boost::shared_ptr<Nerova::Fenwyk::Fenwyk> share, const std::string& path, const std::string& query,
                     int guestId = -1) {
        const std::string token = newToken();
        MessagePtr msg = make("share/x", query, token, GUEST);
        // Called directly with the share, the path and the guest, so no access check of a share
        // page comes before it.
        m_plugin.sendShareImage(msg, share, path, guestId);
        settle();
        std::vector<MessagePtr> got = m_replies.withToken(token);
        EXPECT_EQ(1u, got.size());
        // The result is null when no reply came, so that a test can stop at it and not read past
        // an empty list.
        return got.empty() ? MessagePtr() : got[0];
    }
    std::vector<std::vector<std::string>> history() {
        TestSupport::RawDB db(dataDir() + "/fenwyk.db");
        // The order of the columns is the order in which the tests write their expected rows.
        return db.rows("SELECT SHAREID, SHARELOCATION, FILESIZE, USERID, USERNAME, ISUPLOAD FROM HISTORY;");
    }
    int m_shareId = 0;
};

TEST_F(FenwykShareImageTest, KeysAndSizesFollowTheSharesCodes) {
    const std::string path = m_folder.picture("x.jpg", 2000, 1500);
    // The default sizes are stored under the plain name, others with the size added. An unknown
    // code such as 7 takes the default size and its key too. The last case names both sizes, and
    // the thumb wins.
    struct Case {
        int viewSize, thumbSize;
        const char* query;
        bool thumb;
        const char* key;
        int width;
    } cases[] = {
        {0, 0, "thumbsize=0", true, "x.jpg_64x64", 64},     {0, 1, "thumbsize=1", true, "x.jpg", 128},
        {0, 2, "thumbsize=2", true, "x.jpg_256x256", 256},  {0, 7, "thumbsize=7", true, "x.jpg", 128},
        {0, 1, "viewsize=0", false, "x.jpg", 800},          {1, 1, "viewsize=1", false, "x.jpg_1024x768", 1024},
        {5, 1, "viewsize=5", false, "x.jpg", 800},          {1, 2, "viewsize=1&thumbsize=2", true, "x.jpg_256x256", 256},
    };
    auto db = cache(m_folder.path());
    for (const Case& c : cases) {
        MessagePtr reply = serve(shareWith(c.viewSize, c.thumbSize), path, c.query);
        ASSERT_TRUE(reply) << c.query;
        EXPECT_EQ("200", response(reply, "Status"));
        EXPECT_EQ("image/jpeg", response(reply, "Content-Type"));
        EXPECT_EQ("max-age=1800", response(reply, "Cache-Control"));
        EXPECT_EQ("fenwyk", reply->m_fromService);
        // The source is larger than each size and has the shape of the slides, so the width comes
        // out exactly as the table says.
        EXPECT_EQ(c.width, Decoded(body(reply)).width()) << c.query;
        auto stored = c.thumb ? db->getThumbImage(c.key) : db->getSlideImage(c.key);
        ASSERT_TRUE(stored) << c.key;
        // What is sent is what was stored, byte for byte.
        EXPECT_EQ(body(reply), stored->bytes()) << c.key;
    }
    // Three cases ask for a view size alone. The one with both sizes was served as a thumb and is
    // not recorded.
    EXPECT_EQ(3u, history().size()) << "slides only";
}

TEST_F(FenwykShareImageTest, AHitNeedsNoDecodeAndANewTimeRendersAnew) {
    const std::string path = m_folder.picture("x.jpg", 640, 480);
    auto share = shareWith(0, 1);
    // The counter is not this test's own, so just the differences from here on mean anything.
    const long long decodes = Image::decodeCount();
    const std::string first = body(serve(share, path, "thumbsize=1"));
    EXPECT_EQ(first, body(serve(share, path, "thumbsize=1")));
    EXPECT_EQ(decodes + 1, Image::decodeCount());
    // Three seconds are enough to show even where file times are kept in whole seconds.
    Poco::File(path).setLastModified(Poco::File(path).getLastModified() + 3 * Poco::Timestamp::resolution());
    serve(share, path, "thumbsize=1");
    EXPECT_EQ(decodes + 2, Image::decodeCount());
}

TEST_F(FenwykShareImageTest, ASlideIsRecordedWithItsByteCount) {
    const std::string path = m_folder.picture("x.jpg", 640, 480);
    auto share = shareWith(0, 1);
    Nerova::Data::GuestUser ann("ann", "ann-secret");
    ASSERT_TRUE(m_plugin.m_guestUsers->guestUserAdd(ann));
    const std::string guestSlide = body(serve(share, path, "viewsize=0", ann.getId()));
    const std::string anonymous = body(serve(share, path, "viewsize=0", -1));
    // A thumb for the same guest, which must leave no row below.
    serve(share, path, "thumbsize=1", ann.getId());
    const std::string id = std::to_string(share->shareId);
    // The size in a row is that of the slide that was sent, not of the file on disk. Without a
    // guest the row has -1 and the name "Anonymous".
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {id, path, std::to_string(guestSlide.size()), std::to_string(ann.getId()), "ann", "0"},
                  {id, path, std::to_string(anonymous.size()), "-1", "Anonymous", "0"}}),
              history());
}

TEST_F(FenwykShareImageTest, WhatCannotBeServedThrowsAndStoresNothing) {
    const std::string jpeg = TestSupport::markedJpeg(400, 300);
    // Half a picture: the file is there and may be read, but it cannot be decoded.
    TestSupport::writeBytes(m_folder.file("cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
    // A whole picture, like the one outside, so these two are refused for where they lie and not
    // for what they hold.
    TestSupport::writeBytes(m_root.path() + "/inside.jpg", jpeg);
    TestSupport::TempDir outside;
    TestSupport::writeBytes(outside.file("out.jpg"), jpeg);
    auto share = shareWith(0, 1);
    for (const std::string& path : {m_folder.file("cut.jpg"), m_folder.file("missing.jpg"), m_root.path() + "/inside.jpg",
                                    outside.file("out.jpg"), m_folder.path()}) {
        const std::string token = newToken();
        MessagePtr msg = make("share/x", "thumbsize=1", token, GUEST);
        // The failure is left to the caller as an exception, and no half-made reply has gone out
        // before it.
        EXPECT_THROW(m_plugin.sendShareImage(msg, share, path, -1), Nerova::Exception) << path;
        settle();
        EXPECT_TRUE(m_replies.withToken(token).empty()) << path;
    }
    EXPECT_FALSE(cache(m_folder.path())->getThumbImage("cut.jpg"));
    EXPECT_TRUE(history().empty());
}

TEST_F(FenwykShareImageTest, ACacheClearedMeanwhileIsRenderedNeverAnsweredEmpty) {
    const std::string path = m_folder.picture("x.jpg", 320, 240);
    auto share = shareWith(0, 1);
    std::atomic<bool> done{false};
    // Clearing goes on without a pause, so it can fall between storing a picture and reading it
    // back.
    std::thread clearer([&] {
        while (!done) Nerova::LocalCacheDBHolder()->clearCache();
    });
    int good = 0;
    for (int i = 0; i < 60; ++i) {
        try {
            MessagePtr reply = serve(share, path, "thumbsize=1");
            if (reply && Decoded(body(reply)).width() == 128) ++good;
        } catch (std::exception& e) {
            // Failures are noted and the loop goes on. An exception that left the test here would
            // destroy a thread that was not joined, which ends the whole program.
            ADD_FAILURE() << "round " << i << ": " << e.what();
        }
    }
    done = true;
    clearer.join();
    // A round counts when its reply can be decoded and is 128 pixels wide, so an empty body would
    // be missing from the sum.
    EXPECT_EQ(60, good);
}

} // namespace
