#include "plugins/pluginfenwyk/pages/GuestHarness.h"

#include <functional>

namespace {

using namespace FenwykTest;

const int NOT_SENT = -1;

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
        const std::string query = (*msg)["HTTPRequest"].get("HTTPRequest").getString();
        const std::string bodyText = body(msg);
        const std::string operation = expectedOperation.empty() ? msg->m_operation : expectedOperation;
        send(msg);
        std::vector<MessagePtr> core = m_userManager.withToken(token(msg));
        std::vector<MessagePtr> explorer = m_explorer.withToken(token(msg));
        EXPECT_TRUE(m_replies.withToken(token(msg)).empty()) << operation << ": the plug-in never answers";
        EXPECT_LE(core.size() + explorer.size(), 1u) << operation;
        if (core.empty() && explorer.empty()) return NOT_SENT;
        const MessagePtr& got = core.empty() ? explorer[0] : core[0];
        EXPECT_EQ(msg.get(), got.get()) << operation << ": the same message goes on";
        EXPECT_EQ(core.empty() ? "explorer" : "UserManager", got->m_toService);
        EXPECT_EQ(operation, got->m_operation);
        EXPECT_EQ(query, (*got)["HTTPRequest"].get("HTTPRequest").getString()) << operation;
        EXPECT_EQ(bodyText, body(got)) << operation;
        EXPECT_EQ(1u, (*got)["GUESTACCESS"].fields().size());
        return (*got)["GUESTACCESS"].get("ALLOW").getInt();
    }

    std::string folderOf(const std::string& target) const { return target == "O" ? m_outsideFolder : allowed(target); }

    int m_gail = 0;
    std::string m_outsideFolder;
};

struct Operation {
    const char* name;
    bool explorer;
    // The request for a target folder T: the query and the body.
    std::function<std::pair<std::string, std::string>(const std::string&)> request;
};

std::pair<std::string, std::string> query(std::initializer_list<Field> fields) { return {formText(fields), ""}; }
std::pair<std::string, std::string> bodyForm(std::initializer_list<Field> fields) { return {"", formText(fields)}; }

const Operation OPERATIONS[] = {
    {"getmetadatainfo", false, [](const std::string& t) { return query({{"name", t + "/f.txt"}}); }},
    {"getvideocaps", false, [](const std::string& t) { return query({{"name", t + "/f.txt"}}); }},
    {"startzip", false, [](const std::string& t) { return query({{"path", t}}); }},
    {"getfolder.jpg", false, [](const std::string& t) { return query({{"path", t}}); }},
    {"getfsthumbimage", false, [](const std::string& t) { return query({{"name", t + "/f.txt"}}); }},
    {"getfsslideimage", false, [](const std::string& t) { return query({{"name", t + "/f.txt"}}); }},
    {"downloadfile", false, [](const std::string& t) { return query({{"filepath", t + "/f.txt"}}); }},
    {"renameormove", true, [](const std::string& t) { return bodyForm({{"fromname", t + "/f.txt"}, {"toname", t + "/g.txt"}}); }},
    {"copyfile", true, [](const std::string& t) { return bodyForm({{"path", t + "/f.txt"}, {"copyto", t}}); }},
    {"deletefile", true, [](const std::string& t) { return bodyForm({{"path", t}, {"name", "f.txt"}}); }},
    {"renamefile", true, [](const std::string& t) { return bodyForm({{"path", t}, {"name", "f.txt"}, {"newname", "g.txt"}}); }},
    {"createfolder", true, [](const std::string& t) { return bodyForm({{"path", t}, {"name", "new"}}); }},
    {"START_GUEST_UPLOAD", true, [](const std::string& t) { return query({{"path", t}}); }},
};

TEST_F(FenwykForwardingTest, EveryNameGoesWhereItsGroupSendsItWithTheVerdict) {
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
    struct Case {
        const char* label;
        const char* operation;
        std::string query;
        std::string bodyText;
        int stamp;
    } cases[] = {
        {"copy R to W", "copyfile", "", formText({{"path", r + "/f.txt"}, {"copyto", w}}), 0},
        {"copy W to R", "copyfile", "", formText({{"path", w + "/f.txt"}, {"copyto", r}}), 0},
        {"copy W to W2", "copyfile", "", formText({{"path", w + "/f.txt"}, {"copyto", w2}}), 1},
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

    // A stamp already there is the plug-in's to replace, never to keep.
    MessagePtr stamped = visit("deletefile", GUEST, "gail", "", formText({{"path", r}, {"name", "f.txt"}}));
    (*stamped)["GUESTACCESS"]["ALLOW"] = Nerova::Data::VariantField(1);
    EXPECT_EQ(0, forward(stamped));
    MessagePtr stampedCore = visit("downloadfile", GUEST, "gail", formText({{"filepath", m_outsideFolder}}));
    (*stampedCore)["GUESTACCESS"]["ALLOW"] = Nerova::Data::VariantField(1);
    EXPECT_EQ(NOT_SENT, forward(stampedCore));
}

TEST_F(FenwykForwardingTest, CoreRequestsGoOnOnlyWhenEveryTestPasses) {
    folder("Z/A");
    admit(share("A", allowed("Z/A")), m_gail, false);
    const std::string w = allowed("W");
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
    for (int i = 0; i < 2; ++i) EXPECT_EQ(1, forward(visit("downloadfile", GUEST, "gail", formText({{"filepath", file}}))));
    EXPECT_EQ(1, forward(visit("downloadfile", GUEST, "gail", formText({{"filepath", allowed("W")}})))) << "a folder";
    EXPECT_EQ(1, forward(visit("downloadfile", GUEST, "gail", formText({{"filepath", allowed("W/none.txt")}}))));
    EXPECT_EQ(1, forward(visit("downloadfile", ANONYMOUS, "", formText({{"filepath", allowed("P/f.txt")}}))));
    EXPECT_EQ(NOT_SENT, forward(visit("downloadfile", GUEST, "gail", formText({{"filepath", allowed("P/f.txt")}}))));
    EXPECT_EQ(1, forward(visit("getmetadatainfo", GUEST, "gail", formText({{"name", file}})))) << "only downloads count";
    const std::string w = std::to_string(db().getShareByName("W")->shareId);
    const std::vector<std::string> row = {w, file, "7", std::to_string(m_gail), "gail", "0"};
    EXPECT_EQ((std::vector<std::vector<std::string>>{row, row}), history());
}

} // namespace
