// A guest's uploads into shares and downloads from them over real HTTP, through the real server
// program with the real share plug-in: "W" it may write, "R" only read, "L" it may write up
// to a small limit, "Full" already over its limit, "P" public.
#include "MorvathdProcess.h"
#include "support/FormText.h"
#include "support/Multipart.h"
#include "support/RawHttp.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/RegularExpression.h>
#include <Poco/StreamCopier.h>
#include <Poco/Thread.h>
#include <Poco/URI.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace {

using TestSupport::FormPart;
using TestSupport::RawReply;
using TestSupport::Reply;
using TestSupport::Request;
using TestSupport::filePart;
using TestSupport::formText;

const std::string OWNER_PASSWORD = "tea for two";
const std::string GUEST_PASSWORD = "ann pw";
// 4194304 bytes: room for the 3 MiB files the tests upload with their multipart framing, while a
// declared length one byte above it must be refused. Larger test files are written straight to the
// disk.
const long long MAX_UPLOAD = 4 << 20;

// Makes repeatable noise: the same size and seed give the same bytes, so a test can build the
// expected content again instead of keeping it. Different seeds give different bytes, which makes
// a mix of two files visible.
std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 7;
    for (char& c : bytes) {
        // Unsigned arithmetic wraps at 32 bits. The top byte is taken because the low bits of such
        // a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The part must not be empty,
// or the search would stay at one place for ever.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A command's exit code and what it wrote.
int run(const std::string& command, const std::vector<std::string>& args, std::string& output) {
    // Standard output and standard error share one pipe, so error text shows up in failure
    // messages. The pipe is read to its end before wait(), since a child blocked on a full pipe
    // would never exit. The text is appended to output, which keeps what an earlier command left
    // there.
    Poco::Pipe out;
    Poco::ProcessHandle process = Poco::Process::launch(command, args, nullptr, &out, &out);
    Poco::PipeInputStream text(out);
    Poco::StreamCopier::copyToString(text, output);
    return process.wait();
}

// Each test starts its own server on five fresh shares, so files, limits and history rows begin
// from the same known state every time.
class TransferServerTest : public ::testing::Test {
protected:
    // The order is fixed: folders and accounts first, then settings, then the server, and only
    // then the shares, which are made through its HTTP operations. Every step is asserted, so that
    // a refusal seen later in a test cannot stem from a setup that failed.
    void SetUp() override {
        m_shared = m_dir.file("shared");
        m_profile = m_dir.file("profile");
        for (const char* folder : {"W", "R", "L", "Full", "P"}) Poco::File(m_shared + "/" + folder).createDirectories();
        // A size limit of 1 means 1024 bytes. With 1000 bytes stored, L has room for 24 more;
        // Full, with 1025, is one byte over before anything is uploaded. Each stream is a
        // temporary that closes at the end of its statement, so the content is complete before the
        // server starts.
        std::ofstream(m_shared + "/L/l.bin") << std::string(1000, 'l');
        std::ofstream(m_shared + "/Full/f.bin") << std::string(1025, 'f');
        std::ofstream(m_shared + "/W/old.txt") << "old bytes";

        ASSERT_EQ(0, TestSupport::runMorvathd({"--profile", m_profile, "set-password"}, OWNER_PASSWORD + "\n"));
        std::string added;
        ASSERT_EQ(0, TestSupport::runMorvathd({"--profile", m_profile, "add-guest", "ann"}, GUEST_PASSWORD + "\n", &added));
        // The owner's operations name a guest by id, and the add-guest command prints that id.
        Poco::RegularExpression guestId("with id ([0-9]+)");
        std::vector<std::string> idMatch;
        ASSERT_EQ(2, guestId.split(added, idMatch)) << added;
        const std::string ann = idMatch[1];
        const std::string file = Poco::Path(Poco::Path::forDirectory(m_profile), "profile.properties").toString();
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration(file));
        settings->setString("HttpPort", "0");
        settings->setString("AllowedRoots", m_shared);
        settings->setString("MaxUploadBytes", std::to_string(MAX_UPLOAD));
        settings->save(file);
        const std::string line = m_server.start({"--profile", m_profile, "--plugins", FENWYK_PLUGIN_DIR});
        ASSERT_NE(0, m_server.port()) << line;

        for (const char* name : {"W", "R", "L", "Full"}) {
            // A limit of 0 leaves W and R without one, so W can take files of several megabytes.
            const std::string limit = std::string(name) == "L" || std::string(name) == "Full" ? "1" : "0";
            const Reply added = owner("/app/fenwyk/addshare", formText({{"sharelocation", m_shared + "/" + name}, {"sharename", name},
                                                                        {"sharesizelimit", limit}}));
            Poco::RegularExpression id("<shareid>([0-9]+)</shareid>");
            std::vector<std::string> match;
            ASSERT_EQ(2, id.split(added.body, match)) << added.body;
            ASSERT_NE(std::string::npos, owner("/app/fenwyk/addusertoshare?shareid=" + match[1] + "&userid=" + ann).body.find("<ok>1</ok>"));
            // R keeps the access a newly added user has, which is reading only.
            if (std::string(name) == "R") continue;
            ASSERT_NE(std::string::npos,
                      owner("/app/fenwyk/setuseraccessforshare?shareid=" + match[1] + "&userid=" + ann + "&write=1").body.find("<ok>1</ok>"));
        }
        // Ann is not added to this share; it is open to her only by being public.
        const Reply pub = owner("/app/fenwyk/addshare", formText({{"sharelocation", m_shared + "/P"}, {"sharename", "P"}}));
        Poco::RegularExpression id("<shareid>([0-9]+)</shareid>");
        std::vector<std::string> match;
        ASSERT_EQ(2, id.split(pub.body, match)) << pub.body;
        ASSERT_NE(std::string::npos,
                  owner("/app/fenwyk/setallowpublicaccess?shareid=" + match[1] + "&allowpublicaccess=1").body.find("<ok>1</ok>"));
    }

    // Sends one of the owner's operations. Its parameters travel in the target's query, in the
    // form text, or in neither.
    Reply owner(const std::string& target, const std::string& form = "") {
        return m_server.send(Request().form(target, form).as("owner", OWNER_PASSWORD));
    }
    // Asks for at most 100 rows, far more than any test here produces.
    std::string uploadHistory() { return owner("/app/fenwyk/gethistory?offset=0&max=100&shareid=-1&filter=UL").body; }
    // The plug-in writes a row as the server reports each stored file, beside the upload's
    // answer: the count once it reaches expected, or after a while.
    int uploadRows(int expected = 0) {
        int rows = 0;
        // The count is taken inside the loop condition. With expected at 0 the first answer
        // already ends the loop, so that call looks just once. Otherwise it asks up to 1000 times
        // with 10 ms between, at least ten seconds, and then returns whatever count it saw last.
        for (int i = 0; i < 1000 && (rows = static_cast<int>(count(uploadHistory(), "<history>"))) < expected; ++i) Poco::Thread::sleep(10);
        return rows;
    }

    // The share and the folder go into the query, leaving the multipart body to the files alone.
    static std::string target(const std::string& share, const std::string& dirName) {
        return "/app/fenwyk/upload?" + formText({{"sharename", share}, {"dirname", dirName}});
    }
    // Uploads as the guest unless told otherwise. The request parameter lets a test bring headers
    // of its own, such as a foreign Origin; target, body and credentials are added to it here.
    Reply upload(const std::string& share, const std::string& dirName, const std::vector<FormPart>& parts, bool asGuest = true,
                 Request request = Request()) {
        request.post(target(share, dirName), TestSupport::multipartBody(parts), TestSupport::multipartType());
        if (asGuest) request.as("ann", GUEST_PASSWORD);
        return m_server.send(request);
    }
    // An upload's head as a guest's browser sends it, for what the client library cannot show.
    std::string head(const std::string& target, long long length, const std::string& extra = "") const {
        Poco::Net::HTTPRequest credentials;
        Poco::Net::HTTPBasicCredentials("ann", GUEST_PASSWORD).authenticate(credentials);
        // The declared length is independent of what the test sends afterwards, which allows
        // bodies that are cut short or never come. Extra header lines must each end in their own
        // line break, because the blank line that closes the head follows them directly.
        return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_server.port()) +
               "\r\nAuthorization: " + credentials.get("Authorization") + "\r\nContent-Type: " + TestSupport::multipartType() +
               "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
    }
    Reply download(const std::string& path, Request request = Request()) {
        std::string encoded;
        // These characters are encoded as well, so that a path holding "&", "#" or "%" stays one
        // single query value.
        Poco::URI::encode(path, "&=+#;?%", encoded);
        return m_server.send(request.get("/app/fenwyk/downloadfile?filepath=" + encoded).as("ann", GUEST_PASSWORD));
    }
    std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(m_server.port()) + target; }
    // Where an accepted upload's page sends the browser, resolved against the upload's address.
    std::string destination(const std::string& uploadTarget, const Reply& reply) const {
        // The match stops at a quote or a backslash, so an address with a script escape in it does
        // not count as found.
        Poco::RegularExpression location("window.location='([^'\\\\]*)';");
        std::vector<std::string> match;
        // The text returned here equals no expected page, so the caller's comparison fails and
        // shows the body.
        if (location.split(reply.body, match) != 2) return "<no destination in " + reply.body + ">";
        Poco::URI resolved(url(uploadTarget));
        // Resolves as a browser would: against "/app/fenwyk/upload?...", a relative "share/W/"
        // becomes "/app/fenwyk/share/W/". The escapes stay in the result, so it can be requested
        // as it is.
        resolved.resolve(match[1]);
        return resolved.getPathEtc();
    }

    // Lists the direct entries of one folder, names with a leading dot included, so a leftover
    // temporary file shows up too. What lies in sub-folders is not seen.
    static std::set<std::string> names(const std::string& path) {
        std::set<std::string> out;
        for (Poco::DirectoryIterator it(path), end; it != end; ++it) out.insert(it.name());
        return out;
    }

    TestSupport::TempDir m_dir;
    std::string m_shared;
    std::string m_profile;
    TestSupport::MorvathdServer m_server;
};

} // namespace

