// Pictures end to end: the real server program with the real share plug-in, the owner's
// pre-cache operations and a guest's thumbnails and slides over HTTP on 127.0.0.1.
#include "MorvathdProcess.h"
#include "support/ImageFixtures.h"
#include "support/RawDB.h"
#include "support/TempDir.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using TestSupport::Decoded;
using TestSupport::Reply;
using TestSupport::Request;

const std::string OWNER_PASSWORD = "tea for two";
const std::string GUEST_PASSWORD = "ann pw";

// Encodes the characters that would otherwise split a query or a form body, such as & and =, so
// that a path arrives as one field.
std::string encoded(const std::string& text) {
    std::string out;
    Poco::URI::encode(text, "&=+#;?%", out);
    return out;
}

// The pattern needs exactly one group: split() then returns 2, for the whole match and the group.
// Anything else gives "", on which std::stoi throws in the callers that want a number.
std::string firstMatch(const std::string& pattern, const std::string& text) {
    Poco::RegularExpression re(pattern);
    std::vector<std::string> match;
    return re.split(text, match) == 2 ? match[1] : "";
}

// Reads the peak resident memory of a process in kB from Linux's /proc. From "VmHWM: 51200 kB" the
// name's six characters are cut off, and stoll skips the blanks and stops before the unit, giving
// 51200. The result is -1 when the line cannot be read.
long long serverPeakKb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stoll(line.substr(6));
    return -1;
}

// Each test starts a server of its own with an empty album folder. shareAlbum() opens that folder
// to the guest, picture() puts files into it, and the tests then ask for pictures over HTTP. What
// was cached is read straight from the profile's database through keys(), so the answers are
// checked against what is really stored.
class ImageServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_shared = m_dir.file("shared");
        // The profile lies inside the shared folder: the core still serves nothing of it.
        m_profile = m_shared + "/profile";
        Poco::File(m_shared + "/album").createDirectories();
        ASSERT_EQ(0, TestSupport::runMorvathd({"--profile", m_profile, "set-password"}, OWNER_PASSWORD + "\n"));
        std::string added;
        ASSERT_EQ(0, TestSupport::runMorvathd({"--profile", m_profile, "add-guest", "ann"}, GUEST_PASSWORD + "\n", &added));
        // The id is taken from what add-guest prints; shareAlbum() needs it to admit ann.
        m_guestId = firstMatch("with id ([0-9]+)", added);
        const std::string file = Poco::Path(Poco::Path::forDirectory(m_profile), "profile.properties").toString();
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration(file));
        settings->setString("HttpPort", "0");
        settings->setString("AllowedRoots", m_shared);
        settings->save(file);
        const std::string line = m_server.start({"--profile", m_profile, "--plugins", FENWYK_PLUGIN_DIR});
        ASSERT_NE(0, m_server.port()) << line;
    }

    // Works on a copy, so the caller's request stays without the owner's credentials.
    Reply owner(const Request& request) { return m_server.send(Request(request).as("owner", OWNER_PASSWORD)); }
    Reply guest(const std::string& target) { return m_server.send(Request().get(target).as("ann", GUEST_PASSWORD)); }

    // A private share of the folder with thumbnail code 2 and slide code 1, open to the guest.
    void shareAlbum() {
        const Reply added = owner(Request().post("/app/fenwyk/addshare", "sharelocation=" + encoded(m_shared + "/album") +
                                                                             "&sharename=Album&viewsize=1&thumbsize=2"));
        const std::string id = firstMatch("<shareid>([0-9]+)</shareid>", added.body);
        // An ASSERT in a helper ends only the helper. The calling test runs on, already marked as
        // failed.
        ASSERT_FALSE(id.empty()) << added.body;
        const Reply user = owner(Request().get("/app/fenwyk/addusertoshare?shareid=" + id + "&userid=" + m_guestId));
        ASSERT_NE(std::string::npos, user.body.find("<ok>1</ok>")) << user.body;
    }

    std::string picture(const std::string& relative, const std::string& bytes) {
        const std::string path = m_shared + "/" + relative;
        TestSupport::writeBytes(path, bytes);
        return path;
    }

    // "getcachestatus" until the completed count reaches the total; the last answer.
    std::pair<int, int> waitForCaching() {
        // The two numbers start unequal so that the status is asked for at least once. Equal
        // counts end the wait, 0 of 0 too, so the answer to startcaching must have come first.
        // After 600 rounds with pauses of 50 ms, about 30 seconds, the unequal pair is returned
        // and fails the caller's comparison.
        std::pair<int, int> counts{-1, -2};
        for (int i = 0; i < 600 && counts.first != counts.second; ++i) {
            const std::string status = owner(Request().get("/app/fenwyk/getcachestatus")).body;
            counts = {std::stoi(firstMatch("<total>([0-9]+)</total>", status)),
                      std::stoi(firstMatch("<completed>([0-9]+)</completed>", status))};
            if (counts.first != counts.second) Poco::Thread::sleep(50);
        }
        return counts;
    }

    // The table name goes into the SQL as it is, so it must be a fixed name such as THUMBS. The
    // sorted order lets tests compare the whole list, whichever picture was stored first.
    std::vector<std::string> keys(const std::string& table) {
        std::vector<std::string> out;
        TestSupport::RawDB db(m_profile + "/imagecache.db");
        for (auto& row : db.rows("SELECT KEY FROM " + table + " ORDER BY KEY;")) out.push_back(row[0]);
        return out;
    }

    // Skips the guest cases while the share plug-in does not forward a guest's pictures.
    bool forwarderMissing(const std::string& path) {
        // The probe is a genuine thumbnail request and may fill the cache. Callers therefore pass
        // a picture whose key they expect to find there anyway.
        const Reply probe = guest("/app/fenwyk/getfsthumbimage?name=" + encoded(path));
        return probe.header("Content-Type").compare(0, 9, "text/html") == 0 &&
               probe.body.find("unable to find the page") != std::string::npos;
    }

    TestSupport::TempDir m_dir;
    std::string m_shared;
    std::string m_profile;
    std::string m_guestId;
    TestSupport::MorvathdServer m_server;
};

} // namespace

