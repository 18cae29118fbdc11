// A share folder as a zip through the share pages: start, poll, download and the end of it.
#include "plugins/pluginfenwyk/pages/PagesHarness.h"

#include "support/RawDB.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/RegularExpression.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>

namespace {

using namespace FenwykTest;

// Who asks: a stranger from an address, or a logged-in guest.
struct Visitor {
    // These three values decide whose zip slots a request counts against: the tests expect guests
    // to be told from strangers at the same address, and strangers to be told apart by address.
    Caller caller;
    const char* user;
    const char* address;
};
const Visitor STRANGER{ANONYMOUS, "", "192.0.2.1"};

// The fixture shares a small tree, s with a.txt and sub/b.txt, and talks to the plug-in through
// page requests. visit() builds a request, get() sends it and finds its answer by token, and
// zip(), field() and untilDone() read the XML that comes back.
class FenwykFolderZipTest : public SharePagesTest {
protected:
    void SetUp() override {
        SharePagesTest::SetUp();
        Nerova::API::ProfileManager::setProfileLoggedIn(true);
        file("s/a.txt", "alpha");
        file("s/sub/b.txt", "beta");
        Nerova::Fenwyk::Fenwyk share("s", shared("s"), "", "", 0, 0, 1, 1);
        // The id is read from the share only after it was added, and the history check later
        // compares against it.
        ASSERT_TRUE(m_plugin.m_db->addShare(share));
        m_shareId = share.shareId;
    }

    // A visitor's request for the page's address with the query.
    static MessagePtr visit(const std::string& page, const std::string& query, const Visitor& visitor = STRANGER) {
        // A new token for each request lets get() pick out its own answer among all that were
        // collected.
        MessagePtr msg = request("share/s/" + page, newToken(), visitor.caller);
        msg->m_authKey.m_authUserName = visitor.user;
        (*msg)["HTTPRequest"]["HTTPRequest"] = Nerova::Data::VariantField(query);
        (*msg)["HTTPRequest"]["HTTPClientIP"] = Nerova::Data::VariantField(std::string(visitor.address));
        (*msg)["HTTPRequest"]["HTTPFullURL"] = Nerova::Data::VariantField("http://127.0.0.1:8480/app/fenwyk/share/s/" + page);
        return msg;
    }
    // The one answer to it.
    MessagePtr get(const std::string& page, const std::string& query, const Visitor& visitor = STRANGER) {
        // The token is read from the request itself, as visit() made it up. With no answer the
        // result is a null pointer, so callers check it before use; zip() turns it into an empty
        // string.
        MessagePtr msg = visit(page, query, visitor);
        const std::string token = (*msg)["SyncProxyService"].get("Token").getString();
        send(msg);
        std::vector<MessagePtr> replies = m_replies.withToken(token);
        EXPECT_EQ(1u, replies.size()) << page << "?" << query;
        return replies.empty() ? MessagePtr() : replies[0];
    }
    // The body of whichever page the query asks for, not only of zip requests: the listing test
    // reads vm=list through it as well.
    std::string zip(const std::string& page, const std::string& query, const Visitor& visitor = STRANGER) {
        MessagePtr reply = get(page, query, visitor);
        return reply ? body(reply) : "";
    }
    // An element that is there but empty gives "", while a missing one gives a text such as "<no
    // error>". A check for an empty error therefore fails when the answer was no zip status at
    // all. The split yields 2 for a match: the whole text and the one group.
    static std::string field(const std::string& xml, const std::string& name) {
        Poco::RegularExpression re("<" + name + ">([^<]*)</" + name + ">");
        std::vector<std::string> match;
        return re.split(xml, match) == 2 ? match[1] : "<no " + name + ">";
    }
    // Polls the job until it is done; every progress entry on the way.
    std::string untilDone(const std::string& page, const std::string& key, std::string& messages, const Visitor& visitor = STRANGER) {
        // The bound keeps a job that never ends from hanging the test. The empty string returned
        // then has no fields, so the checks on "error" or "result" that follow fail.
        for (int i = 0; i < 2000; ++i) {
            const std::string status = zip(page, "action=zip&zipid=" + key, visitor);
            Poco::RegularExpression entry("<message>[^<]*</message>");
            std::string::size_type at = 0;
            Poco::RegularExpression::Match found;
            // Each search starts where the last entry ended, so several entries in one answer are
            // all gathered. This happens before the look at "done", because the final answer may
            // carry entries too.
            while (entry.match(status, at, found) > 0) {
                messages += status.substr(found.offset, found.length);
                at = found.offset + found.length;
            }
            if (field(status, "done") == "1") return status;
        }
        return "";
    }
    // Looks only at the folder itself, not below it, for names that begin with the 11 characters
    // of the zip prefix. A zip in s/sub is thus not seen when s is asked for.
    std::set<std::string> zips(const std::string& folder) {
        std::set<std::string> out;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
            if (it.name().compare(0, 11, "Nerova_Zip_") == 0) out.insert(it.name());
        return out;
    }