TEST_F(TransferServerTest, NewFilesArriveByteForByteEachWithOneUploadRow) {
    const std::string big = pattern(3 << 20, 1);
    const Reply first = upload("W", "W", {filePart("big.bin", big), filePart("note.txt", "a note")});
    EXPECT_EQ(200, first.status);
    EXPECT_NE(std::string::npos, first.body.find("<!-- MESSAGE: FILE UPLOAD: OK -->")) << first.body;
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(TestSupport::readFile(m_shared + "/W/big.bin") == big);
    EXPECT_EQ("a note", TestSupport::readFile(m_shared + "/W/note.txt"));

    EXPECT_EQ(200, upload("W", "W/sub/deeper", {filePart("deep.txt", "deep")}).status);
    EXPECT_EQ("deep", TestSupport::readFile(m_shared + "/W/sub/deeper/deep.txt")) << "the folder is made for it";

    // The browser is sent on to the receiving folder's own page, which lists the new file.
    struct Case {
        // Its first segment does not choose the share: with the share name W, "Elsewhere/sub"
        // still ends up in W/sub. A slash at the end makes no difference either.
        std::string dirName;
        // Each special character of a folder name has to be escaped in the address: the quote as
        // %27, the space as %20, the percent sign as %25, "#" as %23 and "?" as %3F. A bare "#" or
        // "?" would cut the path off.
        std::string page;
        std::string file;
    } cases[] = {
        {"W", "/app/fenwyk/share/W/", "top.txt"},
        {"W/sub/deeper", "/app/fenwyk/share/W/sub/deeper/", "deep2.txt"},
        {"W/sub/", "/app/fenwyk/share/W/sub/", "sub.txt"},
        {"Elsewhere/sub", "/app/fenwyk/share/W/sub/", "named.txt"},
        {"W/it's 50% #1?", "/app/fenwyk/share/W/it%27s%2050%25%20%231%3F/", "odd.txt"},
    };
    for (const Case& c : cases) {
        const Reply reply = upload("W", c.dirName, {filePart(c.file, "x")});
        const std::string page = destination(target("W", c.dirName), reply);
        EXPECT_EQ(c.page, page) << c.dirName;
        // Asks for the page just as the browser would, to show that the address leads somewhere
        // and not merely looks right.
        const Reply shown = m_server.send(Request().get(page).as("ann", GUEST_PASSWORD));
        EXPECT_EQ(200, shown.status) << c.dirName;
        EXPECT_EQ(std::string::npos, shown.body.find("missing a '/'")) << c.dirName;
        EXPECT_NE(std::string::npos, shown.body.find(c.file)) << c.dirName;
    }

    // The way a user's curl sends a form.
    std::ofstream(m_dir.file("by curl.txt")) << "sent by curl";
    std::string output;
    // With -f, curl exits with an error code when the server answers 400 or above, so exit code 0
    // also means the upload was accepted.
    EXPECT_EQ(0, run("curl", {"-sS", "-f", "-u", "ann:" + GUEST_PASSWORD, "-F", "file=@" + m_dir.file("by curl.txt"),
                              url(target("W", "W/sub"))},
                     output))
        << output;
    EXPECT_EQ("sent by curl", TestSupport::readFile(m_shared + "/W/sub/by curl.txt"));

    // Two files in the first upload, one in the nested folder, five from the cases and one by curl
    // make nine.
    EXPECT_EQ(9, uploadRows(9));
    const std::string history = uploadHistory();
    for (const char* path : {"/W/big.bin", "/W/note.txt", "/W/sub/deeper/deep.txt", "/W/sub/by curl.txt"})
        EXPECT_NE(std::string::npos, history.find("<sharelocation>" + m_shared + std::string(path) + "</sharelocation>")) << path;
    EXPECT_EQ(9u, count(history, "<username>ann</username>"));
}

