/*
 * Sends file requests of guests, strangers and the owner through the plug-in and checks where each
 * ends up and with which verdict. Two collectors stand for the receivers: the core, which gets a
 * request only when it is allowed, and the explorer, which gets it either way with a stamp of 1 or
 * 0. The tests share forward(), which sends one message, finds it again by its token and returns
 * its stamp. Tables of cases then vary the caller, the paths, the form encoding and the links on
 * disk, against shares that the fixture sets up anew.
 */
#include "plugins/pluginfenwyk/pages/GuestHarness.h"

#include <unistd.h>

#include <functional>
#include <vector>

namespace {

using namespace FenwykTest;

// Lies outside the stamps 0 and 1, so one number can tell a dropped request from a forwarded
// refusal.
const int NOT_SENT = -1;

// Gail may read R and write in W and W2. P is open to strangers, but she is not admitted to it,
// and O lies outside the allowed root. Each of the shared folders holds an f.txt.
class FenwykForwardingTest : public GuestSideTest {
protected:
    void SetUp() override {
        GuestSideTest::SetUp();
        m_gail = guest("gail");
        admit(share("R", folder("R")), m_gail, false);
        admit(share("W", folder("W")), m_gail, true);
        admit(share("W2", folder("W2")), m_gail, true);
        share("P", folder("P"), 1);
        for (const char* name : {"R", "W", "W2", "P"}) file(std::string(name) + "/f.txt");
        m_outsideFolder = outside("O");
    }

    // What became of one request: the stamp it went on with (NOT_SENT when it went nowhere),
    // after checking that it is the very message, addressed as its group wants.
    int forward(const MessagePtr& msg, const std::string& expectedOperation = "") {
        // These copies are taken before sending because the very same message object goes on.
        // Compared with msg afterwards, a changed query or body would only be compared with
        // itself.
        const std::string query = (*msg)["HTTPRequest"].get("HTTPRequest").getString();
        const std::string bodyText = body(msg);
        // The caller names the operation only where the plug-in renames it, as with
        // START_GUEST_UPLOAD, which goes on as START_UPLOAD.
        const std::string operation = expectedOperation.empty() ? msg->m_operation : expectedOperation;
        send(msg);
        std::vector<MessagePtr> core = m_userManager.withToken(token(msg));
        std::vector<MessagePtr> explorer = m_explorer.withToken(token(msg));
        EXPECT_TRUE(m_replies.withToken(token(msg)).empty()) << operation << ": the plug-in never answers";
        // A request may reach one of the two receivers but never both; reaching neither is a
        // proper outcome and gives NOT_SENT.
        EXPECT_LE(core.size() + explorer.size(), 1u) << operation;
        if (core.empty() && explorer.empty()) return NOT_SENT;
        const MessagePtr& got = core.empty() ? explorer[0] : core[0];
        EXPECT_EQ(msg.get(), got.get()) << operation << ": the same message goes on";
        EXPECT_EQ(core.empty() ? "explorer" : "UserManager", got->m_toService);
        EXPECT_EQ(operation, got->m_operation);
        EXPECT_EQ(query, (*got)["HTTPRequest"].get("HTTPRequest").getString()) << operation;
        EXPECT_EQ(bodyText, body(got)) << operation;
        // Beside the verdict, what the core opens names the share it must be opened beneath, and
        // what the explorer may do names the share each of its paths must be opened beneath.
        const bool coreOpens = !core.empty() && (operation == "getfolder.jpg" || operation == "getfsthumbimage" ||
                                                 operation == "getfsslideimage" || operation == "downloadfile");
        // The verdict is a field of the message, read here from the copy that arrived at the
        // receiver.
        const int stamp = (*got)["GUESTACCESS"].get("ALLOW").getInt();
        const bool twoPaths = operation == "copyfile" || operation == "renameormove";
        std::vector<std::string> beneath;
        // A refused explorer request carries the verdict alone, since nothing may be opened for
        // it. Among the core's operations only the four above name a share.
        if (coreOpens || (!explorer.empty() && stamp == 1)) beneath.push_back("BENEATH");
        if (!explorer.empty() && stamp == 1 && twoPaths) beneath.push_back("BENEATH_TO");
        // Counting the fields also catches one too many. An allowed copyfile has three: ALLOW,
        // BENEATH and BENEATH_TO. A refused one has just ALLOW, and so has an allowed startzip.
        EXPECT_EQ(1u + beneath.size(), (*got)["GUESTACCESS"].fields().size()) << operation;
        for (const std::string& field : beneath) {
            // The place must begin with the allowed root; which share it is gets checked by the
            // test of the stamps.
            EXPECT_EQ(0u, (*got)["GUESTACCESS"].get(field).getString().find(allowed(""))) << operation << " " << field;
        }
        return stamp;
    }