    int m_shareId = 0;
};

} // namespace

TEST_F(FenwykFolderZipTest, AFolderIsZippedPolledAndHandedOutOnceAndTheZipGoesWithItsDownload) {
    const std::string started = zip("", "action=zip");
    const std::string key = field(started, "id");
    // A key is a UUID in text form, 36 characters long; a refused start has an empty id and stops
    // the test here.
    ASSERT_EQ(36u, key.size()) << started;
    EXPECT_EQ(0u, started.find("<zip><id>" + key + "</id><done>")) << started;

    // A quick job may have reported its progress in the answer to its start already.
    std::string messages = started;
    const std::string done = untilDone("", key, messages);
    const std::string zipFile = shared("s/Nerova_Zip_" + key + ".zip");
    // The result of a finished job is the size of its zip in bytes, where a failed one gives -1.
    EXPECT_EQ(std::to_string(Poco::File(zipFile).getSize()), field(done, "result")) << done;
    EXPECT_EQ("", field(done, "error"));
    // The progress comes between the flag and the result.
    const std::string::size_type flagAt = done.find("<done>1</done>");
    const std::string::size_type resultAt = done.find("<result>");
    EXPECT_LT(flagAt, resultAt) << done;
    // The last poll may carry no progress, if earlier answers reported it all, so the order is
    // checked only when there is an entry.
    if (done.find("<message>") != std::string::npos) {
        EXPECT_GT(done.find("<message>"), flagAt) << done;
        EXPECT_LT(done.rfind("</message>"), resultAt) << done;
    }
    // Two files, two entries: a.txt and the b.txt in sub. The zip lies in the very folder that is
    // being packed and must not add itself.
    EXPECT_EQ(2u, count(messages, "<message>Adding "));
    EXPECT_NE(std::string::npos, messages.find("<message>Adding b.txt</message>"));

    // A key works only on its own folder.
    EXPECT_EQ("No such zip download", field(zip("sub/", "action=zip&zipid=" + key), "error"));
    EXPECT_EQ(m_plugin.getErrorHTML(""), zip("sub/", "action=download&zipid=" + key));

    MessagePtr handedOut = get("", "action=download&zipid=" + key);
    ASSERT_TRUE(handedOut);
    EXPECT_EQ(zipFile, response(handedOut, "SEND_FILE"));
    EXPECT_EQ("attachment; filename=\"s.zip\"", response(handedOut, "Content-Disposition")) << "named after the share at its top";
    // The download is entered under the token of the request that fetched the zip, so the same
    // token must be used below to report its end.
    const std::string token = (*handedOut)["SyncProxyService"].get("Token").getString();
    ASSERT_EQ(1u, m_plugin.downloads().count(token));
    EXPECT_TRUE(Poco::File(zipFile).exists()) << "kept while it is sent";
    // The row names the shared folder as its location, not the zip, and takes the zip's size. The
    // user is -1 and Anonymous, as no guest was logged in.
    EXPECT_EQ(std::to_string(m_shareId) + "|" + shared("s") + "|" + field(done, "result") + "|-1|Anonymous|0",
              TestSupport::RawDB(dataDir() + "/fenwyk.db")
                  .scalar("select SHAREID||'|'||SHARELOCATION||'|'||FILESIZE||'|'||USERID||'|'||USERNAME||'|'||ISUPLOAD from HISTORY"));
    EXPECT_EQ(0u, m_plugin.zipJobCount()) << "the job is over once its zip is handed out";
    EXPECT_EQ("No such zip download", field(zip("", "action=zip&zipid=" + key), "error"));
    EXPECT_EQ(m_plugin.getErrorHTML(""), zip("", "action=download&zipid=" + key)) << "handed out once";

    send(request("SEND_FILE_COMPLETE", token, OWNER));
    EXPECT_TRUE(zips(shared("s")).empty()) << "the zip goes with its download";

    // Below the top, the zip is named after its folder.
    const std::string subKey = field(zip("sub/", "action=zip"), "id");
    untilDone("sub/", subKey, messages);
    EXPECT_EQ("attachment; filename=\"sub.zip\"", response(get("sub/", "action=download&zipid=" + subKey), "Content-Disposition"));
}

