/*
 * Exercises both ends of a guest upload: START_UPLOAD, which allows or refuses it and names the
 * receiving folder, and FINISH_UPLOAD, which records the stored file. The fixture gives gail
 * upload rights on the share W, which has no size limit, and tests add shares with limits, expiry
 * or public access as they need them. A request is built by visit() and handled when answers()
 * runs it; verdict() reduces the reply to the page and fields that the tests compare. The size
 * tests also call the folder measuring functions directly, to tie the room offered to the bytes
 * counted.
 */
#include "plugins/pluginfenwyk/pages/GuestHarness.h"

#include "support/LogCapture.h"

#include <Poco/File.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>

namespace {

using namespace FenwykTest;
using TestSupport::LogCapture;

class FenwykUploadsTest : public GuestSideTest {
protected:
    void SetUp() override {
        GuestSideTest::SetUp();
        m_gail = guest("gail");
        m_location = folder("W");
        // A limit of 0 means no limit, so uploads to W are not measured.
        m_share = limitedShare("W", m_location, 0);
        // The last argument grants uploading; a guest admitted without it can only read, as rita
        // shows below.
        admit(m_share, m_gail, true);
    }

    // A private share with a size limit in KiB; its id.
    int limitedShare(const std::string& name, const std::string& location, long long limitKiB, int allowPublicAccess = 0,
                     const std::string& validity = "") {
        Nerova::Fenwyk::Fenwyk record(name, location, "LIST", validity, limitKiB, 0, 1, allowPublicAccess);
        // An ASSERT cannot be used here because it returns without a value; the id read below is
        // the one addShare puts into the record.
        EXPECT_TRUE(db().addShare(record)) << name;
        return record.shareId;
    }

    MessagePtr startUpload(const std::string& query, Caller caller = GUEST, const std::string& user = "gail") {
        return visit("START_UPLOAD", caller, user, query);
    }
    static std::string query(const std::string& share, const std::string& dirName) {
        return formText({{"sharename", share}, {"dirname", dirName}});
    }

    // The one answer's page, "ALLOW" and "DIRNAME", or a marker when it is not one upload answer.
    struct Verdict {
        std::string page;
        std::string allow;
        std::string dirName;
        // Null when there was not exactly one answer, so a test that reads further fields should
        // check it first.
        MessagePtr reply;
    };
    Verdict verdict(const MessagePtr& msg) {
        std::vector<MessagePtr> got = answers(msg);
        if (got.size() != 1) return Verdict{"<" + std::to_string(got.size()) + " answers>", "", "", MessagePtr()};
        const MessagePtr& reply = got[0];
        return Verdict{body(reply), hasResponse(reply, "ALLOW") ? response(reply, "ALLOW") : "<none>",
                       hasResponse(reply, "DIRNAME") ? response(reply, "DIRNAME") : "<none>", reply};
    }
    // The address goes into the script's string as it stands, so callers pass it already
    // percent-encoded.
    static std::string acceptPage(const std::string& url) {
        return "<HEAD><SCRIPT language='JavaScript'>\n<!--\nwindow.location='" + url +
               "';\n//-->\n</SCRIPT>\n<!-- MESSAGE: FILE UPLOAD: OK --></HEAD>\n";
    }
    // Opening the stream truncates the file, so calling this again with another size resizes it.
    // The folder must exist already.
    static void bytes(const std::string& path, std::size_t size) { std::ofstream(path) << std::string(size, 'b'); }

    int m_gail = 0;
    int m_share = 0;
    std::string m_location;
};

} // namespace