TEST_F(ImageServerTest, TheOwnerFillsWatchesAndClearsTheCache) {
    shareAlbum();
    picture("album/x.jpg", TestSupport::markedJpeg(1600, 1200));
    Poco::File(m_shared + "/album/sub").createDirectories();
    picture("album/sub/y.png", TestSupport::markedPng(300, 200));
    const Reply started = owner(Request().get("/app/fenwyk/startcaching?sharename=Album"));
    EXPECT_EQ("text/xml; charset=utf-8", started.header("Content-Type"));
    EXPECT_NE(std::string::npos, started.body.find("<image>" + m_shared + "/album/x.jpg</image>")) << started.body;
    EXPECT_NE(std::string::npos, started.body.find("<image>" + m_shared + "/album/sub/y.png</image>")) << started.body;
    EXPECT_EQ(std::make_pair(2, 2), waitForCaching());
    // These keys are built from the file name without its folder and the size. The guest's
    // requests in a later test leave entries under the bare file name instead.
    EXPECT_EQ((std::vector<std::string>{"x.jpg_256x256", "y.png_256x256"}), keys("THUMBS"));
    EXPECT_EQ((std::vector<std::string>{"x.jpg_1024x768", "y.png_1024x768"}), keys("SLIDES"));

    const Reply cleared = owner(Request().get("/app/fenwyk/clearcache"));
    EXPECT_EQ("<result><title>clearcache</title><ok>1</ok><message></message></result>", cleared.body);
    // Clearing removes the database file itself, not just its rows.
    EXPECT_FALSE(Poco::File(m_profile + "/imagecache.db").exists());
    EXPECT_EQ(std::string::npos, m_server.send(Request().get("/app/fenwyk/clearcache").as("ann", GUEST_PASSWORD)).body.find("<ok>1"))
        << "not for a guest";
}

