// The share page router through the plug-in's real message entry: deferral, the real store,
// temp folders, and the replies by token.
#include "plugins/pluginfenwyk/pages/PagesHarness.h"

#include "support/ImageFixtures.h"
#include "support/RawDB.h"

#include "pluginfenwyk/store/Fenwyk.h"
#include "pluginfenwyk/store/FenwykDB.h"

#include "morvath/util/HTTP.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace FenwykTest;

// The marker is an HTML comment inside the page, so the tests search for it and do not depend on
// the rest of the page's text.
const std::string NOT_FOUND = "<!-- MESSAGE: Missing or Incorrect Share -->";

// Holds what came back for one request's token. The count is kept beside the first reply, so that
// a second answer to the same request is noticed. Without a reply the texts are empty and nothing
// is dereferenced.
struct Answer {
    std::size_t count = 0;
    MessagePtr reply;
    std::string status() const { return reply ? response(reply, "Status") : ""; }
    std::string text() const { return reply ? body(reply) : ""; }
    // Asks for exactly one reply with status 200. The page for a missing folder inside a share
    // holds the same marker but has status 404, so it does not count here.
    bool notFound() const { return count == 1 && status() == "200" && text().find(NOT_FOUND) != std::string::npos; }
};

// Drives the router with whole messages and looks at its three kinds of result: the replies by
// token, the plug-in's table of running downloads, and the HISTORY rows in the database file.
// addShare() puts a share into the plug-in's own store, and get() then requests it as an anonymous
// visitor would.
class ShareRouterTest : public SharePagesTest {
protected:
    int addShare(const std::string& name, const std::string& location, int isPublic = 1, const std::string& viewMode = "",
                 const std::string& validity = "", int thumbSize = 1) {
        // The defaults make a public share without an expiry time or a view of its own, so a test
        // names just what it varies. The check is an EXPECT because an ASSERT cannot be used in a
        // function that returns a value.
        Nerova::Fenwyk::Fenwyk share(name, location, viewMode, validity, 0, 0, thumbSize, isPublic);
        EXPECT_TRUE(m_plugin.m_db->addShare(share)) << name;
        return share.shareId;
    }

    // A request as the core builds it for /app/fenwyk/<operation>?<query>.
    static MessagePtr pageRequest(const std::string& operation, const std::string& token, const std::string& query = "") {
        // The path travels in the operation and the query in a field of its own. The full URL
        // repeats the path without the query, and tests that need another URL overwrite it.
        MessagePtr msg = request(operation, token, ANONYMOUS);
        (*msg)["HTTPRequest"]["HTTPRequest"] = Nerova::Data::VariantField(query);
        (*msg)["HTTPRequest"]["HTTPFullURL"] = Nerova::Data::VariantField("http://127.0.0.1:8480/app/fenwyk/" + operation);
        return msg;
    }

    Answer get(const std::string& operation, const std::string& query = "",
               const std::function<void(MessagePtr&)>& tweak = {}) {
        // A fresh token for each request keeps its replies apart from those of earlier requests in
        // the same test.
        const std::string token = newToken();
        MessagePtr msg = pageRequest(operation, token, query);
        // Runs after the standard fields are filled in, so a test can replace them as well as add
        // to them.
        if (tweak) tweak(msg);
        send(msg);
        Answer answer;
        std::vector<MessagePtr> replies = m_replies.withToken(token);
        answer.count = replies.size();
        if (!replies.empty()) answer.reply = replies[0];
        return answer;
    }

    // Opens the database file directly, so the count shows what was really written and not what
    // the plug-in holds in memory.
    int historyRows() { return std::stoi(TestSupport::RawDB(dataDir() + "/fenwyk.db").scalar("select count(*) from HISTORY")); }

    // The default Poco::DateTime is the current time in UTC. A negative number gives a time in the
    // past, in the form year-month-day and then the time to the second.
    static std::string utcIn(int seconds) {
        return Poco::DateTimeFormatter::format(Poco::DateTime() + Poco::Timespan(seconds, 0),
                                               Poco::DateTimeFormat::SORTABLE_FORMAT);
    }
};