TEST_F(TransferServerTest, EveryRefusalLeavesTheSharesAsTheyWere) {
    // Each case is one upload that must be refused. For L, 25 bytes on top of the 1000 stored give
    // 1025, one more than its limit allows, so that upload gets 413. Full has no room from the
    // start and gets 403 whatever the size.
    struct Case {
        const char* label;
        std::string share;
        std::string dirName;
        std::vector<FormPart> parts;
        // False sends no credentials at all: that gives 401 on the private share, but 403 on the
        // public one, where being known would not help.
        bool asGuest;
        Request request;
        int status;
        // Null where only the status is checked.
        const char* text;
    } cases[] = {
        {"read only", "R", "R", {filePart("r.txt", "x")}, true, Request(), 403, "No upload access for the user"},
        {"already over its limit", "Full", "Full", {filePart("f2.txt", "x")}, true, Request(), 403,
         "Unable to upload file(s). Size Limit Exceeded"},
        {"over the room left", "L", "L", {filePart("l2.bin", std::string(25, 'x'))}, true, Request(), 413, nullptr},
        {"an existing name", "W", "W", {filePart("old.txt", "new bytes")}, true, Request(), 409, nullptr},
        {"..", "W", "W", {filePart("..", "x")}, true, Request(), 400, nullptr},
        {"a..b", "W", "W", {filePart("a..b", "x")}, true, Request(), 400, nullptr},
        {"a/b", "W", "W", {filePart("a/b", "x")}, true, Request(), 400, nullptr},
        {".x", "W", "W", {filePart(".x", "x")}, true, Request(), 400, nullptr},
        {"a folder with ..", "W", "W/../R", {filePart("up.txt", "x")}, true, Request(), 403, "Bad Params"},
        {"anonymous on a private share", "W", "W", {filePart("anon.txt", "x")}, false, Request(), 401, nullptr},
        {"a guest on a public share", "P", "P", {filePart("pub.txt", "x")}, true, Request(), 403, "No upload access for the user"},
        {"anonymous on a public share", "P", "P", {filePart("pub.txt", "x")}, false, Request(), 403, "No upload access for the user"},
        {"another site's page", "W", "W", {filePart("cross.txt", "x")}, true, Request().header("Origin", "http://evil.example"), 403,
         nullptr},
    };
    // Taken before the first attempt and compared after the last. R is listed too because one case
    // tries to reach it by way of W.
    const std::map<std::string, std::set<std::string>> before = {{"W", names(m_shared + "/W")}, {"R", names(m_shared + "/R")},
                                                                 {"L", names(m_shared + "/L")}, {"Full", names(m_shared + "/Full")},
                                                                 {"P", names(m_shared + "/P")}};
    for (Case& c : cases) {
        const Reply reply = upload(c.share, c.dirName, c.parts, c.asGuest, c.request);
        EXPECT_EQ(c.status, reply.status) << c.label;
        if (c.text) {
            EXPECT_NE(std::string::npos, reply.body.find("<!-- MESSAGE:" + std::string(c.text) + "-->")) << c.label;
        }
    }
    // A list of names cannot show that a file was overwritten, so the content is read as well.
    EXPECT_EQ("old bytes", TestSupport::readFile(m_shared + "/W/old.txt"));

    // Refused on their heads: no body is asked for.
    const std::string body = TestSupport::multipartBody({filePart("r2.txt", "x")});
    // The first head is refused for its share, the second for a declared length of 4194305 bytes
    // in a share the guest may write to.
    for (const std::pair<std::string, long long>& refused :
         {std::make_pair(target("R", "R"), static_cast<long long>(body.size())), std::make_pair(target("W", "W"), MAX_UPLOAD + 1)}) {
        Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_server.port());
        // Only the head goes out. With this Expect header a client waits for an interim answer
        // before it sends the body.
        ASSERT_TRUE(TestSupport::sendText(socket, head(refused.first, refused.second, "Expect: 100-continue\r\n")));
        const RawReply reply = TestSupport::readReply(socket, TestSupport::ANSWER_MS);
        EXPECT_EQ(refused.second > MAX_UPLOAD ? 413 : 403, reply.status) << refused.first;
        // No interim answer may come before the final one, or a client would send a body that is
        // bound to be refused.
        EXPECT_EQ(0, reply.continues) << refused.first;
    }

    for (const auto& folder : before) EXPECT_EQ(folder.second, names(m_shared + "/" + folder.first)) << folder.first;
    EXPECT_EQ(0, uploadRows());
}