    // O is the one target outside the allowed root, so its path is kept from the setup and not
    // built from its name.
    std::string folderOf(const std::string& target) const { return target == "O" ? m_outsideFolder : allowed(target); }

    int m_gail = 0;
    std::string m_outsideFolder;
};

// One row for each operation. The explorer flag tells which of a case's two expectations applies,
// and the function builds the parameters for a target folder as that operation names them.
struct Operation {
    const char* name;
    bool explorer;
    // The request for a target folder T: the query and the body.
    std::function<std::pair<std::string, std::string>(const std::string&)> request;
};

// Both helpers return the query first and the body second and leave the other one empty, so the
// table shows at a glance where an operation reads its form.
std::pair<std::string, std::string> query(std::initializer_list<Field> fields) { return {formText(fields), ""}; }
std::pair<std::string, std::string> bodyForm(std::initializer_list<Field> fields) { return {"", formText(fields)}; }

// START_GUEST_UPLOAD is the exception in the explorer's group: its path comes in the query, while
// the other explorer operations have theirs in the body.
const Operation OPERATIONS[] = {
    {"getmetadatainfo", false, [](const std::string& t) { return query({{"name", t + "/f.txt"}}); }},
    {"getvideocaps", false, [](const std::string& t) { return query({{"name", t + "/f.txt"}}); }},
    {"startzip", false, [](const std::string& t) { return query({{"path", t}}); }},
    {"getfolder.jpg", false, [](const std::string& t) { return query({{"path", t}}); }},
    {"getfsthumbimage", false, [](const std::string& t) { return query({{"name", t + "/f.txt"}}); }},
    {"getfsslideimage", false, [](const std::string& t) { return query({{"name", t + "/f.txt"}}); }},
    {"downloadfile", false, [](const std::string& t) { return query({{"filepath", t + "/f.txt"}}); }},
    {"renameormove", true, [](const std::string& t) { return bodyForm({{"fromname", t + "/f.txt"}, {"toname", t + "/g.txt"}}); }},
    {"copyfile", true, [](const std::string& t) { return bodyForm({{"path", t}, {"name", "f.txt"}, {"copyto", t}}); }},
    {"deletefile", true, [](const std::string& t) { return bodyForm({{"path", t}, {"name", "f.txt"}}); }},
    {"renamefile", true, [](const std::string& t) { return bodyForm({{"path", t}, {"name", "f.txt"}, {"newname", "g.txt"}}); }},
    {"createfolder", true, [](const std::string& t) { return bodyForm({{"path", t}, {"name", "new"}}); }},
    {"START_GUEST_UPLOAD", true, [](const std::string& t) { return query({{"path", t}}); }},
};

TEST_F(FenwykForwardingTest, EveryNameGoesWhereItsGroupSendsItWithTheVerdict) {
    // Each case holds two results, as the groups treat a refusal differently: on R, gail's core
    // requests pass with 1 and her explorer requests go on with 0. On O the core requests are
    // dropped and the explorer's still go on with 0.
    struct Case {
        const char* target;
        Caller caller;
        const char* user;
        int core;
        int explorer;
    } cases[] = {
        {"R", GUEST, "gail", 1, 0},          {"W", GUEST, "gail", 1, 1},          {"W2", GUEST, "gail", 1, 1},
        {"P", GUEST, "gail", NOT_SENT, 0},   {"O", GUEST, "gail", NOT_SENT, 0},   {"R", ANONYMOUS, "", NOT_SENT, 0},
        {"W", ANONYMOUS, "", NOT_SENT, 0},   {"P", ANONYMOUS, "", 1, 0},          {"O", ANONYMOUS, "", NOT_SENT, 0},
        {"W", OWNER, "owner", NOT_SENT, 0},  {"W", Caller{60, 30}, "gail", NOT_SENT, 0},
    };
    // Each of the 13 operations meets each of the 11 cases. Gail is refused on P though a stranger
    // is let in, and her name helps nobody who comes with another role and source.
    for (const Operation& op : OPERATIONS) {
        for (const Case& c : cases) {
            const auto parts = op.request(folderOf(c.target));
            MessagePtr msg = visit(op.name, c.caller, c.user, parts.first, parts.second);
            const bool upload = std::string(op.name) == "START_GUEST_UPLOAD";
            EXPECT_EQ(op.explorer ? c.explorer : c.core, forward(msg, upload ? "START_UPLOAD" : ""))
                << op.name << " on " << c.target << " as " << c.user << "/" << c.caller.role << "/" << c.caller.source;
        }
    }
}

TEST_F(FenwykForwardingTest, StampsNeedEveryPathWritableInTheFormTheExplorerActsOn) {
    const std::string r = allowed("R"), w = allowed("W"), w2 = allowed("W2");
    // All of these go to the explorer, so a refusal reads 0 and not NOT_SENT. The rows with %00
    // and %zz are written out by hand, so that the escapes reach the plug-in just as they stand.
    // In "up out of W" the path climbs from W/sub to the allowed root, where the name R then
    // points at the read-only share.
    struct Case {
        const char* label;
        const char* operation;
        std::string query;
        std::string bodyText;
        int stamp;
    } cases[] = {
        {"copy R to W", "copyfile", "", formText({{"path", r}, {"name", "f.txt"}, {"copyto", w}}), 0},
        {"copy W to R", "copyfile", "", formText({{"path", w}, {"name", "f.txt"}, {"copyto", r}}), 0},
        {"copy W to W2", "copyfile", "", formText({{"path", w}, {"name", "f.txt"}, {"copyto", w2}}), 1},
        {"move W to W2", "renameormove", "", formText({{"fromname", w + "/f.txt"}, {"toname", w2 + "/f.txt"}}), 1},
        {"move R to W", "renameormove", "", formText({{"fromname", r + "/f.txt"}, {"toname", w + "/f.txt"}}), 0},
        {"move W out", "renameormove", "", formText({{"fromname", w + "/f.txt"}, {"toname", m_outsideFolder + "/f.txt"}}), 0},
        {"move without toname", "renameormove", "", formText({{"fromname", w + "/f.txt"}}), 0},
        {"up out of W", "deletefile", "", formText({{"path", w + "/sub/../.."}, {"name", "R"}}), 0},
        {"relative", "createfolder", "", formText({{"path", "W"}, {"name", "x"}}), 0},
        {"relative upload", "START_GUEST_UPLOAD", formText({{"path", "W"}}), "", 0},
        {"a NUL byte", "createfolder", "", "path=" + w + "%00&name=x", 0},
        {"a NUL byte, translated", "renamefile", "", "path=" + w + "%00&name=f.txt&newname=g", 0},
        {"twice", "deletefile", "", formText({{"path", w}, {"path", r}, {"name", "f.txt"}}), 0},
        {"twice in other case", "createfolder", "", formText({{"path", w}, {"PATH", r}, {"name", "x"}}), 0},
        {"no body", "createfolder", "", "", 0},
        {"a bad escape", "createfolder", "", "path=" + w + "&name=%zz", 0},
        {"once, allowed", "createfolder", "", formText({{"path", w}, {"name", "x"}}), 1},
    };
    for (const Case& c : cases) {
        MessagePtr msg = visit(c.operation, GUEST, "gail", c.query, c.bodyText);
        const bool upload = std::string(c.operation) == "START_GUEST_UPLOAD";
        EXPECT_EQ(c.stamp, forward(msg, upload ? "START_UPLOAD" : "")) << c.label;
    }

    // Each path is opened beneath the share that admitted it.
    const struct {
        const char* operation;
        std::string bodyText;
        std::string from, to;
    } places[] = {
        {"copyfile", formText({{"path", w}, {"name", "f.txt"}, {"copyto", w2}}), w, w2},
        {"renameormove", formText({{"fromname", w2 + "/f.txt"}, {"toname", w + "/f.txt"}}), w2, w},
        {"deletefile", formText({{"path", w2}, {"name", "f.txt"}}), w2, ""},
    };
    for (const auto& place : places) {
        MessagePtr msg = visit(place.operation, GUEST, "gail", "", place.bodyText);
        // The places can be read from msg after sending because forward() has checked that the
        // same object went on.
        ASSERT_EQ(1, forward(msg)) << place.operation;
        EXPECT_EQ(place.from, (*msg)["GUESTACCESS"].get("BENEATH").getString()) << place.operation;
        EXPECT_EQ(place.to, (*msg)["GUESTACCESS"].get("BENEATH_TO").getString()) << place.operation;
    }

    // A stamp already there is the plug-in's to replace, never to keep.
    MessagePtr stamped = visit("deletefile", GUEST, "gail", "", formText({{"path", r}, {"name", "f.txt"}}));
    (*stamped)["GUESTACCESS"]["ALLOW"] = Nerova::Data::VariantField(1);
    // Gail may only read R, so the 1 that came with the request must turn into 0; kept, it would
    // let her delete there.
    EXPECT_EQ(0, forward(stamped));
    // The core's group has no forwarded refusal, so here the stamp brought along must not get the
    // request through at all.
    MessagePtr stampedCore = visit("downloadfile", GUEST, "gail", formText({{"filepath", m_outsideFolder}}));
    (*stampedCore)["GUESTACCESS"]["ALLOW"] = Nerova::Data::VariantField(1);
    EXPECT_EQ(NOT_SENT, forward(stampedCore));
}

TEST_F(FenwykForwardingTest, AGuestChangesOnlyEntriesStrictlyBelowTheRootOfAWritableShare) {
    // hal's first share is the read-only Sub inside W, then the writable Nest inside W2; W, W2,
    // the file share and a share whose folder is gone are writable.
    const std::string w = allowed("W"), w2 = allowed("W2"), sub = folder("W/sub"), nest = folder("W2/nest");
    // Gone is only a path: nothing is created there, yet the share exists, and its missing root
    // must be protected like the others.
    const std::string doc = file("doc.txt"), gone = allowed("Gone");
    const int hal = guest("hal");
    admit(share("Sub", sub), hal, false);
    admit(share("Nest", nest), hal, true);
    // W and W2 were shared in the setup, so hal is admitted to them by their ids and no second
    // share of the same folder is made.
    for (const char* name : {"W", "W2"}) admit(db().getShareByName(name)->shareId, hal, true);
    admit(share("Doc", doc), hal, true);
    admit(share("Gone", gone), hal, true);
    // The innermost share decides. W/sub lies below the writable W, but it is the root of Sub and
    // so may not be moved, deleted or overwritten. W2/nest may not be moved either, though both
    // shares are writable, while a file may be moved into it.
    struct Case {
        const char* label;
        const char* operation;
        std::vector<Field> fields;
        int stamp;
    } cases[] = {
        {"move a share's root into another share", "renameormove", {{"fromname", w}, {"toname", w2 + "/stolen"}}, 0},
        {"move a file share out", "renameormove", {{"fromname", doc}, {"toname", w + "/doc.txt"}}, 0},
        {"move onto a share's missing root", "renameormove", {{"fromname", w2 + "/f.txt"}, {"toname", gone}}, 0},
        {"move a read-only share's root", "renameormove", {{"fromname", sub}, {"toname", w + "/x"}}, 0},
        {"move a writable inner share's root", "renameormove", {{"fromname", nest}, {"toname", w2 + "/moved"}}, 0},
        {"move into a writable inner share", "renameormove", {{"fromname", w + "/f.txt"}, {"toname", nest + "/f.txt"}}, 1},
        {"move inside a share", "renameormove", {{"fromname", w + "/f.txt"}, {"toname", w + "/g.txt"}}, 1},
        {"delete a read-only share's root", "deletefile", {{"path", w}, {"name", "sub"}}, 0},
        {"rename a read-only share's root", "renamefile", {{"path", w}, {"name", "sub"}, {"newname", "renamed"}}, 0},
        {"rename onto a read-only share's root", "renamefile", {{"path", w}, {"name", "f.txt"}, {"newname", "sub"}}, 0},
        {"copy a read-only share's root", "copyfile", {{"path", w}, {"name", "sub"}, {"copyto", w2}}, 0},
        {"delete a writable inner share's root", "deletefile", {{"path", w2}, {"name", "nest"}}, 0},
        {"delete the parent", "deletefile", {{"path", w}, {"name", ".."}}, 0},
        {"a name twice", "deletefile", {{"path", w}, {"name", "f.txt"}, {"name", "sub"}}, 0},
        {"no new name", "renamefile", {{"path", w}, {"name", "f.txt"}}, 0},
        {"delete in a share", "deletefile", {{"path", w}, {"name", "f.txt"}}, 1},
        {"rename in a share", "renamefile", {{"path", w}, {"name", "f.txt"}, {"newname", "g.txt"}}, 1},
        {"copy between shares", "copyfile", {{"path", w}, {"name", "f.txt"}, {"copyto", w2}}, 1},
        {"create in a share's root", "createfolder", {{"path", w}, {"name", "new"}}, 1},
    };
    for (const Case& c : cases) {
        std::string bodyText;
        // The fields are written one at a time and joined with "&", which keeps their order and
        // their repeats: "a name twice" arrives as path, name=f.txt and name=sub.
        for (const Field& field : c.fields) bodyText += (bodyText.empty() ? "" : "&") + formText({field});
        EXPECT_EQ(c.stamp, forward(visit(c.operation, GUEST, "hal", "", bodyText))) << c.label;
    }
}

TEST_F(FenwykForwardingTest, ALinkCountsWhereItLeads) {
    // Inside the allowed root, beside every share: reachable only through links.
    const std::string docs = folder("Docs");
    file("Docs/secret.txt");
    const std::string w = allowed("W");
    folder("W/a");
    folder("W/deep");
    file("W/deep/f.txt");
    // Link targets count from the link's own folder: W/rel leads to Docs beside W, and W/a/up
    // leads back to W itself, the share's root. W/in stays inside the share, and P/docs leads out
    // of the public one.
    ASSERT_EQ(0, ::symlink("../Docs", (w + "/rel").c_str()));
    ASSERT_EQ(0, ::symlink("..", (w + "/a/up").c_str()));
    ASSERT_EQ(0, ::symlink((w + "/deep").c_str(), (w + "/in").c_str()));
    ASSERT_EQ(0, ::symlink(docs.c_str(), allowed("P/docs").c_str()));
    // Deleting rel itself is refused as well, because the link counts as the folder it leads to.
    // Downloads go to the core, so their refusals are NOT_SENT, while the explorer's read 0.
    struct Case {
        const char* label;
        Caller caller;
        const char* operation;
        std::string query;
        std::string bodyText;
        int stamp;
    } cases[] = {
        {"delete through a link", GUEST, "deletefile", "", formText({{"path", w + "/rel"}, {"name", "secret.txt"}}), 0},
        {"create through a link", GUEST, "createfolder", "", formText({{"path", w + "/rel"}, {"name", "x"}}), 0},
        {"move out through a link", GUEST, "renameormove", "", formText({{"fromname", w + "/rel/secret.txt"}, {"toname", w + "/s.txt"}}), 0},
        {"upload through a link", GUEST, "START_GUEST_UPLOAD", formText({{"path", w + "/rel"}}), "", 0},
        {"a link that leads out", GUEST, "deletefile", "", formText({{"path", w}, {"name", "rel"}}), 0},
        {"a link to the share's root", GUEST, "renameormove", "", formText({{"fromname", w + "/a/up"}, {"toname", w + "/up"}}), 0},
        {"download through a link", GUEST, "downloadfile", formText({{"filepath", w + "/rel/secret.txt"}}), "", NOT_SENT},
        {"download through a public link", ANONYMOUS, "downloadfile", formText({{"filepath", allowed("P/docs/secret.txt")}}), "", NOT_SENT},
        {"a link inside the share", GUEST, "deletefile", "", formText({{"path", w + "/in"}, {"name", "f.txt"}}), 1},
        {"download through a link inside", GUEST, "downloadfile", formText({{"filepath", w + "/in/f.txt"}}), "", 1},
    };
    for (const Case& c : cases) {
        const bool upload = std::string(c.operation) == "START_GUEST_UPLOAD";
        // The user name follows from the caller: a role of 0 is a stranger without a name, and the
        // others here are gail.
        EXPECT_EQ(c.stamp, forward(visit(c.operation, c.caller, c.caller.role ? "gail" : "", c.query, c.bodyText),
                                   upload ? "START_UPLOAD" : ""))
            << c.label;
    }
    // Three downloads were asked for and two of them were refused, so one row shows that refused
    // ones leave no trace.
    EXPECT_EQ(1u, history().size()) << "only the download inside the share is recorded";
}

TEST_F(FenwykForwardingTest, CoreRequestsGoOnOnlyWhenEveryTestPasses) {
    folder("Z/A");
    // Gail may read Z/A but nothing else in Z, so a path gets through only if it is decoded to
    // exactly that name.
    admit(share("A", allowed("Z/A")), m_gail, false);
    const std::string w = allowed("W");
    // "%2541" becomes "%41" when decoded once and "A" when decoded twice. Startzip reads it twice
    // and reaches the share, while getfolder.jpg reads it once and finds none. "100%25" becomes
    // "100%", which cannot be decoded again, so startzip refuses it. A parameter given twice is
    // refused even when both values are the same allowed file.
    struct Case {
        const char* label;
        const char* operation;
        std::string query;
        int stamp;
    } cases[] = {
        {"decoded twice", "startzip", "path=" + allowed("Z/") + "%2541", 1},
        {"read once only", "getfolder.jpg", "path=" + allowed("Z/") + "%2541", NOT_SENT},
        {"no second decoding", "startzip", "path=" + w + "/100%25", NOT_SENT},
        {"no name", "getvideocaps", "", NOT_SENT},
        {"twice", "downloadfile", formText({{"filepath", w + "/f.txt"}, {"filepath", m_outsideFolder}}), NOT_SENT},
        {"twice in other case", "downloadfile", formText({{"filepath", w + "/f.txt"}, {"FilePath", w + "/f.txt"}}), NOT_SENT},
        {"a bad escape", "getmetadatainfo", "name=" + w + "/f.txt&x=%zz", NOT_SENT},
        {"once", "downloadfile", formText({{"filepath", w + "/f.txt"}}), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.stamp, forward(visit(c.operation, GUEST, "gail", c.query))) << c.label;
}

TEST_F(FenwykForwardingTest, AGuestsDownloadIsRecordedOncePerRequestAtTheCheck) {
    const std::string file = allowed("W/f.txt");
    // The same file twice must give two rows, as the record is made for each request and not for
    // each file.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(1, forward(visit("downloadfile", GUEST, "gail", formText({{"filepath", file}}))));
    EXPECT_EQ(1, forward(visit("downloadfile", GUEST, "gail", formText({{"filepath", allowed("W")}})))) << "a folder";
    // The request goes on with 1 although the file does not exist, since its place is within the
    // share, but there is nothing to record. The stranger's download after it goes on unrecorded
    // too.
    EXPECT_EQ(1, forward(visit("downloadfile", GUEST, "gail", formText({{"filepath", allowed("W/none.txt")}}))));
    EXPECT_EQ(1, forward(visit("downloadfile", ANONYMOUS, "", formText({{"filepath", allowed("P/f.txt")}}))));
    EXPECT_EQ(NOT_SENT, forward(visit("downloadfile", GUEST, "gail", formText({{"filepath", allowed("P/f.txt")}}))));
    EXPECT_EQ(1, forward(visit("getmetadatainfo", GUEST, "gail", formText({{"name", file}})))) << "only downloads count";
    const std::string w = std::to_string(db().getShareByName("W")->shareId);
    const std::vector<std::string> row = {w, file, "7", std::to_string(m_gail), "gail", "0"};
    // Only the first two requests may have left a row; the five after them add none. The extra
    // parentheses keep the macro from splitting its argument at the comma between the braces.
    EXPECT_EQ((std::vector<std::vector<std::string>>{row, row}), history());
}

} // namespace