TEST_F(FenwykFolderZipTest, AStrangersZipsLeaveAGuestsSlotAndAFinishedJobGivesBackItsOwn) {
    // The gate holds each job until it is opened, so slots stay taken for as long as the test
    // needs, however small the folder is.
    std::shared_ptr<ZipGate> gate = std::make_shared<ZipGate>();
    m_plugin.makeZipJob = [gate](const std::string& folder, const std::string& zipName) {
        return new GatedZipJob(folder, zipName, Nerova::Fenwyk::CompressFolderActivity::Clock(), gate);
    };
    // Ann comes from the stranger's own address, so she gets a slot only if a guest is counted
    // apart from the address.
    const Visitor ann{GUEST, "ann", "192.0.2.1"};
    const Visitor other{ANONYMOUS, "", "192.0.2.2"};
    const std::string refused = "<zip><id></id><done>1</done><result>-1</result><error>Too many zip downloads in progress</error></zip>";

    // Two slots for each visitor, four in all; the stranger keeps his jobs by polling them.
    const struct Step {
        const Visitor* visitor;
        bool accepted;
        const char* what;
    } steps[] = {
        {&STRANGER, true, "the stranger's first"},   {&STRANGER, true, "the stranger's second"},
        {&STRANGER, false, "the stranger's third"},  {&STRANGER, false, "the stranger's fourth"},
        {&ann, true, "the guest's, beside them"},    {&other, true, "another address's, the fourth in all"},
        {&ann, false, "the guest's second, with all four taken"},
    };
    std::vector<std::pair<const Visitor*, std::string>> jobs;
    for (const Step& step : steps) {
        const std::string started = zip("", "action=zip", *step.visitor);
        if (!step.accepted) {
            EXPECT_EQ(refused, started) << step.what;
            continue;
        }
        const std::string key = field(started, "id");
        EXPECT_EQ(36u, key.size()) << step.what << ": " << started;
        jobs.emplace_back(step.visitor, key);
        // After each accepted start, all jobs so far are polled, each by the visitor who started
        // it, and all must still be running behind the gate.
        for (const auto& job : jobs) EXPECT_EQ("0", field(zip("", "action=zip&zipid=" + job.second, *job.first), "done"));
    }
    // Four jobs held at once shows that the accepted starts really run side by side and none is
    // merely queued.
    gate->waitHeld(4);

    // Done, their zips wait for their downloads but hold no slot.
    gate->open();
    std::string messages;
    for (const auto& job : jobs) EXPECT_EQ("", field(untilDone("", job.second, messages, *job.first), "error"));
    EXPECT_EQ(4u, zips(shared("s")).size());
    // Four finished zips are still unfetched here, two of them the stranger's own. If they held
    // slots, both of these starts would be refused.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(36u, field(zip("", "action=zip"), "id").size()) << "the stranger's again, " << i;

    // A job whose run ended before it began its walk: the poll ends it and deletes its zip.
    Poco::File(shared("s/sub/Nerova_Zip_dead.zip")).createFile();
    boost::shared_ptr<Nerova::Fenwyk::CompressFolderActivity> dead(
        new Nerova::Fenwyk::CompressFolderActivity(shared("s/sub"), "Nerova_Zip_dead.zip"));
    m_plugin.addZipJob("dead", dead);
    // The poll goes to sub/ because that is the job's folder; from another page the key would not
    // be known.
    const std::string status = zip("sub/", "action=zip&zipid=dead");
    EXPECT_EQ("1", field(status, "done"));
    EXPECT_EQ("-1", field(status, "result"));
    EXPECT_EQ("The zip file could not be made", field(status, "error"));
    EXPECT_FALSE(m_plugin.hasZipJob("dead"));
    EXPECT_TRUE(zips(shared("s/sub")).empty());
    EXPECT_EQ(m_plugin.getErrorHTML(""), zip("sub/", "action=download&zipid=dead"));
}