TEST_F(ImageServerTest, CancellingStopsAfterThePictureInProgress) {
    shareAlbum();
    // PNGs are decoded whole, never at a reduced scale as a JPEG is: the job takes many seconds,
    // far longer than the cancel takes to arrive on a busy machine.
    const std::string bytes = TestSupport::markedPng(3000, 2250);
    const int count = 60;
    for (int i = 0; i < count; ++i) picture("album/p" + std::to_string(100 + i) + ".png", bytes);
    owner(Request().get("/app/fenwyk/startcaching?sharename=Album"));
    // No answer: the request ends when the server stops waiting for one, the server's own long
    // time, in which the job has ended and its progress reports have come in.
    EXPECT_EQ(404, owner(Request().get("/app/fenwyk/cancelcaching")).status);
    // The job has ended; its progress reports may still be on their way, until the count says
    // what the cache holds.
    const std::size_t cached = keys("SLIDES").size();
    std::string after;
    int completed = -1;
    // The starting -1 becomes a huge unsigned number that no cache size equals, so the first round
    // is always run. The limit is 1200 rounds, about a minute of pauses.
    for (int i = 0; i < 1200 && static_cast<std::size_t>(completed) != cached; ++i) {
        if (i > 0) Poco::Thread::sleep(50);
        after = owner(Request().get("/app/fenwyk/getcachestatus")).body;
        completed = std::stoi(firstMatch("<completed>([0-9]+)</completed>", after));
    }
    EXPECT_EQ(std::to_string(count), firstMatch("<total>([0-9]+)</total>", after));
    // Fewer than all shows that the job was cut short, and at least one shows that it had begun.
    // The total stays at 60 although the rest is never made.
    EXPECT_LT(completed, count);
    EXPECT_GE(completed, 1);
    EXPECT_EQ(after, owner(Request().get("/app/fenwyk/getcachestatus")).body) << "the job has ended";
    EXPECT_EQ(static_cast<std::size_t>(completed), keys("SLIDES").size());
}

TEST_F(ImageServerTest, SigtermDuringARunEndsTheServerCleanly) {
    shareAlbum();
    const std::string bytes = TestSupport::markedJpeg(2400, 1800);
    // Eighty large pictures keep the job busy when stop() is called right after the answer to
    // startcaching.
    for (int i = 0; i < 80; ++i) picture("album/p" + std::to_string(100 + i) + ".jpg", bytes);
    const Reply started = owner(Request().get("/app/fenwyk/startcaching?sharename=Album"));
    ASSERT_EQ(200, started.status);
    EXPECT_EQ(0, m_server.stop());
}

TEST_F(ImageServerTest, AGuestGetsUprightPicturesFromTheCache) {
    shareAlbum();
    const std::string path = picture("album/x.jpg", TestSupport::withOrientation(TestSupport::markedJpeg(2000, 1500), 6));
    if (forwarderMissing(path)) GTEST_SKIP() << "the share plug-in does not forward a guest's pictures yet";

    const Reply thumb = guest("/app/fenwyk/getfsthumbimage?name=" + encoded(path));
    ASSERT_EQ(200, thumb.status) << thumb.body;
    EXPECT_EQ("image/jpeg", thumb.header("Content-Type"));
    Decoded t(thumb.body);
    // Orientation 6 turns the stored 2000x1500 into an upright 1500x2000. Scaled to a height of
    // 128 that gives a width of 1500 * 128 / 2000 = 96; the slide, 600 high, is 450 wide.
    EXPECT_EQ(96, t.width());
    EXPECT_EQ(128, t.height());
    // The quarter turn clockwise takes the stored top left corner to the top right, so the red
    // mark is looked for there.
    EXPECT_TRUE(t.isRed(t.width() - 2, 1));
    const Reply slide = guest("/app/fenwyk/getfsslideimage?name=" + encoded(path));
    Decoded s(slide.body);
    EXPECT_EQ(450, s.width());
    EXPECT_EQ(600, s.height());
    EXPECT_EQ(std::vector<std::string>{"x.jpg"}, keys("THUMBS"));
    EXPECT_EQ(std::vector<std::string>{"x.jpg"}, keys("SLIDES"));

    const Poco::Timestamp stamp = Poco::File(path).getLastModified();
    picture("album/x.jpg", TestSupport::markedJpeg(500, 500));
    // The content is new but the time is the old one. The same thumbnail must come back, which
    // shows that the cache goes by the modification time and not by the bytes.
    Poco::File(path).setLastModified(stamp);
    EXPECT_EQ(thumb.body, guest("/app/fenwyk/getfsthumbimage?name=" + encoded(path)).body) << "from the cache";
    // resolution() is the number of ticks in a second, so the file becomes two seconds newer, a
    // step that even a file system with whole seconds keeps. The square picture gives a width of
    // 128 where the old one gave 96.
    Poco::File(path).setLastModified(stamp + 2 * Poco::Timestamp::resolution());
    EXPECT_EQ(128, Decoded(guest("/app/fenwyk/getfsthumbimage?name=" + encoded(path)).body).width()) << "anew";

    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> widths(32, 0);
    for (int i = 0; i < 32; ++i)
        threads.emplace_back([&, i] {
            widths[i] = Decoded(guest(std::string("/app/fenwyk/") + (i % 2 ? "getfsslideimage" : "getfsthumbimage") +
                                      "?name=" + encoded(path))
                                    .body)
                            .width();
        });
    for (std::thread& thread : threads) thread.join();
    // The slide in the cache still dates from the old picture, 450 wide, when the threads begin.
    // All the odd requests must nevertheless get the new one, at its own 500.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(i % 2 ? 500 : 128, widths[i]) << i;
}