TEST_F(ShareRouterTest, RefusalsGetTheNotFoundPageOnceAndWebDAVNothing) {
    folder("s/sub");
    file("s/a..b");
    addShare("s", shared("s"));
    // The cases cover a request without a share name, a longer word that merely begins with
    // "share", an empty name between slashes, and an unknown share. The file a..b does exist, so
    // it is the two dots in the path that get it refused. The last two queries hold broken percent
    // escapes, and they fail the request although the folder sub is there.
    const struct {
        const char* operation;
        const char* query;
    } cases[] = {
        {"share", ""}, {"share/", ""}, {"sharex/a", ""}, {"share//x", ""}, {"share/s/a..b", ""}, {"share/unknown/", ""},
        {"share/s/sub/", "vm=%zz"}, {"share/s/sub/", "a=%"},
    };
    for (const auto& c : cases) EXPECT_TRUE(get(c.operation, c.query).notFound()) << c.operation << "?" << c.query;
    std::string many;
    // Counting from 0 to 100 gives 101 fields, one more than the hundred allowed. The share itself
    // is good, so only the number of fields can be the reason.
    for (int i = 0; i < 101; ++i) many += "f" + std::to_string(i) + "=1&";
    EXPECT_TRUE(get("share/s/", many).notFound()) << "over a hundred fields";

    // The router stays silent on a WebDAV request: no reply at all, not even the not-found page.
    EXPECT_EQ(0u, get("share/s/", "", [](MessagePtr& m) { (*m)["HTTPRequest"]["WEBDAV_OPERATION"] = Nerova::Data::VariantField("PROPFIND"); }).count);

    // A source that is not accepted is answered with the XML result and not with a page, and still
    // just once.
    Answer refused = get("share/s/", "", [](MessagePtr& m) { m->m_authKey.m_authSource = 69; });
    ASSERT_EQ(1u, refused.count);
    EXPECT_EQ("text/xml; charset=utf-8", response(refused.reply, "Content-Type"));
    EXPECT_EQ(Nerova::Util::HTTP::getXMLResult("Authentication Failed", false, "Bad Source"), refused.text());

    // The share is known here and only the folder in it is missing, which gives a real 404, unlike
    // the refusals above with their status 200.
    Answer missing = get("share/s/nothing/");
    EXPECT_EQ(1u, missing.count);
    EXPECT_EQ("404", missing.status());
    EXPECT_NE(std::string::npos, missing.text().find(NOT_FOUND));
}

TEST_F(ShareRouterTest, ExpiryAndPrivateShares) {
    folder("s");
    // A time one second ago has run out and one a minute ahead has not, with enough room for a
    // slow test run. A share without a time stays open, while a text that cannot be read as a time
    // counts as expired, so a damaged value closes the share.
    const struct {
        std::string validity;
        bool expired;
    } cases[] = {{utcIn(-1), true}, {utcIn(60), false}, {"", false}, {"next tuesday", true}};
    for (const auto& c : cases) {
        // The distance of the element from the start of the array is its index, which gives the
        // shares the names v0 to v3.
        const std::string name = "v" + std::to_string(&c - cases);
        addShare(name, folder(name), 1, "", c.validity);
        Answer answer = get("share/" + name + "/");
        ASSERT_EQ(1u, answer.count) << c.validity;
        EXPECT_EQ("200", answer.status());
        EXPECT_EQ(c.expired, answer.text().find("Folder Share Time Period Expired!") != std::string::npos) << c.validity;
        EXPECT_EQ(!c.expired, answer.text().find("files_active") != std::string::npos) << c.validity;
    }
    // Every stored value but 0 opens a share to everybody, as the record reads it.
    for (int value : {0, 2, -1}) {
        const std::string name = "p" + std::to_string(value + 1);
        addShare(name, folder(name), value);
        // On a private share a wrong password gets the same answer as no credentials: the realm
        // that asks for a login, and no page. On a public one even wrong credentials do no harm.
        for (const std::string credentials : {"", "ann:wrong"}) {
            Answer answer = get("share/" + name + "/", "", [&](MessagePtr& m) {
                if (!credentials.empty()) (*m)["HTTPRequest"]["CRED_INFO"] = Nerova::Data::VariantField(credentials);
            });
            ASSERT_EQ(1u, answer.count) << value << " " << credentials;
            EXPECT_EQ(value == 0 ? "Nerova Fenwyk" : "", response(answer.reply, "AUTHENTICATION_REALM")) << value;
            EXPECT_EQ(value != 0, answer.text().find("tab_navi") != std::string::npos) << value;
        }
    }
}