TEST_F(TransferServerTest, AnUploadCutShortLeavesNoFileNoTraceAndNoRow) {
    // Half of this body is still about 1 MiB, so the connection ends well inside the file's
    // content and not in the framing around it.
    const std::string body = TestSupport::multipartBody({filePart("half.bin", pattern(2 << 20, 2))});
    Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_server.port());
    // The head promises the full length while only the first half follows.
    ASSERT_TRUE(TestSupport::sendText(socket, head(target("W", "W"), static_cast<long long>(body.size())) +
                                                  body.substr(0, body.size() / 2)));
    // The client goes away: nothing more comes, and no closing boundary.
    socket.shutdownSend();
    EXPECT_EQ(400, TestSupport::readReply(socket, TestSupport::ANSWER_MS).status);
    // The listing includes dotted names, so a hidden partial file would fail this too.
    EXPECT_EQ(std::set<std::string>{"old.txt"}, names(m_shared + "/W")) << "no file and no temporary one";
    EXPECT_EQ(0, uploadRows());
}

TEST_F(TransferServerTest, OneNameUploadedTwiceAtOnceIsStoredOnceWhole) {
    // Both bodies all but sent before either ends, so that both files are written side by side.
    std::vector<std::string> bodies;
    std::vector<Poco::Net::StreamSocket> sockets;
    for (unsigned i = 0; i < 2; ++i) {
        // Different seeds give the two uploads different content under one name, so the stored
        // file tells which of them won.
        bodies.push_back(TestSupport::multipartBody({filePart("same.bin", pattern(1 << 20, 10 + i))}));
        sockets.push_back(TestSupport::connectLoopback(m_server.port()));
        const std::string& body = bodies.back();
        // The last 10 bytes are held back on both connections; neither upload can finish until the
        // next loop sends them.
        ASSERT_TRUE(TestSupport::sendText(sockets.back(), head(target("W", "W"), static_cast<long long>(body.size())) +
                                                              body.substr(0, body.size() - 10)));
    }
    for (unsigned i = 0; i < 2; ++i) ASSERT_TRUE(TestSupport::sendText(sockets[i], bodies[i].substr(bodies[i].size() - 10)));
    // Which upload wins is open, so the statuses are compared without regard to order: one 200 and
    // one 409.
    std::multiset<int> statuses;
    for (Poco::Net::StreamSocket& socket : sockets) statuses.insert(TestSupport::readReply(socket, TestSupport::ANSWER_MS).status);
    EXPECT_EQ((std::multiset<int>{200, 409}), statuses);
    const std::string stored = TestSupport::readFile(m_shared + "/W/same.bin");
    EXPECT_TRUE(stored == pattern(1 << 20, 10) || stored == pattern(1 << 20, 11)) << "one whole file, never a mix";
    // The upload that lost must leave nothing of its own in the folder.
    EXPECT_EQ((std::set<std::string>{"old.txt", "same.bin"}), names(m_shared + "/W"));
    EXPECT_EQ(1, uploadRows(1));
}

