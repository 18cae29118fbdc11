// Uploads through the real server on 127.0.0.1, approved or refused by the probe plug-in as each
// request's query tells it.
#include "platform/morvath/ServerFixture.h"

#include "morvath/util/PathUtil.h"

#include "support/Multipart.h"
#include "support/RawHttp.h"
#include "support/TextFile.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Thread.h>
#include <Poco/URI.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

using TestSupport::FormPart;
using TestSupport::RawReply;
using TestSupport::Reply;
using TestSupport::Request;
using TestSupport::filePart;
using TestSupport::textPart;

namespace {

// 8 MiB, or 8388608 bytes. It is wide enough for the 3 MiB file below, and small enough that one
// byte more can be declared without being sent.
const long long MAX_UPLOAD = 8 << 20;

// Also escapes the characters that would split or end a query value, so a path stays one value:
// "a&b" becomes "a%26b".
std::string encoded(const std::string& text) {
    std::string out;
    Poco::URI::encode(text, "&=+#;?%", out);
    return out;
}

// Bytes that depend on their position, so lost or swapped blocks show. The product alone would
// repeat every 256 bytes; i / 4093 shifts the sequence by one now and then to break that. With
// seed 1 the first bytes are 1, 132 and 7, the last from 263 & 0xFF.
std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 4093) & 0xFF);
    return bytes;
}

class UploadTest : public TestSupport::ServerFixture {
protected:
    void extraSettings() override {
        // Only this folder is allowed, so the fixture's own folder and the profile serve as places
        // outside it.
        setting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_allowed.path());
        setting(Nerova::System::ServerSettings::MAX_UPLOAD_BYTES, std::to_string(MAX_UPLOAD));
    }

    // A fresh folder under the allowed root.
    std::string folder(const std::string& name) {
        const std::string path = m_allowed.file(name);
        Poco::File(path).createDirectories();
        return path;
    }
    static std::set<std::string> names(const std::string& path) {
        std::set<std::string> out;
        // A default-made iterator marks the end. Poco leaves out "." and ".." but not other dot
        // files, so an unfinished upload's hidden name would be listed.
        for (Poco::DirectoryIterator it(path), end; it != end; ++it) out.insert(it.name());
        return out;
    }
    static std::string approve(const std::string& dir) { return "allow=1&dirname=" + encoded(dir); }

    // The request is taken by value, so a caller can hand in one that already carries credentials,
    // and the body and target are filled in here.
    Reply upload(const std::string& query, const std::string& body, Request request = Request()) {
        request.post("/app/probe/upload?" + query, body, TestSupport::multipartType());
        return send(request);
    }
    // What the probe has heard; with files, once it has heard of that many stored files (the
    // server reports them beside the upload's answer) or after a while.
    std::map<std::string, std::string> uploads(int files = 0) {
        std::map<std::string, std::string> seen;
        // With files at 0 the first answer ends the loop, which makes it a plain snapshot.
        // Otherwise it asks up to 1000 times with 10 ms between, some ten seconds. The last answer
        // is returned even if the count was not reached, so callers must check "files" themselves.
        for (int i = 0; i < 1000 && std::stoi((seen = get("/app/probe/uploads").fields())["files"]) < files; ++i) Poco::Thread::sleep(10);
        return seen;
    }

    // A raw upload's head; the body, when given, follows it at once.
    std::string head(const std::string& query, long long length, const std::string& extra = "") const {
        // The length is whatever the caller claims, not measured from a body, so a test can
        // declare more than it sends. Lines in extra must bring their own line ends; the last one
        // here closes the head.
        return "POST /app/probe/upload?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
               "\r\nContent-Type: " + TestSupport::multipartType() + "\r\nContent-Length: " + std::to_string(length) + "\r\n" +
               extra + "\r\n";
    }

    TestSupport::TempDir m_allowed;
};

} // namespace