TEST_F(ShareRouterTest, FoldersNeedTheirFinalSlash) {
    folder("s/x");
    addShare("a#b", shared("s"));
    // Without the final slash the relative links of a folder page would resolve one level too
    // high, so the visitor gets a link to the right address instead. That link is built from the
    // full URL of the request, which is escaped because it is the visitor's own text.
    Answer hint = get("share/a#b", "", [](MessagePtr& m) {
        (*m)["HTTPRequest"]["HTTPFullURL"] = Nerova::Data::VariantField("http://h/app/fenwyk/share/a&b<\">");
    });
    ASSERT_EQ(1u, hint.count);
    EXPECT_EQ("200", hint.status());
    EXPECT_EQ("<html><head><title>Nerova - Fenwyk</title></head>" + std::string(37, ' ') + "<body><h1>Nerova Fenwyk</h1>" +
                  std::string(37, ' ') + "It appears your URL is missing a '/' at the end.<br />" + std::string(38, ' ') +
                  "<a href=\"http://h/app/fenwyk/share/a&amp;b&lt;&quot;&gt;/\" >Click here to Continue</a>" +
                  std::string(38, ' ') + "</body></html>",
              hint.text());
    // Both requests end in a slash in their operation and differ in the full URL alone. The first
    // is refused and the second served, so the router looks at that field too.
    EXPECT_TRUE(get("share/a#b/x/", "", [](MessagePtr& m) { (*m)["HTTPRequest"]["HTTPFullURL"] = Nerova::Data::VariantField(""); })
                    .notFound());
    EXPECT_NE(std::string::npos, get("share/a#b/x/").text().find("<div id=\"location\">a#b/x/</div>"));
}