TEST_F(FenwykFolderZipTest, AZipAtTheDiskFloorIsRefusedBeforeItStarts) {
    // The floor is set to 2 to the power of 62 bytes, which still fits a signed 64-bit number but
    // is more than a disk has free, so the refusal does not depend on the machine.
    Nerova::API::ProfileManager::setSetting("ZipMinFreeBytes", "4611686018427387904");
    EXPECT_EQ("<zip><id></id><done>1</done><result>-1</result><error>Not enough free disk space for the zip file</error></zip>",
              zip("", "action=zip"));
    EXPECT_EQ(0u, m_plugin.zipJobCount());
    EXPECT_TRUE(zips(shared("s")).empty());
}

TEST_F(FenwykFolderZipTest, AWaitingZipIsInNoListingAndComesByNoPathButItsDownload) {
    // This collector takes the messages sent to the core service, so that a forwarded request can
    // be counted. It must be registered, or a count of 0 below would prove nothing.
    Collector core("UserManager");
    ASSERT_TRUE(core.registered());
    std::string messages;
    const std::string key = field(zip("", "action=zip"), "id");
    ASSERT_EQ("", field(untilDone("", key, messages), "error"));
    const std::string name = "Nerova_Zip_" + key + ".zip";
    const std::string zipFile = shared("s/" + name);
    ASSERT_TRUE(Poco::File(zipFile).exists());

    // Every page and listing of its folder shows the folder's own files, and not the zip.
    const auto fileList = [&] {
        const std::string token = newToken();
        MessagePtr msg = request("getfilelist", token, ANONYMOUS);
        const std::string form = "path=" + shared("s");
        msg->setRawData(form.data(), form.size());
        send(msg);
        std::vector<MessagePtr> replies = m_replies.withToken(token);
        return replies.size() == 1 ? body(replies[0]) : "<no answer>";
    };
    // Each listing names a text it must show. Without it, an empty page or an error page would
    // pass the check that the zip is absent.
    const struct Listing {
        const char* what;
        std::function<std::string()> read;
        const char* shown;
    } listings[] = {
        {"the list page", [&] { return zip("", "vm=list"); }, "a.txt"},
        {"the gallery page", [&] { return zip("", "vm=gallery"); }, "sub"},
        {"the music page", [&] { return zip("", "vm=music"); }, "s/"},
        {"getfilelist", fileList, "a.txt"},
    };
    for (const Listing& listing : listings) {
        const std::string text = listing.read();
        EXPECT_NE(std::string::npos, text.find(listing.shown)) << listing.what << ": " << text;
        // The search is for the key alone, so the zip is found in whatever form its name or path
        // might appear.
        EXPECT_EQ(std::string::npos, text.find(key)) << listing.what;
    }

    // By its path it is not there, whoever asks and however.
    for (const char* query : {"", "action=download"}) {
        MessagePtr page = get(name, query);
        ASSERT_TRUE(page) << query;
        EXPECT_FALSE(hasResponse(page, "SEND_FILE")) << query;
        EXPECT_EQ(m_plugin.getErrorHTML(""), body(page)) << query;
    }
    const auto forwarded = [&](const std::string& operation, const std::string& path) {
        const std::string token = newToken();
        // The path is put into both the query and the FILEPATH field, so that one helper serves
        // both operations.
        MessagePtr msg = request(operation, token, ANONYMOUS);
        (*msg)["HTTPRequest"]["HTTPRequest"] = Nerova::Data::VariantField("filepath=" + path);
        (*msg)["HTTPRequest"]["FILEPATH"] = Nerova::Data::VariantField(path);
        send(msg);
        // Counts the forwarded message and an answer alike, so 0 means that the request went
        // nowhere and was not answered either.
        return core.withToken(token).size() + m_replies.withToken(token).size();
    };
    for (const char* operation : {"downloadfile", "GETFILE"}) {
        // The ordinary file in the same folder is the control: it gets through with the same kind
        // of request, so the 0 for the zip is due to the zip.
        EXPECT_EQ(1u, forwarded(operation, shared("s/a.txt"))) << operation << " of a file beside it";
        EXPECT_EQ(0u, forwarded(operation, zipFile)) << operation;
    }

    // Its own download hands it out.
    MessagePtr handedOut = get("", "action=download&zipid=" + key);
    ASSERT_TRUE(handedOut);
    EXPECT_EQ(zipFile, response(handedOut, "SEND_FILE"));
}