TEST_F(TransferServerTest, AnUploadDownloadsBackWholeOrResumedAndNeverSplicedWithAnotherVersion) {
    const std::string big = pattern(3 << 20, 3);
    ASSERT_EQ(200, upload("W", "W", {filePart("big.bin", big), filePart("page.html", "<script>alert(1)</script>")}).status);
    const std::string path = m_shared + "/W/big.bin";

    const Reply whole = download(path);
    EXPECT_EQ(200, whole.status);
    EXPECT_TRUE(whole.body == big);
    // Names this version of the file; the resumed requests below send it back as their condition.
    const std::string etag = whole.header("ETag");
    EXPECT_FALSE(etag.empty());

    // The range is open at its end, so 2145728 of the 3145728 bytes are due. The tag still
    // matches, which permits a partial answer.
    const Reply rest = download(path, Request().header("Range", "bytes=1000000-").header("If-Range", etag));
    EXPECT_EQ(206, rest.status);
    EXPECT_TRUE(rest.body == big.substr(1000000));

    // curl resumes a file it has the start of.
    const std::string partial = m_dir.file("partial.bin");
    std::ofstream(partial, std::ios::binary) << big.substr(0, 1234567);
    std::string encoded;
    Poco::URI::encode(path, "&=+#;?%", encoded);
    std::string output;
    // With "-C -" curl takes the offset from the length of the partial file, here 1234567, and
    // appends what it receives. A wrong offset or a whole answer would spoil the comparison below.
    EXPECT_EQ(0, run("curl", {"-sS", "-f", "-C", "-", "-u", "ann:" + GUEST_PASSWORD, "-o", partial,
                              url("/app/fenwyk/downloadfile?filepath=" + encoded)},
                     output))
        << output;
    EXPECT_TRUE(TestSupport::readFile(partial) == big);

    // The file changes under a paused download: its resume gets the new file whole.
    const std::string changed = pattern(2 << 20, 4);
    // Rewritten on the disk, without the server taking part. The new file has 2097152 bytes, so
    // offset 1000000 is still valid in it and only the outdated tag can keep old and new bytes
    // from being joined.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << changed;
    const Reply stale = download(path, Request().header("Range", "bytes=1000000-").header("If-Range", etag));
    EXPECT_EQ(200, stale.status);
    EXPECT_TRUE(stale.body == changed);

    // A guest's page is the owner's origin: it is never sniffed and runs no script.
    const Reply page = download(m_shared + "/W/page.html");
    // The content comes back unaltered; it is the headers that restrain the browser.
    EXPECT_EQ("<script>alert(1)</script>", page.body);
    // A bare sandbox directive puts the page into an origin of its own, apart from the server's
    // other pages.
    EXPECT_EQ("sandbox", page.header("Content-Security-Policy"));
    EXPECT_EQ("nosniff", page.header("X-Content-Type-Options"));
}