TEST_F(ShareRouterTest, TheViewComesFromTheQueryThenTheShare) {
    folder("s");
    // A known vm value wins over the share's own mode, and an unknown one such as xyz falls back
    // to it. The query's names are lower case and compared exactly, so "Gallery" counts as unknown
    // and the list is shown. The stored modes are in capitals. A null vm means that the query has
    // no such field.
    const struct {
        const char* vm;
        const char* viewMode;
        const char* page;
    } cases[] = {
        {"gallery", "LIST", "gallery_active"}, {nullptr, "GALLERY", "gallery_active"}, {"music", "", "music_active"},
        {nullptr, "MUSIC", "music_active"},    {"list", "GALLERY", "files_active"},    {"xyz", "GALLERY", "gallery_active"},
        {"Gallery", "", "files_active"},       {nullptr, "", "files_active"},          {"", "MUSIC", "music_active"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "view" + std::to_string(n++);
        addShare(name, folder(name), 1, c.viewMode);
        Answer answer = get("share/" + name + "/", c.vm ? std::string("vm=") + c.vm : "");
        ASSERT_EQ(1u, answer.count);
        EXPECT_NE(std::string::npos, answer.text().find(c.page)) << (c.vm ? c.vm : "(none)") << " on " << c.viewMode;
    }
    addShare("am", folder("am"));
    // A missing am field becomes "share", but one that is present without a value stays as it is.
    // The value is decoded from the query and encoded again for the links, so a%26b comes out
    // unchanged and not doubly encoded.
    EXPECT_NE(std::string::npos, get("share/am/").text().find("?vm=gallery&am=share'"));
    EXPECT_NE(std::string::npos, get("share/am/", "am=").text().find("?vm=gallery&am='"));
    EXPECT_NE(std::string::npos, get("share/am/", "am=a%26b").text().find("?vm=gallery&am=a%26b'"));
}

TEST_F(ShareRouterTest, AFileIsHandedToTheCoreAndRecorded) {
    const std::string song = file("s/my song.mp3", "0123456789");
    addShare("s", shared("s"));
    // This share's location is a file and not a folder, so it is served under the bare share name
    // without a final slash.
    const std::string single = file("one.txt", "abc");
    addShare("one", single);

    Answer download = get("share/s/my song.mp3", "action=download");
    ASSERT_EQ(1u, download.count);
    // The reply names the file's path and leaves the sending to the core. It also names the
    // service to be told when the file is through, which is how the plug-in learns of the end.
    EXPECT_EQ(song, response(download.reply, "SEND_FILE"));
    EXPECT_EQ("audio/mpeg", response(download.reply, "Content-Type"));
    EXPECT_EQ("attachment; filename=\"my song.mp3\"", response(download.reply, "Content-Disposition"));
    EXPECT_EQ("fenwyk", response(download.reply, "SEND_FILE_COMPLETE_SERVICE"));
    EXPECT_FALSE(hasResponse(download.reply, "Status"));
    // The reply's own token is the key of the running download, and the later notice of completion
    // has to carry the same one.
    const std::string token = download.reply->operator[]("SyncProxyService").get("Token").getString();
    ASSERT_EQ(1u, m_plugin.downloads().count(token));
    EXPECT_EQ(song, m_plugin.downloads()[token].filePath);
    EXPECT_EQ("Anonymous", m_plugin.downloads()[token].userName);
    EXPECT_EQ(1, historyRows());
    // The row is there before the core reports any end. It holds the 10 bytes of the file, the
    // user id -1 with the name Anonymous for a visitor without a login, and 0 for a download.
    EXPECT_EQ("10|-1|Anonymous|0|" + song,
              TestSupport::RawDB(dataDir() + "/fenwyk.db").scalar("select FILESIZE||'|'||USERID||'|'||USERNAME||'|'||ISUPLOAD||'|'||SHARELOCATION from HISTORY"));

    // The core's notice of the end drops the entry.
    MessagePtr done = request("SEND_FILE_COMPLETE", token, OWNER);
    send(done);
    EXPECT_EQ(0u, m_plugin.downloads().count(token));

    Answer whole = get("share/one");
    ASSERT_EQ(1u, whole.count);
    EXPECT_EQ(single, response(whole.reply, "SEND_FILE"));
    EXPECT_EQ("inline; filename=\"one.txt\"", response(whole.reply, "Content-Disposition"));
    EXPECT_EQ(2, historyRows());
}

TEST_F(ShareRouterTest, RefusedTargetsAreNotFoundAndLeaveNoTrace) {
    // The profile folder inside a shared folder, and a link from it to a file outside.
    Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_shared.path() + ";" + m_root.path());
    TestSupport::TempDir outside;
    std::ofstream(outside.file("secret.jpg")) << "x";
    folder("s");
    Poco::File(outside.file("secret.jpg")).linkTo(shared("s/secret.jpg"), Poco::File::LINK_SYMBOLIC);
    Poco::File(m_root.path()).linkTo(shared("s/profile"), Poco::File::LINK_SYMBOLIC);
    // A pipe is neither a file nor a folder, and opening one to read waits until somebody writes.
    // The router has to refuse it by its type, or the request would hang.
    ASSERT_EQ(0, ::mkfifo(shared("s/pipe").c_str(), 0600));
    addShare("s", shared("s"));
    // Here the share's own location is the profile folder, so no link is involved in the refusal.
    addShare("root", m_root.path());
    // The targets reach the profile folder and the outside file by page, by file and by thumbnail.
    // A name that does not exist below the profile folder gets the same answer as the database
    // that does, so the replies do not tell which files are there.
    for (const char* target : {"share/s/secret.jpg", "share/s/secret.jpg?thumbsize=1", "share/s/profile/", "share/s/profile/plugindata/fenwyk/fenwyk.db",
                               "share/s/profile/nothing-there",
                               "share/s/pipe", "share/root/", "share/root/plugindata/fenwyk/fenwyk.db"}) {
        std::string operation = target;
        std::string query;
        // The table writes targets as a browser would, but the message keeps path and query apart,
        // so they are split at the question mark.
        if (operation.find('?') != std::string::npos) {
            query = operation.substr(operation.find('?') + 1);
            operation.erase(operation.find('?'));
        }
        Answer answer = get(operation, query);
        EXPECT_TRUE(answer.notFound()) << target << " " << answer.status();
    }
    // A refusal must come before anything is recorded: no history row and no running download.
    EXPECT_EQ(0, historyRows());
    EXPECT_TRUE(m_plugin.downloads().empty());
}