TEST_F(UploadTest, ApprovedFilesAreStoredByteForByteAndEachIsReportedUnderATokenOfItsOwn) {
    const std::string dir = folder("in");
    const std::string big = pattern(3 << 20, 1);
    // Four parts, of which two are files: the text field and the file field with neither name nor
    // content must leave no trace in the folder or the reports.
    const std::string body = TestSupport::multipartBody({textPart("note", "dropped"), filePart("a b.bin", big),
                                                         filePart("", ""), filePart("b.txt", "hello")});
    const Reply reply = upload(approve(dir) + "&extra=kept", body, Request().as("owner", "right horse"));
    EXPECT_EQ(200, reply.status) << reply.body;
    EXPECT_EQ("approval page", reply.body) << "the approval answers the upload, never a notice's answer";
    EXPECT_EQ((std::set<std::string>{"a b.bin", "b.txt"}), names(dir)) << "an empty file field is no file";
    EXPECT_TRUE(TestSupport::readFile(dir + "/a b.bin") == big);
    EXPECT_EQ("hello", TestSupport::readFile(dir + "/b.txt"));

    std::map<std::string, std::string> seen = uploads(2);
    EXPECT_EQ("1", seen["approvals"]);
    EXPECT_EQ("0", seen["bodies"]) << "the approval carries no body";
    ASSERT_EQ("2", seen["files"]);
    // The expected user is asked from the server with the same credentials, so the test does not
    // depend on how the name is written.
    const std::string who = whoami(Request().get("/app/probe/whoami").as("owner", "right horse"))["user"];
    // The reports come in no promised order: each is found by its file.
    std::map<std::string, std::string> reports;
    for (int i = 0; i < 2; ++i) {
        const std::string line = seen["file" + std::to_string(i)];
        // A report is one line with fields parted by "|", and the first is the stored path, which
        // serves as the key.
        reports[line.substr(0, line.find('|'))] = line;
    }
    const std::pair<std::string, std::size_t> files[] = {{dir + "/a b.bin", big.size()}, {dir + "/b.txt", 5}};
    std::vector<std::string> tokens;
    for (const auto& file : files) {
        const std::string line = reports[file.first];
        Poco::StringTokenizer fields(line, "|");
        // A file without a report yields an empty line from the map and fails here, before the
        // fields are indexed. It also ensures that both tokens exist for the comparison after the
        // loop.
        ASSERT_EQ(6u, fields.count()) << file.first << ": " << line;
        EXPECT_EQ(std::to_string(file.second), fields[1]);
        tokens.push_back(fields[2]);
        EXPECT_NE(std::string::npos, fields[3].find("extra=kept")) << "the query goes with the notice";
        EXPECT_EQ(who, fields[4]);
        EXPECT_EQ("100", fields[5]);
    }
    EXPECT_NE(tokens[0], tokens[1]);
}

TEST_F(UploadTest, TheBodyIsAskedForOnlyOnceTheUploadIsApproved) {
    const std::string dir = folder("continue");
    const std::string body = TestSupport::multipartBody({filePart("c.txt", "continued")});
    Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_port);
    // The head goes out alone. If the server waited for the body before asking the service,
    // neither side would move and the poll below would run out.
    ASSERT_TRUE(TestSupport::sendText(socket, head(approve(dir), static_cast<long long>(body.size()), "Expect: 100-continue\r\n")));
    // Only the interim answer may come before the body.
    char buffer[256];
    // Timespan counts microseconds, hence the factor of 1000.
    ASSERT_TRUE(socket.poll(Poco::Timespan(TestSupport::ANSWER_MS * 1000), Poco::Net::Socket::SELECT_READ));
    const int n = socket.receiveBytes(buffer, sizeof buffer);
    // The comparison is exact, so a final answer sent along with the interim one would fail it. A
    // closed or failed read counts as empty text.
    EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0)));
    ASSERT_TRUE(TestSupport::sendText(socket, body));
    const RawReply reply = TestSupport::readReply(socket, TestSupport::ANSWER_MS);
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("continued", TestSupport::readFile(dir + "/c.txt"));
}