TEST_F(FenwykFolderZipTest, TheZipGoesWhenItsHandOffThrows) {
    std::string messages;
    const std::string key = field(zip("", "action=zip"), "id");
    ASSERT_EQ("", field(untilDone("", key, messages), "error"));
    ASSERT_EQ(1u, zips(shared("s")).size());
    // The hook throws once the hand-off has been made, when both the job and its zip still have to
    // be cleared away.
    m_plugin.afterHandOff = [] { throw Poco::IOException("the hand-off failed"); };
    // Sent without get(), which would insist on exactly one answer; what the visitor receives is
    // not the point here.
    send(visit("", "action=download&zipid=" + key));
    m_plugin.afterHandOff = nullptr;
    EXPECT_EQ(0u, m_plugin.zipJobCount());
    EXPECT_TRUE(zips(shared("s")).empty());
}

TEST_F(FenwykFolderZipTest, AZipFollowsItsRenamedFolderAndGoesFromWhereverItWent) {
    // The jobs of this test take their time from this clock, so an abandoned zip can be aged
    // without waiting.
    FakeClock clock;
    m_plugin.makeZipJob = [clock](const std::string& folder, const std::string& zipName) {
        return new Nerova::Fenwyk::CompressFolderActivity(folder, zipName, clock.clock());
    };
    const auto move = [&](const std::string& from, const std::string& to) {
        // A failed assertion in here leaves only the lambda, not the test, so the checks after
        // each move still run.
        ASSERT_EQ(0, ::rename(shared("s/" + from).c_str(), shared("s/" + to).c_str())) << from;
    };
    std::string messages;

    // Handed out under its folder's new name, and deleted under the next one once sent.
    const std::string sent = field(zip("sub/", "action=zip"), "id");
    ASSERT_EQ("", field(untilDone("sub/", sent, messages), "error"));
    move("sub", "moved");
    EXPECT_EQ("1", field(zip("moved/", "action=zip&zipid=" + sent), "done")) << "the same folder by its new name";
    MessagePtr handedOut = get("moved/", "action=download&zipid=" + sent);
    ASSERT_TRUE(handedOut);
    EXPECT_EQ(shared("s/moved/Nerova_Zip_" + sent + ".zip"), response(handedOut, "SEND_FILE"));
    EXPECT_EQ("attachment; filename=\"moved.zip\"", response(handedOut, "Content-Disposition"));
    // The folder moves again between the hand-off and its end, so the path given in SEND_FILE no
    // longer exists. The zip must be found through the folder and not by that path.
    move("moved", "again");
    send(request("SEND_FILE_COMPLETE", (*handedOut)["SyncProxyService"].get("Token").getString(), OWNER));
    EXPECT_TRUE(zips(shared("s/again")).empty());

    // Abandoned after a rename, reaped where the folder lies now.
    const std::string left = field(zip("again/", "action=zip"), "id");
    ASSERT_EQ("", field(untilDone("again/", left, messages), "error"));
    move("again", "last");
    ASSERT_EQ(1u, zips(shared("s/last")).size());
    // The job is finished but was never fetched. Once the clock has moved on, the next TIMER
    // message must drop it and delete its zip under the folder's present name.
    clock.advance(61);
    EXPECT_TRUE(ask("TIMER", OWNER).empty());
    EXPECT_FALSE(m_plugin.hasZipJob(left));
    EXPECT_TRUE(zips(shared("s/last")).empty());
}

TEST_F(FenwykFolderZipTest, ANewJobIsRunningOrDoneWhenItCanFirstBeFound) {
    std::string seen;
    // The hook runs after the job can be found by its key and before its start is answered, which
    // is the earliest moment another request could poll it.
    m_plugin.onJobPublished = [&](const std::string& key) {
        // Another request polls the key before the start is answered.
        const std::string token = newToken();
        MessagePtr poll = request("share/s/", token, ANONYMOUS);
        // The poll is called directly, as the start request is itself still being handled at this
        // point.
        m_plugin.pollZip(poll, key, shared("s"));
        seen = token;
    };
    const std::string key = field(zip("", "action=zip"), "id");
    m_plugin.onJobPublished = nullptr;
    settle();
    std::vector<MessagePtr> polled = m_replies.withToken(seen);
    ASSERT_EQ(1u, polled.size());
    const std::string early = body(polled[0]);
    // Both outcomes are right, as the job runs meanwhile: it is either still running or already
    // done without an error. What must not be seen is a job that looks as if it had failed.
    EXPECT_TRUE(field(early, "done") == "0" || field(early, "error").empty()) << early;
    std::string messages;
    const std::string done = untilDone("", key, messages);
    EXPECT_EQ("", field(done, "error")) << done;
    EXPECT_EQ(1u, zips(shared("s")).size());
}

