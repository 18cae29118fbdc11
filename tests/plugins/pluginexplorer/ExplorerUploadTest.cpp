// The upload pre-check: the answer the core reads before it takes an upload into a folder.
#include "ExplorerHarness.h"

using namespace ExplorerTest;

namespace {

class ExplorerUploadTest : public ExplorerHarness {
protected:
    // The query comes before the body here because the pre-check takes its form from the query.
    MessagePtr upload(const std::string& query, Caller caller = OWNER, const std::string& body = "") {
        return request("START_UPLOAD", body, caller, query);
    }
    // The one reply; empty when none came.
    MessagePtr answer(const MessagePtr& msg) {
        // Hands back the whole message where the harness's ask() gives only the body, since the
        // verdict sits in the "HTTPResponse" fields.
        const std::vector<MessagePtr> replies = send(msg);
        EXPECT_LE(replies.size(), 1u);
        return replies.empty() ? MessagePtr() : replies.front();
    }
};

const char* const SUCCEEDED = "Upload Succeeded";
const char* const NOT_PERMITTED = "Upload into this directory not permitted";
const char* const BAD_PARAMS = "Upload Failed: Bad Params";

} // namespace

// A usable path is echoed in DIRNAME even when refused, with exactly one separator at its end:
// "in" and "in/" both give "in/". Bad parameters give no folder at all.
TEST_F(ExplorerUploadTest, TheFolderTestsDecideAllowAndDirname) {
    folder("in");
    file("file.txt");
    // Lies beside the harness's tree, which is the only allowed root. The profile folder is the
    // opposite case: inside the root and refused all the same.
    TestSupport::TempDir outside;
    // The NUL case passes its length, 2, because a plain literal would stop at the NUL. Were the
    // path cut there, it would name the allowed folder "in" and succeed.
    struct Case {
        const char* label;
        std::string query;
        std::string text;
        int allow;
        std::string dirname;
    } cases[] = {
        {"an allowed folder", formText({{"path", path("in")}}), SUCCEEDED, 1, path("in") + "/"},
        {"with its separator", formText({{"path", path("in/")}}), SUCCEEDED, 1, path("in") + "/"},
        {"a file", formText({{"path", path("file.txt")}}), NOT_PERMITTED, 0, path("file.txt") + "/"},
        {"a missing folder", formText({{"path", path("missing")}}), NOT_PERMITTED, 0, path("missing") + "/"},
        {"outside the roots", formText({{"path", outside.path()}}), NOT_PERMITTED, 0, outside.path() + "/"},
        {"the profile folder", formText({{"path", m_profile}}), NOT_PERMITTED, 0, m_profile + "/"},
        {"no path", "", BAD_PARAMS, 0, ""},
        {"a relative path", formText({{"path", "in"}}), BAD_PARAMS, 0, ""},
        {"a NUL byte", formText({{"path", path("in") + std::string("\0x", 2)}}), BAD_PARAMS, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MessagePtr reply = answer(upload(c.query));
        ASSERT_TRUE(reply);
        EXPECT_EQ(c.text, bodyOf(reply));
        // The type is checked apart from the value, so a text that merely converts to the right
        // number does not pass.
        EXPECT_EQ(Nerova::Data::VariantField::INT, (*reply)["HTTPResponse"].get("ALLOW").type());
        EXPECT_EQ(c.allow, (*reply)["HTTPResponse"].get("ALLOW").getInt());
        EXPECT_EQ(c.dirname, response(reply, "DIRNAME"));
        EXPECT_EQ(200, (*reply)["HTTPResponse"].get("Status").getInt());
        EXPECT_EQ("text/html; charset=utf-8", response(reply, "Content-Type"));
        EXPECT_EQ("explorer", reply->m_fromService);
    }
    EXPECT_FALSE(exists(path("missing"))) << "the pre-check makes nothing";
    MessagePtr bodyOnly = answer(upload("", OWNER, formText({{"path", path("in")}})));
    ASSERT_TRUE(bodyOnly);
    EXPECT_EQ(BAD_PARAMS, bodyOf(bodyOnly)) << "the body is not read";
}

// A refusal by the gate comes before the pre-check, so it has the gate's XML form and carries
// neither ALLOW nor DIRNAME.
TEST_F(ExplorerUploadTest, GateRefusalsAreXmlWithoutInstructions) {
    MessagePtr reply = answer(upload(formText({{"path", path("")}}), Caller{60, 100}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(xml("Authentication Failed", false, "Bad Source"), bodyOf(reply));
    EXPECT_EQ("text/xml; charset=utf-8", response(reply, "Content-Type"));
    EXPECT_FALSE((*reply)["HTTPResponse"].hasField("ALLOW"));
    EXPECT_FALSE((*reply)["HTTPResponse"].hasField("DIRNAME"));
    // A null message stands for no reply: the malformed query ends the request as a malformed body
    // does for other operations.
    EXPECT_FALSE(answer(upload("path=%zz"))) << "a query that is no form is not answered";
}

TEST_F(ExplorerUploadTest, AStampedGuestGetsTheFolderTestsOrTheRefusalForm) {
    folder("in");
    // An owner would now be refused for want of a profile, so success below shows that a stamped
    // guest skips that test.
    Nerova::API::ProfileManager::setProfileLoggedIn(false);
    MessagePtr allowed = answer(stamped(upload(formText({{"path", path("in")}}), GUEST), Nerova::Data::VariantField(1)));
    ASSERT_TRUE(allowed);
    EXPECT_EQ(SUCCEEDED, bodyOf(allowed)) << "no owner or profile checks";
    EXPECT_EQ(1, (*allowed)["HTTPResponse"].get("ALLOW").getInt());

    // Refused by the share plug-in: no test is made, and the core hears no at once.
    MessagePtr refused = answer(stamped(upload(formText({{"path", path("in")}}), GUEST), Nerova::Data::VariantField(0)));
    ASSERT_TRUE(refused);
    // The folder is the one just accepted, so the refusal can come only from the stamp. It uses
    // the pre-check's own HTML form with ALLOW 0, not the XML that other operations send.
    EXPECT_EQ(NOT_PERMITTED, bodyOf(refused));
    EXPECT_EQ(0, (*refused)["HTTPResponse"].get("ALLOW").getInt());
    EXPECT_EQ(Nerova::Data::VariantField::INT, (*refused)["HTTPResponse"].get("ALLOW").type());
    EXPECT_EQ("", response(refused, "DIRNAME"));
    EXPECT_EQ("text/html; charset=utf-8", response(refused, "Content-Type"));
    Nerova::API::ProfileManager::setProfileLoggedIn(true);
}