TEST_F(UploadTest, ARefusalStoresNothingAndIsAnsweredAsTheServiceSaysButNeverAsASuccess) {
    const std::string outside = m_dir.file("outside");
    Poco::File(outside).createDirectories();
    // The link lies under the allowed root but leads out of it, so the folder has to be judged by
    // where it really is and not by its spelling.
    const std::string link = m_allowed.file("link");
    ASSERT_EQ(0, ::symlink(outside.c_str(), link.c_str()));
    std::ofstream(m_allowed.file("plain.txt")) << "a file";
    // The header is null where none is checked. It is written in lower case because the reply's
    // head is lowered before the search.
    struct Case {
        std::string query;
        int status;
        const char* header;
    } cases[] = {
        {"silent=1", 404, nullptr},
        {"allow=0&dirname=", 403, nullptr},
        {"allow=1", 403, nullptr},
        {"allow=0&realm=Probe%20Realm", 401, "www-authenticate: basic realm=\"probe realm\""},
        {"allow=0&status=500", 500, nullptr},
        {"allow=2&dirname=" + encoded(m_allowed.path()), 403, nullptr},
        {approve(outside), 403, nullptr},
        {approve(link), 403, nullptr},
        {approve(m_allowed.file("missing")), 403, nullptr},
        {approve(m_allowed.file("plain.txt")), 403, nullptr},
        {approve(m_profile), 403, nullptr},
    };
    const std::string body = TestSupport::multipartBody({filePart("r.txt", "refused")});
    int approvals = 0;
    for (const Case& c : cases) {
        // The shorter wait is for the silent case alone; the next round puts the usual one back,
        // so that a slow answer is not taken for silence.
        if (c.query == "silent=1") shortReplyTimeout();
        else usualReplyTimeout();
        Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_port);
        ASSERT_TRUE(TestSupport::sendText(socket, head(c.query, static_cast<long long>(body.size()), "Expect: 100-continue\r\n")));
        const RawReply reply = TestSupport::readReply(socket, TestSupport::ANSWER_MS);
        EXPECT_EQ(c.status, reply.status) << c.query;
        // The head asked for a go-ahead and the body was held back, so an interim answer here
        // would mean the server wanted bytes it was about to refuse.
        EXPECT_EQ(0, reply.continues) << c.query << ": no body is asked for";
        if (c.header) {
            EXPECT_NE(std::string::npos, Poco::toLower(reply.head).find(c.header)) << reply.head;
        }
        // The declared body never came, so the connection cannot be used for another request and
        // has to end.
        EXPECT_TRUE(TestSupport::closedWithin(socket, TestSupport::ANSWER_MS)) << c.query;
        // One more approval a round shows that the service was asked in each case, even where its
        // yes named a folder the server then turned down.
        EXPECT_EQ(std::to_string(++approvals), uploads()["approvals"]) << c.query;
    }
    // A client that sends its body at once is answered as well.
    const Reply eager = upload("allow=0&dirname=", body);
    EXPECT_EQ(403, eager.status);
    EXPECT_EQ("approval page", eager.body);
    // Just what the test itself put there: the folder "missing" was not created by the request
    // that named it.
    EXPECT_EQ((std::set<std::string>{"link", "plain.txt"}), names(m_allowed.path()));
    EXPECT_TRUE(names(outside).empty());
    EXPECT_EQ("0", uploads()["files"]);
}

TEST_F(UploadTest, WhatIsRefusedBeforeApprovalNeverReachesTheService) {
    const std::string dir = folder("early");
    const std::string body = TestSupport::multipartBody({filePart("e.txt", "early")});
    // Each request names an approved folder, so a check that let it through would show as an
    // approval or a stored file.
    struct Case {
        const char* label;
        Request request;
        int status;
    } cases[] = {
        {"a form of another kind", Request().post("/app/probe/upload?" + approve(dir), body, "multipart/mixed; boundary=" + TestSupport::FORM_BOUNDARY), 415},
        {"a multipart body for another operation", Request().post("/app/probe/whoami?" + approve(dir), body, TestSupport::multipartType()), 415},
        {"no boundary", Request().post("/app/probe/upload?" + approve(dir), body, "multipart/form-data"), 400},
        {"another site's page", Request().post("/app/probe/upload?" + approve(dir), body, TestSupport::multipartType()).header("Origin", "http://evil.example"), 403},
        {"another site's fetch", Request().post("/app/probe/upload?" + approve(dir), body, TestSupport::multipartType()).header("Sec-Fetch-Site", "cross-site"), 403},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, send(c.request).status) << c.label;

    // Too large by its declared length: refused on its head alone.
    Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_port);
    // One byte over the limit is declared and no body is sent, so the answer can rest only on the
    // head.
    ASSERT_TRUE(TestSupport::sendText(socket, head(approve(dir), MAX_UPLOAD + 1, "Expect: 100-continue\r\n")));
    const RawReply large = TestSupport::readReply(socket, TestSupport::ANSWER_MS);
    EXPECT_EQ(413, large.status);
    EXPECT_EQ(0, large.continues);
    // Read once at the end, this covers the five cases as well as the large upload.
    EXPECT_EQ("0", uploads()["approvals"]);
    EXPECT_TRUE(names(dir).empty());
}