TEST_F(ShareRouterTest, ALinkLeadingOutOfTheShareIsNotThereEvenInsideTheAllowedRoots) {
    // Docs lies beside the shared folder s, and both are below the allowed roots. The roots alone
    // would let these links pass, so the refusals below must come from the bounds of the share
    // itself.
    file("Docs/secret.txt", "secret");
    file("s/deep/f.txt", "inside");
    // A relative link is resolved from the folder that holds it. From s, "../Docs" leads to the
    // folder beside it; from s/deep the next link needs two steps up to reach the same place.
    ASSERT_EQ(0, ::symlink("../Docs", shared("s/rel").c_str()));
    ASSERT_EQ(0, ::symlink("../../Docs/secret.txt", shared("s/deep/secret.txt").c_str()));
    // The counterpart: an absolute link whose target stays in the share, which shows that links as
    // such are not forbidden.
    ASSERT_EQ(0, ::symlink(shared("s/deep").c_str(), shared("s/in").c_str()));
    addShare("s", shared("s"));
    // The link is tried as the final folder, as a step in the middle of the path, and as the file
    // itself. Checking only the last part of a path would miss the second case.
    for (const char* target : {"share/s/rel/", "share/s/rel/secret.txt", "share/s/deep/secret.txt"}) {
        Answer answer = get(target);
        EXPECT_TRUE(answer.notFound()) << target << " " << answer.status();
        if (answer.reply) {
            EXPECT_FALSE(hasResponse(answer.reply, "SEND_FILE")) << target;
        }
    }
    Answer thumb = get("share/s/rel/secret.txt", "viewsize=0");
    EXPECT_TRUE(thumb.notFound());
    EXPECT_EQ(0, historyRows());
    EXPECT_TRUE(m_plugin.downloads().empty());

    Answer inside = get("share/s/in/f.txt");
    ASSERT_EQ(1u, inside.count);
    // The path handed on is the one asked for, through the link, and not the resolved
    // s/deep/f.txt.
    EXPECT_EQ(shared("s/in/f.txt"), response(inside.reply, "SEND_FILE")) << "a link that stays in the share leads on";
    EXPECT_NE(std::string::npos, get("share/s/in/").text().find("f.txt"));
    const std::string page = get("share/s/").text();
    EXPECT_NE(std::string::npos, page.find("title=\"in\""));
    EXPECT_EQ(std::string::npos, page.find("title=\"rel\"")) << "nor is it listed";
}

