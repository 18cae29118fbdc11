// The downloads in progress: the owner's list of them and the end of each transfer.
#include "plugins/pluginfenwyk/pages/PagesHarness.h"

#include "support/LogCapture.h"

#include "morvath/data/GuestUser.h"
#include "morvath/util/HTTP.h"

#include <Poco/File.h>

#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace FenwykTest;

// The tokens are picked for their order: FIRST begins with 0 and LAST with f, so a list sorted by
// token shows FIRST's entry first even when LAST was handed off before it.
const std::string FIRST = "00000000-0000-4000-8000-000000000002";
const std::string LAST = "ffffffff-0000-4000-8000-000000000001";

class FenwykDownloadListTest : public SharePagesTest {
protected:
    void SetUp() override {
        SharePagesTest::SetUp();
        Nerova::API::ProfileManager::setProfileLoggedIn(true);
    }

    // Hands a file off under the token as the share pages do; whether it was posted.
    bool handOff(const std::string& token, const std::string& path, int guestId = -1, bool deleteWhenDone = false) {
        // The token of this request is the key the download is entered under, so complete() must
        // be given the same one to end it.
        MessagePtr msg = request("share/s/x", token, ANONYMOUS);
        return m_plugin.sendChunkedFile(msg, Nerova::Dispatcher(), path, "x", 1, guestId, deleteWhenDone);
    }
    void complete(const std::string& token) { send(request("SEND_FILE_COMPLETE", token, OWNER)); }
    // Anything but exactly one answer comes back as a text such as "<0 answers>", which equals no
    // list, so the comparison fails and shows how many came.
    std::string list(Caller caller = OWNER) {
        std::vector<MessagePtr> replies = ask("getdownloadlist", caller);
        return replies.size() == 1 ? body(replies[0]) : "<" + std::to_string(replies.size()) + " answers>";
    }
    // Nothing is escaped here: the caller passes the path and the user as they must stand in the
    // XML, with "&amp;" for "&".
    static std::string entry(const std::string& path, const std::string& user, const std::string& size) {
        return "<download><filename>" + path + "</filename><user>" + user + "</user><filesize>" + size + "</filesize></download>";
    }
};

} // namespace

TEST_F(FenwykDownloadListTest, TheListShowsEachDownloadInTokenOrderWithItsUserAndTheFilesSizeNow) {
    EXPECT_EQ("<downloadlist></downloadlist>", list());
    EXPECT_EQ(Nerova::Util::HTTP::getXMLResult("Authentication Failed", false, "Bad Role"), list(GUEST));

    Nerova::Data::GuestUser gail("gail & <co>", "secret");
    ASSERT_TRUE(m_plugin.m_guestUsers->guestUserAdd(gail));
    const std::string odd = file("s/a&b<c>.txt", "12345678");
    const std::string gone = file("s/gone.txt", "123");
    // LAST goes first and FIRST twice, so the list must sort by token, and the first hand-off
    // under FIRST must keep its entry: gone.txt stays listed and odd is not shown there.
    ASSERT_TRUE(handOff(LAST, odd, gail.getId()));
    ASSERT_TRUE(handOff(FIRST, gone));
    ASSERT_TRUE(handOff(FIRST, odd)) << "a second hand-off under a token is still answered";
    // Both files change after their hand-off: the removed one must be listed with size 0 and the
    // other with 10 bytes, not the 8 it had when it was handed off.
    Poco::File(gone).remove();
    file("s/a&b<c>.txt", "1234567890");

    EXPECT_EQ("<downloadlist>" + entry(shared("s/gone.txt"), "Anonymous", "0") +
                  entry(shared("s/a&amp;b&lt;c&gt;.txt"), "gail &amp; &lt;co&gt;", "10") + "</downloadlist>",
              list());
}