TEST_F(UploadTest, ANameThatCannotBeUsedIsRefusedAndOnlyTheFilesBeforeItStay) {
    const std::string dir = folder("names");
    // The server's tests for ".." and "/" are the share plug-in's as well, and shown with it.
    for (const std::string& name : {std::string("."), std::string("a\\b"), std::string("C:\\x"), std::string(".hidden"),
                                    std::string("tab\there"), std::string("del\x7f"), std::string(256, 'n')}) {
        // One upload for each name, so that a refusal cannot hide behind another. The
        // 256-character name is the first that is too long; the one of 255 below is accepted.
        const Reply reply = upload(approve(dir), TestSupport::multipartBody({filePart(name, "x")}));
        EXPECT_EQ(400, reply.status) << name;
    }
    EXPECT_TRUE(names(dir).empty());
    EXPECT_EQ(200, upload(approve(dir), TestSupport::multipartBody({filePart(std::string(255, 'n'), "x")})).status);
    // Accented letters in UTF-8, a space and brackets are fine in a name: the rule is not limited
    // to ASCII.
    EXPECT_EQ(200, upload(approve(dir), TestSupport::multipartBody({filePart("\xc3\xa9t\xc3\xa9 (1).txt", "x")})).status);

    const std::string second = folder("second");
    // Parts are handled in order, so good.txt is already stored when .bad is met. The request
    // still fails as a whole with 400.
    EXPECT_EQ(400, upload(approve(second), TestSupport::multipartBody({filePart("good.txt", "kept"), filePart(".bad", "x")})).status);
    EXPECT_EQ(std::set<std::string>{"good.txt"}, names(second));
    // The long name, the accented one and good.txt make three.
    EXPECT_EQ("3", uploads(3)["files"]) << "the stored files are reported, the refused one is not";
}

TEST_F(UploadTest, TheFilesOfARequestFitTheRoomTheServiceLeavesThem) {
    // The room is counted in bytes over all files of a request. With 10, a file of 6 fits and
    // leaves 4, so the following 5 are refused while the first file stays. A room of 0 is a real
    // limit and not "unlimited": an empty file passes, a single byte does not.
    struct Case {
        const char* label;
        long long room;
        std::vector<FormPart> parts;
        int status;
        std::set<std::string> stored;
    } cases[] = {
        {"exactly the room", 10, {filePart("ten", std::string(10, 't'))}, 200, {"ten"}},
        {"a byte over", 10, {filePart("eleven", std::string(11, 'e'))}, 413, {}},
        {"together over", 10, {filePart("six", std::string(6, 's')), filePart("five", std::string(5, 'f'))}, 413, {"six"}},
        {"no room, an empty file", 0, {filePart("empty", "")}, 200, {"empty"}},
        {"no room", 0, {filePart("one", "1")}, 413, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A folder of its own for each case, room1 to room5, keeps the listing free of earlier
        // files.
        const std::string dir = folder("room" + std::to_string(++n));
        const Reply reply = upload(approve(dir) + "&room=" + std::to_string(c.room), TestSupport::multipartBody(c.parts));
        EXPECT_EQ(c.status, reply.status) << c.label;
        EXPECT_EQ(c.stored, names(dir)) << c.label;
    }
}

TEST_F(UploadTest, WithoutADeclaredLengthTheServersLimitHoldsWhileTheBodyComes) {
    // Lowered from 8 MiB while the server runs; the uploads of 200000 bytes below are then well
    // over it.
    setting(Nerova::System::ServerSettings::MAX_UPLOAD_BYTES, "65536");
    const std::string over = folder("over");
    Request chunked;
    chunked.post("/app/probe/upload?" + approve(over), TestSupport::multipartBody({filePart("big.bin", pattern(200000, 4))}),
                 TestSupport::multipartType());
    // A chunked request declares no length, so it cannot be refused on its head; the limit has to
    // be found by counting what arrives.
    EXPECT_EQ(413, send(chunked.chunked()).status);
    // The file was being written when the limit was passed, and must not be left behind in part.
    EXPECT_TRUE(names(over).empty());
    EXPECT_EQ("0", uploads()["files"]);

    // A file that came whole before the body passed the limit stays, and is reported.
    const std::string before = folder("before");
    Request second;
    // The small file comes first and is complete within the first 65536 bytes; the second one
    // crosses the limit.
    second.post("/app/probe/upload?" + approve(before),
                TestSupport::multipartBody({filePart("kept.txt", "came whole"), filePart("big.bin", pattern(200000, 5))}),
                TestSupport::multipartType());
    EXPECT_EQ(413, send(second.chunked()).status);
    EXPECT_EQ(std::set<std::string>{"kept.txt"}, names(before));
    EXPECT_EQ("came whole", TestSupport::readFile(before + "/kept.txt"));
    // Waiting for one report also shows that the failed request did not swallow the notice for the
    // file that stayed.
    EXPECT_EQ("1", uploads(1)["files"]);
}