TEST_F(ShareRouterTest, TheHandOffOfARefusedFilePostsAndKeepsNothing) {
    TestSupport::TempDir outside;
    std::ofstream(outside.file("x.txt")) << "x";
    const std::string token = newToken();
    MessagePtr msg = request("share/s/x.txt", token, ANONYMOUS);
    // The function is called directly, without the router's own checks before it. One file lies
    // outside the allowed roots, one does not exist, and the last path is the profile folder. In
    // each case it returns false and leaves the reply to its caller, so a reply of its own would
    // make two.
    for (const std::string& path : {outside.file("x.txt"), shared("missing.txt"), m_root.path()})
        EXPECT_FALSE(m_plugin.sendChunkedFile(msg, Nerova::Dispatcher(), path, "x.txt", 1, -1, false)) << path;
    // Replies arrive through the dispatcher, so their absence means something only after the
    // pending work is done.
    settle();
    EXPECT_TRUE(m_replies.withToken(token).empty());
    EXPECT_TRUE(m_plugin.downloads().empty());
}

// The hook removes the file just after it has been handed over. The history must therefore use the
// size taken before, 7 bytes for "1234567"; reading it again afterwards would find no file.
TEST_F(ShareRouterTest, AFileRemovedAsItIsHandedOffGetsOneReplyAndTheEarlierSize) {
    const std::string path = file("s/gone.txt", "1234567");
    addShare("s", shared("s"));
    m_plugin.afterHandOff = [&path] { Poco::File(path).remove(); };
    Answer answer = get("share/s/gone.txt");
    // The hook refers to a local variable of this test, so it is taken off before that goes out of
    // scope.
    m_plugin.afterHandOff = nullptr;
    EXPECT_EQ(1u, answer.count);
    EXPECT_EQ(path, response(answer.reply, "SEND_FILE"));
    EXPECT_EQ("7", TestSupport::RawDB(dataDir() + "/fenwyk.db").scalar("select FILESIZE from HISTORY"));
}

TEST(ContentDispositionTest, ASCIINamesAsTheyAreOthersWithTheirUTF8FormBeside) {
    using Nerova::Fenwyk::FenwykPlugin;
    // In plain ASCII names only the quote and the backslash get a backslash before them. Otherwise
    // each byte that is not printable ASCII becomes an underscore, so the two letters of two bytes
    // each in the third name give four, and the true name follows percent-encoded as UTF-8. Line
    // breaks are replaced the same way, since a raw one would end the header. The literal is split
    // because the "e" would otherwise be read as part of the hex escape.
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"a b#c.jpg", "attachment; filename=\"a b#c.jpg\""},
        {"say \"hi\" \\o/.txt", "attachment; filename=\"say \\\"hi\\\" \\\\o/.txt\""},
        {"Gr\xc3\xbc\xc3\x9f" "e.txt", "attachment; filename=\"Gr____e.txt\"; filename*=UTF-8''Gr%C3%BC%C3%9Fe.txt"},
        {"line\r\nbreak;x.txt", "attachment; filename=\"line__break;x.txt\"; filename*=UTF-8''line%0D%0Abreak%3Bx.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, FenwykPlugin::contentDisposition("attachment", c.name)) << c.name;
}

TEST_F(ShareRouterTest, TheDispositionFollowsTheActionTheTypeAndTheAgent) {
    file("s/a b#c.jpg");
    file("s/song.mp3");
    addShare("s", shared("s"));
    // A picture is shown inline unless a download is asked for, and action=show drops the header
    // altogether. For the song even show remains an attachment. An agent with MSIE in capitals
    // gets the file name percent-encoded, while msie in lower case does not. A null disposition
    // means that the header must be absent, and a null agent leaves the request as it is.
    const struct {
        const char* name;
        const char* query;
        const char* agent;
        const char* disposition;
    } cases[] = {
        {"a b#c.jpg", "action=download", nullptr, "attachment; filename=\"a b#c.jpg\""},
        {"a b#c.jpg", "", nullptr, "inline; filename=\"a b#c.jpg\""},
        {"a b#c.jpg", "action=show", nullptr, nullptr},
        {"song.mp3", "", nullptr, "attachment; filename=\"song.mp3\""},
        {"song.mp3", "action=show", nullptr, "attachment; filename=\"song.mp3\""},
        {"a b#c.jpg", "", "Mozilla/4.0 (compatible; MSIE 8.0)", "inline; filename=\"a%20b%23c.jpg\""},
        {"a b#c.jpg", "", "Mozilla/5.0 msie", "inline; filename=\"a b#c.jpg\""},
    };
    for (const auto& c : cases) {
        Answer answer = get(std::string("share/s/") + c.name, c.query, [&](MessagePtr& m) {
            if (c.agent) (*m)["HTTPRequest"]["HTTPUserAgent"] = Nerova::Data::VariantField(c.agent);
        });
        ASSERT_EQ(1u, answer.count);
        EXPECT_EQ(c.disposition != nullptr, hasResponse(answer.reply, "Content-Disposition")) << c.name << " " << c.query;
        if (c.disposition) {
            EXPECT_EQ(c.disposition, response(answer.reply, "Content-Disposition")) << c.name << " " << c.query;
        }
    }
}