TEST_F(FenwykUploadsTest, EachRefusalIsAnErrorPageWithoutAllowanceOrFolder) {
    admit(m_share, guest("rita"));
    const int pub = limitedShare("Pub", folder("Pub"), 0, 1);
    admit(pub, m_gail, true);
    limitedShare("Old", folder("Old"), 0, 0, fromNow(-1));
    // The limit is 1 KiB, or 1024 bytes, and the file put there below has 1025.
    const int full = limitedShare("Full", folder("Full"), 1);
    admit(full, m_gail, true);
    bytes(allowed("Full/f.bin"), 1025);
    file("W/plain.txt");
    // The local variable hides the method of the same name even in its own initialiser, hence the
    // "this->".
    const std::string outside = this->outside("away");
    ASSERT_EQ(0, ::symlink(outside.c_str(), allowed("W/away").c_str()));
    const std::string beside = folder("Beside");
    // The target is relative to the link's own folder W, so it leads to Beside, which is in the
    // allowed roots but not in the share.
    ASSERT_EQ(0, ::symlink("../Beside", allowed("W/beside").c_str()));
    // The location resolves to W itself, yet it is refused for the ".." in its text. The dirname
    // "W/a..b" shows that two dots inside a name are enough.
    const int dotted = limitedShare("Dotted", allowed("W/../W"), 0);
    admit(dotted, m_gail, true);

    // The order of the checks shows in the texts: an expired or public share is refused with its
    // own text even before a login, whereas a private share asks a stranger to log in first, as
    // the next test shows.
    struct Case {
        std::string label;
        MessagePtr msg;
        std::string text;
    } cases[] = {
        {"no share named", startUpload(formText({{"dirname", "W"}})), "Invalid Share Name"},
        {"no such share", startUpload(query("Nope", "Nope")), "Invalid Share Name"},
        {"expired, before any login", startUpload(query("Old", "Old"), ANONYMOUS, ""), "Folder Share Time Period Expired!"},
        {"public, whatever the guest may", startUpload(query("Pub", "Pub")), "No upload access for the user"},
        {"public, a guest it does not name", startUpload(query("Pub", "Pub"), GUEST, "rita"), "No upload access for the user"},
        {"public, before any login", startUpload(query("Pub", "Pub"), ANONYMOUS, ""), "No upload access for the user"},
        {"reading only", startUpload(query("W", "W"), GUEST, "rita"), "No upload access for the user"},
        {"over its limit", startUpload(query("Full", "Full")), "Unable to upload file(s). Size Limit Exceeded"},
        {"a folder with ..", startUpload(query("W", "W/a..b")), "Bad Params"},
        {"a location with ..", startUpload(query("Dotted", "Dotted")), "Bad Params"},
        {"a link out of the allowed roots", startUpload(query("W", "W/away/new")), "Bad Params"},
        {"a link out of the share", startUpload(query("W", "W/beside/new")), "Bad Params"},
        {"a file in the folder's place", startUpload(query("W", "W/plain.txt")), "Unable to upload file(s) : Error Making Path"},
        {"a file in a parent's place", startUpload(query("W", "W/plain.txt/sub")), "Unable to upload file(s) : Unknown error"},
    };
    for (Case& c : cases) {
        const Verdict got = verdict(c.msg);
        EXPECT_EQ(m_plugin.getErrorHTML(c.text), got.page) << c.label;
        // A refusal is a complete upload answer: status 200, ALLOW "0" and an empty DIRNAME,
        // without a size.
        EXPECT_EQ("0", got.allow) << c.label;
        EXPECT_EQ("", got.dirName) << c.label;
        if (got.reply) {
            EXPECT_EQ("200", response(got.reply, "Status")) << c.label;
            EXPECT_FALSE(hasResponse(got.reply, "MAXUPLOADSIZE")) << c.label;
        }
    }
    // Refusing is not enough; neither link may have led to a folder being made at its target.
    EXPECT_FALSE(Poco::File(outside + "/new").exists());
    EXPECT_FALSE(Poco::File(beside + "/new").exists());
}

TEST_F(FenwykUploadsTest, TheLockRefusesEveryShareAndStrangersAndBadSourcesGetNoUploadAnswer) {
    // Five failed attempts from the address the visits come from are enough to lock it.
    for (int i = 0; i < 5; ++i) m_plugin.m_loginAttempts.addAttempt("192.0.2.1");
    // An existing and an unknown share give the same page, so the lock reveals nothing about which
    // names exist. The log capture is made anew in each round, so each request must log exactly
    // one error.
    for (const std::string& share : {std::string("W"), std::string("Nope")}) {
        LogCapture log("Fenwyk");
        const Verdict got = verdict(startUpload(query(share, share)));
        EXPECT_EQ(m_plugin.getErrorHTML("Too many Bad Login Attempts"), got.page) << share;
        EXPECT_EQ("0", got.allow) << share;
        EXPECT_EQ(std::vector<std::string>{"Too many Bad Login Attempts, Fenwyk Locked!"}, log.texts(Poco::Message::PRIO_ERROR));
    }
    // The lock has to go first, or the two requests below would get its page instead of their own
    // answers.
    m_plugin.m_loginAttempts.clear("192.0.2.1");

    const Verdict stranger = verdict(startUpload(query("W", "W"), ANONYMOUS, ""));
    EXPECT_EQ("Nerova Fenwyk", response(stranger.reply, "AUTHENTICATION_REALM"));
    EXPECT_EQ("<none>", stranger.allow) << "the login demand is no upload answer";
    const Verdict badSource = verdict(startUpload(query("W", "W"), Caller{69, 30}));
    EXPECT_EQ(Nerova::Util::HTTP::getXMLResult("Authentication Failed", false, "Bad Source"), badSource.page);
    EXPECT_EQ("<none>", badSource.allow);
}