TEST_F(ImageServerTest, AGuestGetsNoImageOfWhatIsNotHisOrIsBroken) {
    shareAlbum();
    const std::string good = picture("album/good.jpg", TestSupport::markedJpeg(200, 100));
    if (forwarderMissing(good)) GTEST_SKIP() << "the share plug-in does not forward a guest's pictures yet";
    const std::string jpeg = TestSupport::markedJpeg(800, 600);
    const std::string png = TestSupport::markedPng(300, 200);
    // Two files cut in half, a PNG of 30000x30000 pixels, a good picture outside the album and one
    // inside the profile. The huge one would take about 2.7 GB at three bytes a pixel, which the
    // memory check below would show.
    const std::vector<std::string> refused = {
        picture("album/cut.jpg", jpeg.substr(0, jpeg.size() / 2)), picture("album/cut.png", png.substr(0, png.size() / 2)),
        picture("album/huge.png", TestSupport::hugePng(30000, 30000)), picture("elsewhere.jpg", jpeg),
        picture("profile/inside.jpg", jpeg)};
    // Writing 5 to clear_refs makes Linux reset the peak to the present use, so that earlier work
    // does not hide a new peak. The temporary stream closes at the end of the statement, before
    // the peak is read.
    std::ofstream(std::string("/proc/") + std::to_string(m_server.pid()) + "/clear_refs") << "5";
    const long long before = serverPeakKb(m_server.pid());
    // What is refused may have no answer.
    TestSupport::shortReplyTimeout(m_profile);
    std::vector<std::thread> threads;
    // Two replies for each file: the index halved picks the file, and an odd one asks for the
    // slide. Index 5, for example, is the slide of huge.png.
    std::vector<Reply> replies(refused.size() * 2);
    for (std::size_t i = 0; i < replies.size(); ++i)
        threads.emplace_back([&, i] {
            replies[i] = guest(std::string("/app/fenwyk/") + (i % 2 ? "getfsslideimage" : "getfsthumbimage") +
                               "?name=" + encoded(refused[i / 2]));
        });
    for (std::thread& thread : threads) thread.join();
    TestSupport::usualReplyTimeout(m_profile);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        EXPECT_NE(200, replies[i].status) << refused[i / 2];
        EXPECT_NE("image/jpeg", replies[i].header("Content-Type")) << refused[i / 2];
    }
    // The peak may grow by less than 32 MB, with an allowance for sanitizer builds, while all ten
    // requests run at once.
    EXPECT_LT(serverPeakKb(m_server.pid()) - before, TestSupport::withSanitizerShadowKb(32 * 1024));
    // The server must still be up and serving a good picture after the broken ones.
    EXPECT_EQ(200, guest("/app/fenwyk/getfsthumbimage?name=" + encoded(good)).status);
    EXPECT_EQ(std::vector<std::string>{"good.jpg"}, keys("THUMBS")) << "nothing else was cached";
}