TEST_F(ShareRouterTest, PicturesGoToTheImageServingAndOnlySlidesAreRecorded) {
    file("s/x.jpg", TestSupport::markedJpeg(400, 300));
    file("s/broken.jpg", "not a picture");
    addShare("s", shared("s"), 1, "", "", 0);
    // When a query has both fields the thumbnail wins, so the second case is not recorded. The
    // expected count runs on through the loop as 0, 0 and 1.
    const struct {
        const char* query;
        bool slide;
    } cases[] = {{"thumbsize=1", false}, {"thumbsize=9&viewsize=0", false}, {"viewsize=0", true}};
    int slides = 0;
    for (const auto& c : cases) {
        Answer answer = get("share/s/x.jpg", c.query);
        ASSERT_EQ(1u, answer.count) << c.query;
        EXPECT_EQ("image/jpeg", response(answer.reply, "Content-Type")) << c.query;
        if (c.slide) ++slides;
        EXPECT_EQ(slides, historyRows()) << "a slide is a view, a thumbnail is not: " << c.query;
    }
    // A file that has a picture's name but cannot be decoded is answered like a missing one and
    // leaves the history alone.
    EXPECT_TRUE(get("share/s/broken.jpg", "thumbsize=1").notFound());
    EXPECT_EQ(slides, historyRows());
}

// Holds every list page's build open until released, and counts the builds.
class HeldBuilds {
public:
    // The hook runs in the thread that builds the page. It counts the build, keeps the highest
    // number seen inside at one time, and wakes a test that waits for a start before it waits
    // itself.
    explicit HeldBuilds(PluginProbe& plugin) : m_plugin(plugin) {
        m_plugin.onPageBuild = [this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_started;
            m_most = std::max(m_most, ++m_inside);
            m_changed.notify_all();
            // Waiting gives up the mutex, so further builds can enter and be counted, and the test
            // can read the counters while this one is held.
            m_changed.wait(lock, [this] { return m_released; });
            --m_inside;
        };
    }
    ~HeldBuilds() {
        // The order matters. The held builds are let go first, then given time to finish, and only
        // then is the hook removed, because it uses this object's mutex and counters until the
        // last build has left it.
        release();
        settle();
        m_plugin.onPageBuild = nullptr;
    }

    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is never set back, so builds that start after the release pass straight
        // through.
        m_released = true;
        m_changed.notify_all();
    }
    // Waits, with a generous bound, until so many builds have begun.
    bool waitForStarted(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_started >= count; });
    }
    // Waits, with a generous bound, until the plug-in holds so many builds in line, or more
    // builds have begun than one.
    bool waitForWaiting(std::size_t count) {
        // The plug-in gives no signal when its line changes, so this looks again every
        // millisecond, up to about twenty seconds. A second build that has begun ends the wait
        // early, since the expected line may then never form; the result still says whether the
        // count was right.
        for (int i = 0; i < 20000; ++i) {
            if (m_plugin.pageBuildsWaiting() == count || started() > 1) return m_plugin.pageBuildsWaiting() == count;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    int started() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    int most() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_most;
    }

private:
    PluginProbe& m_plugin;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_started = 0;
    int m_inside = 0;
    int m_most = 0;
    bool m_released = false;
};