TEST_F(FenwykUploadsTest, AnAcceptedUploadNamesTheFolderMadeForItAndSendsTheBrowserBackToItsPage) {
    const Verdict top = verdict(startUpload(query("W", "W")));
    EXPECT_EQ("1", top.allow);
    EXPECT_EQ(m_location + "/", top.dirName);
    EXPECT_EQ(acceptPage("../../../app/fenwyk/share/W/"), top.page) << "the folder's own page";
    EXPECT_FALSE(hasResponse(top.reply, "MAXUPLOADSIZE")) << "a share without a limit sets no room";
    EXPECT_EQ("text/html; charset=utf-8", response(top.reply, "Content-Type"));

    // The first part of dirname is dropped and the rest is taken from the share's location, so
    // "Other/new/deeper" makes new/deeper inside W.
    const Verdict deep = verdict(startUpload(query("W", "Other/new/deeper")));
    EXPECT_EQ("1", deep.allow);
    EXPECT_EQ(m_location + "/new/deeper", deep.dirName) << "the first part is not the share's name and is not read";
    EXPECT_TRUE(Poco::File(m_location + "/new/deeper").isDirectory());
    EXPECT_EQ(acceptPage("../../../app/fenwyk/share/W/new/deeper/"), deep.page) << "the share's page, whatever the first part says";

    const Verdict noDir = verdict(startUpload(formText({{"sharename", "W"}})));
    EXPECT_EQ(m_location + "/", noDir.dirName);

    // Whatever the folder is called, its page's address stays inside the script's string.
    const std::string odd = "it's \\ </SCRIPT>\n\r\xe2\x80\xa8\xe2\x80\xa9 #?%";
    // The name holds a quote, a backslash, a closing script tag, line breaks and the separators
    // U+2028 and U+2029, which could end the string or the script early. The slash in the tag
    // still separates folders, so the name makes two levels and the address keeps that slash.
    const Verdict escaped = verdict(startUpload(query("W", "W/" + odd + "/")));
    EXPECT_EQ("1", escaped.allow);
    EXPECT_EQ(Nerova::Util::convertPathToNative(m_location + "/" + odd + "/"), escaped.dirName);
    EXPECT_EQ(acceptPage("../../../app/fenwyk/share/W/it%27s%20%5C%20%3C/SCRIPT%3E%0A%0D%E2%80%A8%E2%80%A9%20%23%3F%25/"),
              escaped.page);
}