TEST_F(FenwykFolderZipTest, AFolderSwappedForALinkBeforeItsJobOpensItIsNotZipped) {
    TestSupport::TempDir outside;
    std::ofstream(outside.file("secret.txt")) << "secret";
    file("beside/secret.txt", "secret");
    // The second target lies within the allowed root but outside the share, so a check against the
    // roots alone would let it through.
    const struct Case {
        const char* what;
        std::string target;
    } cases[] = {{"outside the allowed roots", outside.path()}, {"beside the share", shared("beside")}};
    for (const Case& c : cases) {
        // Between the page's look at the folder and the job's opening of it.
        m_plugin.makeZipJob = [&](const std::string& folder, const std::string& zipName) {
            // The plug-in calls this factory after its look at the folder, so the swap falls
            // exactly between the two. EXPECT is used because an ASSERT cannot return from a
            // function that gives back a value.
            EXPECT_EQ(0, ::rename(shared("s/sub").c_str(), shared("s/sub.away").c_str()));
            EXPECT_EQ(0, ::symlink(c.target.c_str(), shared("s/sub").c_str()));
            return new Nerova::Fenwyk::CompressFolderActivity(folder, zipName);
        };
        EXPECT_EQ("No such folder", field(zip("sub/", "action=zip"), "error")) << c.what;
        EXPECT_EQ(0u, m_plugin.zipJobCount()) << c.what;
        EXPECT_TRUE(zips(c.target).empty()) << c.what;
        // The factory refers to the case of this round, so it is taken out before the round ends.
        // The link is then removed and the real folder put back for the next case.
        m_plugin.makeZipJob = nullptr;
        ASSERT_EQ(0, ::unlink(shared("s/sub").c_str()));
        ASSERT_EQ(0, ::rename(shared("s/sub.away").c_str(), shared("s/sub").c_str()));
    }
}

TEST_F(FenwykFolderZipTest, TheZipHandedOutIsTheJobsOwnWhereverItsFolderNameLeadsByThen) {
    const std::string key = field(zip("sub/", "action=zip"), "id");
    std::string messages;
    ASSERT_EQ("", field(untilDone("sub/", key, messages), "error"));
    const std::string name = "Nerova_Zip_" + key + ".zip";
    // The zip's bytes are kept now, while its path still leads to it, to compare with what is
    // handed out later.
    const std::string made = TestSupport::readFile(shared("s/sub/" + name));
    ASSERT_EQ(0u, made.find("PK"));
    // Once the page has found the job by its folder, the folder's name comes to lead to another
    // folder, which holds a file of the zip's name.
    bool swapped = false;
    Nerova::Util::OpenedFile::setOpenHook([&](const std::string& path, bool opened) {
        // Acts once, on the report that comes before the zip's own path is opened, and leaves all
        // other opens alone. The flag is set before the swap, so nothing the swap opens can start
        // it again.
        if (opened || swapped || path != shared("s/sub/" + name)) return;
        swapped = true;
        ASSERT_EQ(0, std::rename(shared("s/sub").c_str(), shared("s/away").c_str()));
        file("s/sub/" + name, "not the job's zip");
    });
    // A failed ASSERT returns early, and the hook refers to locals of this test. Declared after
    // them, this object is destroyed first and takes the hook away while they still exist.
    struct Unhook {
        ~Unhook() { Nerova::Util::OpenedFile::setOpenHook(nullptr); }
    } unhook;
    MessagePtr handedOut = get("sub/", "action=download&zipid=" + key);
    Nerova::Util::OpenedFile::setOpenHook(nullptr);
    // Without this check the test would also pass if the hook had never run and no folder had been
    // swapped.
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(handedOut);
    ASSERT_TRUE(handedOut->m_openedFile) << body(handedOut);
    // One byte more than the zip's size is asked for, so a longer file with the same beginning
    // would not pass as equal.
    EXPECT_EQ(made, handedOut->m_openedFile->read(0, made.size() + 1));
}