TEST_F(ShareRouterTest, FolderPagesAreBuiltNoMoreAtATimeThanTheSettingLets) {
    // With the limit at 1, the first page is held in the middle of its build and a second one is
    // asked for. The second must neither start nor block other messages, and after the release
    // both must be answered in full.
    file("s/a.txt");
    addShare("s", shared("s"));
    Nerova::API::ProfileManager::setSetting("SharePageBuilds", "1");
    const std::string first = newToken();
    const std::string second = newToken();
    {
        // The inner block ends the holding before the replies are read: the destructor releases
        // what is left and waits for it to finish.
        HeldBuilds builds(m_plugin);
        // Posted directly and not through get(), which reads the replies at once; this page has
        // none until the release. The test waits for its build to begin, so that it is certain
        // which of the two has to stand in line.
        Nerova::Dispatcher()->postMessage(pageRequest("share/s/", first));
        ASSERT_TRUE(builds.waitForStarted(1));
        Nerova::Dispatcher()->postMessage(pageRequest("share/s/", second));
        // The second page waits in line, and its delivery does not: the owner is answered meanwhile.
        EXPECT_TRUE(builds.waitForWaiting(1));
        EXPECT_EQ(1, builds.started());
        const std::string owner = newToken();
        Nerova::Dispatcher()->postMessage(request("getshares", owner, OWNER));
        // This answer arrives while the first build is still held, so a page in line does not
        // occupy the thread that delivers messages.
        EXPECT_TRUE(m_replies.waitForToken(owner));
        builds.release();
        ASSERT_TRUE(builds.waitForStarted(2));
        settle();
        // This is the highest number reached over the whole run, so it also covers the moment when
        // the second build took over from the first.
        EXPECT_EQ(1, builds.most());
    }
    for (const std::string& token : {first, second}) {
        const std::vector<MessagePtr> replies = m_replies.withToken(token);
        ASSERT_EQ(1u, replies.size());
        EXPECT_EQ("200", response(replies[0], "Status"));
        EXPECT_NE(std::string::npos, body(replies[0]).find("title=\"a.txt\""));
    }
    EXPECT_EQ(0u, m_plugin.pageBuildsWaiting());
}

TEST_F(ShareRouterTest, APageNobodyWaitsForAnyMoreIsNotBuilt) {
    file("s/a.txt");
    addShare("s", shared("s"));
    Nerova::API::ProfileManager::setSetting("SharePageBuilds", "1");
    const std::string first = newToken();
    // This is the token of the request that is given up while it still stands in line.
    const std::string gone = newToken();
    {
        HeldBuilds builds(m_plugin);
        Nerova::Dispatcher()->postMessage(pageRequest("share/s/", first));
        ASSERT_TRUE(builds.waitForStarted(1));
        Nerova::Dispatcher()->postMessage(pageRequest("share/s/", gone));
        ASSERT_TRUE(builds.waitForWaiting(1));
        // The core gives the request up; another request's notice changes nothing.
        Nerova::Dispatcher()->postMessage(request("CANCELSYNC", newToken(), OWNER));
        // The notice names the request by its token. The one before it carried a token that no
        // page has, and must not remove anything from the line.
        Nerova::Dispatcher()->postMessage(request("CANCELSYNC", gone, OWNER));
        // The first build is still held at this point, so the line can only have become empty
        // because the request was taken out of it. Had it been built instead, the started count
        // would end the wait.
        EXPECT_TRUE(builds.waitForWaiting(0));
        builds.release();
        settle();
        // Checked after the release, when a page left in line would have had its turn.
        EXPECT_EQ(1, builds.started());
    }
    EXPECT_EQ(1u, m_replies.withToken(first).size());
    // The request was given up, so it gets no reply of any kind, not even a refusal.
    EXPECT_TRUE(m_replies.withToken(gone).empty());
}

} // namespace