TEST_F(FenwykUploadsTest, TheLimitCountsTheVisibleFilesOnceAndLeavesTheRoomThatIsLeft) {
    const std::string location = folder("L");
    // The limit is 2 KiB, or 2048 bytes, and the two visible files add up to exactly that: 1000 +
    // 1048.
    const int limited = limitedShare("L", location, 2);
    admit(limited, m_gail, true);
    bytes(location + "/a.bin", 1000);
    bytes(folder("L/sub") + "/b.bin", 1048);
    bytes(location + "/.hidden", 5000);
    bytes(folder("L/.secret") + "/c.bin", 5000);
    // This link leads from sub back to L, so a walk that followed it without remembering visited
    // folders would go round or count files twice.
    ASSERT_EQ(0, ::symlink("..", (location + "/sub/up").c_str()));
    ASSERT_EQ(0, ::symlink("missing", (location + "/dangling").c_str()));
    // Opening a pipe that has no writer blocks, so the walk must not try to read it.
    ASSERT_EQ(0, ::mkfifo((location + "/fifo").c_str(), 0600));

    // Hidden entries, the link back up, the dangling link and the pipe add nothing.
    EXPECT_EQ(2048, Nerova::Fenwyk::getSharedFolderSize(location));
    Verdict equal = verdict(startUpload(query("L", "L")));
    EXPECT_EQ("1", equal.allow) << "a total equal to the limit passes";
    EXPECT_EQ("0", response(equal.reply, "MAXUPLOADSIZE")) << "then only an empty file fits";

    // Now 1001 + 1048 = 2049 bytes, one more than the limit.
    bytes(location + "/a.bin", 1001);
    EXPECT_EQ(m_plugin.getErrorHTML("Unable to upload file(s). Size Limit Exceeded"), verdict(startUpload(query("L", "L"))).page)
        << "a byte over the limit";
    bytes(location + "/a.bin", 999);
    ASSERT_EQ(0, ::symlink("sub/b.bin", (location + "/twin").c_str()));
    // That is 999 + 1048 + 1048: a linked file counts again for each link, unlike a linked folder,
    // which is walked once.
    EXPECT_EQ(3095, Nerova::Fenwyk::getSharedFolderSize(location)) << "a link to a file counts as the file";
    ::unlink((location + "/twin").c_str());
    // Without the twin the files take 999 + 1048 = 2047 bytes, which leaves 2048 - 2047 = 1.
    EXPECT_EQ("1", response(verdict(startUpload(query("L", "L"))).reply, "MAXUPLOADSIZE"));

    // Other spellings of the same folder must give the same total, so the location is resolved
    // before links are compared with it.
    for (const std::string& form : {location + "/", location + "//", location + "/./sub/..", location + "/sub/../"})
        EXPECT_EQ(2047, Nerova::Fenwyk::getSharedFolderSize(form)) << form;
}

TEST_F(FenwykUploadsTest, TheLimitCountsOnlyWhatLiesInsideTheShareAndItsWalkEndsInTime) {
    const std::string location = folder("K");
    const int limited = limitedShare("K", location, 2);
    admit(limited, m_gail, true);
    bytes(location + "/a.bin", 1000);
    bytes(folder("K/sub") + "/b.bin", 1000);
    const std::string away = outside("big");
    Poco::File(away).createDirectories();
    // At 50000 bytes, even one outside file counted by mistake would push the total far over the
    // 2048 limit and turn the upload away.
    bytes(away + "/huge.bin", 50000);
    bytes(allowed("beside.bin"), 50000);
    // Out of the share: a folder and a file elsewhere, the share's own parent, a sibling.
    ASSERT_EQ(0, ::symlink(away.c_str(), (location + "/etc").c_str()));
    ASSERT_EQ(0, ::symlink((away + "/huge.bin").c_str(), (location + "/huge.bin").c_str()));
    ASSERT_EQ(0, ::symlink("..", (location + "/sub/up").c_str()));
    ASSERT_EQ(0, ::symlink("../../beside.bin", (location + "/sub/beside.bin").c_str()));
    // Inside it: a second way to a folder counted already.
    ASSERT_EQ(0, ::symlink("sub", (location + "/alias").c_str()));

    EXPECT_EQ(2000, Nerova::Fenwyk::getSharedFolderSize(location));
    const Verdict within = verdict(startUpload(query("K", "K")));
    EXPECT_EQ("1", within.allow) << within.page;
    // 2048 - 2000 = 48, so sub is counted once although alias leads to it too. The check for a
    // null reply makes a missing answer fail the comparison instead of crashing the test.
    EXPECT_EQ("48", within.reply ? response(within.reply, "MAXUPLOADSIZE") : "<none>");

    // A walk that has run out of time says so, and the upload is refused rather than let
    // past a limit nobody measured; so long before the front stops waiting for the answer.
    EXPECT_TRUE(Nerova::Fenwyk::measureSharedFolder(location, LLONG_MAX, std::chrono::steady_clock::now()).timedOut);
    EXPECT_FALSE(Nerova::Fenwyk::measureSharedFolder(location, LLONG_MAX, std::chrono::steady_clock::time_point::max()).timedOut);
    // The time for the walk is derived from the reply timeout and is shorter than it: 1 ms leaves
    // 0 ms, as the log line says. The same share was accepted just above, so only the time can
    // cause this refusal.
    Nerova::API::ProfileManager::setSetting("ReplyTimeoutMs", "1");
    LogCapture log("Fenwyk");
    EXPECT_EQ(m_plugin.getErrorHTML("Unable to upload file(s) : Unknown error"), verdict(startUpload(query("K", "K"))).page);
    EXPECT_EQ(std::vector<std::string>{"onStartUpload: the share K could not be measured against its size limit within 0 ms"},
              log.texts(Poco::Message::PRIO_ERROR));
}