// The folder is filled on the disk with things that belong in the zip and things that do not. The
// zip is then made in three steps over HTTP: start a job, ask until it is done, download by its
// id.
TEST_F(TransferServerTest, AShareFolderComesAsAZipOfWhatAGuestSeesAndNoZipStaysBehind) {
    const std::string w = m_shared + "/W";
    const std::string big = pattern(3 << 20, 5);
    std::ofstream(w + "/big.bin", std::ios::binary) << big;
    std::ofstream(w + "/.hidden") << "hidden";
    std::ofstream(w + "/Nerova_Zip_stale.zip") << "an older zip";
    Poco::File(w + "/sub/deeper").createDirectories();
    std::ofstream(w + "/sub/.dot") << "a hidden file below the top";
    std::ofstream(w + "/sub/deeper/d.txt") << "delta";
    std::ofstream(m_dir.file("secret.txt")) << "secret";
    ASSERT_EQ(0, ::symlink(m_dir.file("secret.txt").c_str(), (w + "/outside.txt").c_str()));
    // This link leads to a folder that contains the share itself, so following it would not only
    // reveal outside files but also come back round to the same place.
    ASSERT_EQ(0, ::symlink(m_dir.path().c_str(), (w + "/outside").c_str()));

    const Reply started = m_server.send(Request().get("/app/fenwyk/share/W/?action=zip").as("ann", GUEST_PASSWORD));
    EXPECT_EQ("text/xml; charset=utf-8", started.header("Content-Type"));
    Poco::RegularExpression idOf("<id>([^<]+)</id>");
    std::vector<std::string> id;
    ASSERT_EQ(2, idOf.split(started.body, id)) << started.body;
    std::string status;
    // Asks up to 2000 times with 5 ms between; the second search skips the pause once the job is
    // done.
    for (int i = 0; i < 2000 && status.find("<done>1</done>") == std::string::npos; ++i) {
        status = m_server.send(Request().get("/app/fenwyk/share/W/?action=zip&zipid=" + id[1]).as("ann", GUEST_PASSWORD)).body;
        if (status.find("<done>1</done>") == std::string::npos) Poco::Thread::sleep(5);
    }
    // A job that has ended may still have failed, so its error has to be empty too.
    ASSERT_NE(std::string::npos, status.find("<error></error>")) << status;

    const std::string zip = m_dir.file("W.zip");
    std::string output;
    ASSERT_EQ(0, run("curl", {"-sS", "-f", "-u", "ann:" + GUEST_PASSWORD, "-o", zip, url("/app/fenwyk/share/W/?action=download&zipid=" + id[1])},
                     output))
        << output;
    // Lists one name per line. Curl with -sS prints nothing when it succeeds, so output holds only
    // this list.
    ASSERT_EQ(0, run("unzip", {"-Z1", zip}, output)) << output;
    std::set<std::string> listed;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) listed.insert(line);
    // Absent are the dotted file at the top, the older zip and both links, while the dotted file
    // inside sub is kept. Folders have entries of their own, ending in a slash.
    EXPECT_EQ((std::set<std::string>{"big.bin", "old.txt", "sub/", "sub/.dot", "sub/deeper/", "sub/deeper/d.txt"}), listed);
    ASSERT_EQ(0, run("unzip", {"-q", zip, "-d", m_dir.file("out")}, output)) << output;
    EXPECT_TRUE(TestSupport::readFile(m_dir.file("out/big.bin")) == big);
    EXPECT_EQ("a hidden file below the top", TestSupport::readFile(m_dir.file("out/sub/.dot")));
    EXPECT_EQ("delta", TestSupport::readFile(m_dir.file("out/sub/deeper/d.txt")));

    // The zip goes once its download has ended; only the older one, which is no job's, stays.
    std::set<std::string> zips;
    // The removal may come a little after curl has its last byte, so the folder is looked at again
    // and again for a while.
    for (int i = 0; i < 1000; ++i) {
        zips.clear();
        for (const std::string& name : names(w))
            if (name.compare(0, 11, "Nerova_Zip_") == 0) zips.insert(name);
        if (zips.size() == 1) break;
        Poco::Thread::sleep(10);
    }
    // The loop stops at one remaining zip without asking which; this makes sure it is the older
    // one.
    EXPECT_EQ(std::set<std::string>{"Nerova_Zip_stale.zip"}, zips);
}