TEST_F(FenwykDownloadListTest, TheSizeIsThatOfTheFileBeingSentWhateverItsNameLeadsToNow) {
    // A guest's renames make the name lead through an owner's link to a bigger file beside it.
    const std::string sent = file("s/P/f.txt", "12345");
    file("Other/f.txt", "123456789");
    // After the two renames below, s/P is this link, so s/P/f.txt leads to the 9 bytes in Other. A
    // size looked up by name would be 9, while the file handed off has 5.
    ASSERT_EQ(0, ::symlink(shared("Other").c_str(), shared("s/L").c_str()));
    ASSERT_TRUE(handOff(FIRST, sent));
    ASSERT_EQ(0, std::rename(shared("s/P").c_str(), shared("s/X").c_str()));
    ASSERT_EQ(0, std::rename(shared("s/L").c_str(), shared("s/P").c_str()));
    EXPECT_EQ("<downloadlist>" + entry(sent, "Anonymous", "5") + "</downloadlist>", list());
}

TEST_F(FenwykDownloadListTest, TheEndOfATransferDropsItsEntryAndDeletesWhatWasMarked) {
    const std::string kept = file("s/kept.txt");
    const std::string marked = file("s/marked.zip");
    const std::string turned = file("s/turned.zip");
    const std::string vanished = file("s/vanished.zip");
    ASSERT_TRUE(handOff(FIRST, kept));
    ASSERT_TRUE(handOff(LAST, marked, -1, true));
    const std::string third = newToken();
    const std::string fourth = newToken();
    ASSERT_TRUE(handOff(third, turned, -1, true));
    ASSERT_TRUE(handOff(fourth, vanished, -1, true));
    // A marked entry that has become a folder goes with all it holds.
    Poco::File(turned).remove();
    file("s/turned.zip/inner/deep.txt");
    // This marked file is already gone when its transfer ends, and the missing file must not be
    // logged as an error.
    Poco::File(vanished).remove();

    TestSupport::LogCapture log("Fenwyk");
    TestSupport::LogCapture processor("Processor");
    // Besides the four real ends there is a text that is no UUID, a token never handed off, and
    // LAST a second time. The first is written as a std::string because the braced list needs one
    // element type.
    for (const std::string& token : {std::string("not a token"), newToken(), FIRST, LAST, third, fourth, LAST}) complete(token);
    EXPECT_EQ(std::vector<std::string>{"m_ls->error(): Caught unhandled Poco exception [not a token]"},
              processor.texts(Poco::Message::PRIO_ERROR))
        << "a token that is no UUID is logged, and only that";
    EXPECT_TRUE(m_plugin.downloads().empty());
    EXPECT_TRUE(Poco::File(kept).exists());
    EXPECT_FALSE(Poco::File(marked).exists());
    EXPECT_FALSE(Poco::File(turned).exists());
    EXPECT_TRUE(log.texts(Poco::Message::PRIO_ERROR).empty()) << log.all();
    // The single reply under FIRST is the answer to its hand-off, so its completion added none.
    EXPECT_TRUE(m_replies.withToken(FIRST).size() == 1) << "the notices are not answered";
}

TEST_F(FenwykDownloadListTest, ManyHandOffsAndEndsAtOnceLeaveAnEmptyMap) {
    const std::string path = file("s/busy.bin", std::string(1000, 'b'));
    const int threads = 8;
    const int each = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                // Each round needs a token of its own, since a second hand-off under a used token
                // adds no entry. Eight threads of 40 rounds make 320 downloads, with 40 list
                // requests posted among them.
                const std::string token = newToken();
                EXPECT_TRUE(handOff(token, path));
                Nerova::Dispatcher()->postMessage(request("SEND_FILE_COMPLETE", token, OWNER));
                if (i % 8 == 0) Nerova::Dispatcher()->postMessage(request("getdownloadlist", newToken(), OWNER));
            }
        });
    for (std::thread& worker : workers) worker.join();
    // Joining the threads only ends the posting; the posted messages must be dealt with too before
    // the map can be expected empty.
    settle();
    EXPECT_TRUE(m_plugin.downloads().empty());
    EXPECT_EQ("<downloadlist></downloadlist>", list());
}

TEST_F(FenwykDownloadListTest, ShutdownForgetsTheDownloadsAndDeletesNothing) {
    const std::string marked = file("s/marked.zip");
    ASSERT_TRUE(handOff(FIRST, marked, -1, true));
    EXPECT_TRUE(m_plugin.shutdown());
    m_started = false;
    EXPECT_TRUE(m_plugin.downloads().empty());
    // The file was marked for deletion, but only the end of its transfer may delete it, and that
    // never came.
    EXPECT_TRUE(Poco::File(marked).exists());
}