TEST_F(FenwykUploadsTest, ALimitOfZeroWalksNothingAndAnUnlistableLimitedShareIsNotAnswered) {
    // The folder is never created here, which makes it visible whether something tried to list it.
    const int gone = limitedShare("Gone", allowed("gone"), 0);
    admit(gone, m_gail, true);
    EXPECT_EQ("1", verdict(startUpload(query("Gone", "Gone"))).allow) << "no walk, so nothing to fail";
    EXPECT_TRUE(Poco::File(allowed("gone")).isDirectory()) << "the receiving folder is made";

    const int lost = limitedShare("Lost", allowed("lost"), 5);
    admit(lost, m_gail, true);
    LogCapture processor("Processor");
    // With a limit the missing folder has to be measured, and that throws. The exception ends the
    // request without an answer and shows up as one error in the Processor log.
    EXPECT_TRUE(answers(startUpload(query("Lost", "Lost"))).empty());
    EXPECT_EQ(1u, processor.texts(Poco::Message::PRIO_ERROR).size());
    EXPECT_THROW(Nerova::Fenwyk::getSharedFolderSize(allowed("lost")), Poco::Exception);

    // A huge limit does not wrap round.
    const int huge = limitedShare("Huge", folder("Huge"), 1LL << 62);
    admit(huge, m_gail, true);
    EXPECT_EQ("1", verdict(startUpload(query("Huge", "Huge"))).allow);
}

TEST_F(FenwykUploadsTest, AStoredFileIsRecordedForItsGuestAndNothingIsAnswered) {
    MessagePtr finish = visit("FINISH_UPLOAD", GUEST, "gail", query("W", "W"));
    (*finish)["HTTPRequest"]["UPLOADFILEPATH"] = Nerova::Data::VariantField(m_location + "/big.iso");
    (*finish)["HTTPRequest"]["UPLOADFILESIZE"] = Nerova::Data::VariantField(5000000000LL);
    // The path and size were added after visit(), and answers() still picks them up. The size is
    // above the 32-bit range, so a narrower integer on the way to the history would show in the
    // row below.
    EXPECT_TRUE(answers(finish).empty());

    // The share's name from the core's field when the query has none.
    MessagePtr fallback = visit("FINISH_UPLOAD", GUEST, "gail", "");
    (*fallback)["HTTPRequest"]["SHARENAME"] = Nerova::Data::VariantField("W");
    (*fallback)["HTTPRequest"]["UPLOADFILEPATH"] = Nerova::Data::VariantField(m_location + "/small.txt");
    (*fallback)["HTTPRequest"]["UPLOADFILESIZE"] = Nerova::Data::VariantField(7);
    EXPECT_TRUE(answers(fallback).empty());

    const std::string id = std::to_string(m_share);
    const std::string gail = std::to_string(m_gail);
    // Each row holds the share's id, the file's path, its size, and the guest's id and name, in
    // the order the uploads finished.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{id, m_location + "/big.iso", "5000000000", gail, "gail", "1"},
                                                     {id, m_location + "/small.txt", "7", gail, "gail", "1"}}),
              history());

    // Nothing for a share that is not there, nor for a visitor without a login.
    EXPECT_TRUE(answers(visit("FINISH_UPLOAD", GUEST, "gail", query("Nope", "Nope"))).empty());
    std::vector<MessagePtr> stranger = answers(visit("FINISH_UPLOAD", ANONYMOUS, "", query("W", "W")));
    ASSERT_EQ(1u, stranger.size());
    EXPECT_EQ("Nerova Fenwyk", response(stranger[0], "AUTHENTICATION_REALM"));
    // Still the two rows from before: neither the unknown share nor the stranger's request added
    // one.
    EXPECT_EQ(2u, history().size());
}