TEST_F(TransferServerTest, TheOwnerSeesADownloadWhileItLastsAndNothingOfWhatIsNotServed) {
    const std::string w = m_shared + "/W";
    // 32 MiB is far more than the socket buffers hold, so the server cannot finish sending while
    // the client does not read.
    const std::string big = pattern(32 << 20, 6);
    std::ofstream(w + "/slow.bin", std::ios::binary) << big;
    const std::string list = "/app/fenwyk/getdownloadlist";
    EXPECT_EQ("<downloadlist></downloadlist>", owner(list).body);

    // A client that reads slowly keeps its download going.
    Poco::Net::StreamSocket socket(Poco::Net::IPAddress::IPv4);
    // Set before connecting, because the receive window is settled when the connection is made.
    socket.setReceiveBufferSize(4096);
    socket = TestSupport::connectLoopback(m_server.port(), socket);
    Poco::Net::HTTPRequest credentials;
    Poco::Net::HTTPBasicCredentials("ann", GUEST_PASSWORD).authenticate(credentials);
    ASSERT_TRUE(TestSupport::sendText(socket, "GET /app/fenwyk/share/W/slow.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                                  credentials.get("Authorization") + "\r\n\r\n"));
    char buffer[4096];
    // The first bytes show that the transfer has begun. Nothing more is read after them, which
    // keeps it open for the check that follows.
    ASSERT_GT(socket.receiveBytes(buffer, sizeof buffer), 0);
    const std::string during = owner(list).body;
    // The size is that of the whole file, not of the part sent so far.
    EXPECT_EQ("<downloadlist><download><filename>" + w + "/slow.bin</filename><user>ann</user><filesize>" +
                  std::to_string(big.size()) + "</filesize></download></downloadlist>",
              during);
    // Leaves most of the file unread. The server notices only when its sending fails, so the entry
    // may stay in the list for a moment.
    socket.close();
    std::string after;
    // The last answer stays in after, so the check below shows what was still listed if the time
    // runs out.
    for (int i = 0; i < 1000 && (after = owner(list).body) != "<downloadlist></downloadlist>"; ++i) Poco::Thread::sleep(10);
    EXPECT_EQ("<downloadlist></downloadlist>", after);

    // A page of a file the share links to outside the allowed roots is not there.
    std::ofstream(m_dir.file("elsewhere.txt")) << "elsewhere";
    ASSERT_EQ(0, ::symlink(m_dir.file("elsewhere.txt").c_str(), (w + "/link.txt").c_str()));
    // Counted after the aborted download and before the refused request, so that any difference
    // comes from that request alone.
    const int rows = static_cast<int>(count(owner("/app/fenwyk/gethistory?offset=0&max=100&shareid=-1").body, "<history>"));
    const Reply refused = m_server.send(Request().get("/app/fenwyk/share/W/link.txt").as("ann", GUEST_PASSWORD));
    EXPECT_NE(std::string::npos, refused.body.find("<!-- MESSAGE: Missing or Incorrect Share -->")) << refused.body;
    // The word is the linked file's content and part of its name, so neither may appear in the
    // answer.
    EXPECT_EQ(std::string::npos, refused.body.find("elsewhere"));
    EXPECT_EQ("<downloadlist></downloadlist>", owner(list).body);
    EXPECT_EQ(rows, static_cast<int>(count(owner("/app/fenwyk/gethistory?offset=0&max=100&shareid=-1").body, "<history>")));

    // Through its share page a file comes whole, or resumed.
    const Reply whole = m_server.send(Request().get("/app/fenwyk/share/W/slow.bin").as("ann", GUEST_PASSWORD));
    EXPECT_TRUE(whole.body == big);
    // The tag from the whole answer serves as the condition here, and 33553432 of the 33554432
    // bytes are due.
    const Reply rest = m_server.send(Request().get("/app/fenwyk/share/W/slow.bin?action=download")
                                         .header("Range", "bytes=1000-")
                                         .header("If-Range", whole.header("ETag"))
                                         .as("ann", GUEST_PASSWORD));
    EXPECT_EQ(206, rest.status);
    EXPECT_TRUE(rest.body == big.substr(1000));
}
