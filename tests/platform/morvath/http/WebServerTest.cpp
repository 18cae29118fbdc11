#include "platform/morvath/ServerFixture.h"

#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/data/ShortURLManager.h"
#include "morvath/util/PathUtil.h"

#include "support/LogCapture.h"
#include "support/RawHttp.h"

#include <Poco/FileStream.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Thread.h>
#include <Poco/UUID.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

using TestSupport::Reply;
using TestSupport::Request;

namespace {

// Adds what the tests share beyond the running server: a polled view of the probe's counts, since
// a notice may come after the client has its answer, and files whose bytes are known and can be
// compared by position.
class WebServerTest : public TestSupport::ServerFixture {
protected:
    // The probe's count of a notice ("SEND_FILE_COMPLETE" unless named) for a tag, once it has
    // reached atLeast or 10 s have passed.
    std::map<std::string, std::string> completions(const std::string& tag, int atLeast,
                                                   const std::string& notice = "SEND_FILE_COMPLETE") {
        // Declared outside the loop so that the last reading is returned when the wait runs out.
        // Nothing fails here; the caller's own comparison then shows the count that was too low.
        std::map<std::string, std::string> fields;
        // The bound counts sleeps, 1000 of 10 ms, and the time the requests take comes on top.
        for (int i = 0; i < 1000; ++i) {
            fields = get("/app/probe/completions?tag=" + tag + "&notice=" + notice).fields();
            // A higher count than asked for ends the wait too, so callers compare the result for
            // equality to catch a notice sent twice. An answer without a count leaves an empty
            // string here, on which std::stoi throws and the test fails.
            if (std::stoi(fields["count"]) >= atLeast) break;
            Poco::Thread::sleep(10);
        }
        return fields;
    }

    // Writes a file into the test's directory and returns its bytes for comparison. A file of the
    // same name is replaced.
    std::string writeFile(const std::string& name, std::size_t size) {
        std::string bytes(size, '\0');
        // Each byte depends on its position alone. Index 0 gives 'a' and index 1 gives 'h'; at 251
        // the term i / 251 adds one, so it is (1757 + 1) % 26 = 16, 'q' instead of 'p'. Without
        // that term the text would repeat every 26 bytes, and a range sent from the wrong offset
        // could look right.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        // The stream is closed when the function returns, so the whole file is there before the
        // caller asks the server for it.
        Poco::FileOutputStream out(m_dir.file(name));
        out << bytes;
        return bytes;
    }
};

// Checks the condition about every 10 ms for some ten seconds and once more at the end, so one
// that comes true during the last sleep still counts. The condition runs repeatedly and must not
// change what it looks at.
bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) Poco::Thread::sleep(10);
    return done();
}

// Builds a complete Authorization line with its line end, for requests written straight to a
// socket. The caller adds the empty line that ends the head.
std::string basic(const std::string& user, const std::string& password) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // The encoder breaks its output into lines by default; a break inside a long credential would
    // end the header line early. Zero turns that off.
    encoder.rdbuf()->setLineLength(0);
    encoder << user << ":" << password;
    // Base64 works on groups of three bytes, and what is left over is written on close.
    // "owner:right horse" has 17 bytes, five groups and two bytes more, so without this call the
    // end of the password would be missing from the string read below.
    encoder.close();
    return "Authorization: Basic " + out.str() + "\r\n";
}

// One answer as it came: its head and as much body as it announces (none for HEAD).
std::string rawAnswer(Poco::Net::StreamSocket& socket, bool head, long timeoutMs) {
    // Collects everything received so far, because the head and the body may arrive in any number
    // of pieces. The function returns what it has on a time-out or when the connection ends, and
    // the caller's comparison then fails on the shortened text.
    std::string data;
    char buffer[4096];
    const Poco::Timestamp start;
    for (;;) {
        const std::string::size_type end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::smatch length;
            // Two bytes past the match keep the line end of the last header. The pattern below
            // wants a line end on both sides, and Content-Length is often the last header, so it
            // would not be found otherwise.
            const std::string block = data.substr(0, end + 2);
            // With no length announced, as in a 204, the body counts as empty and the answer is
            // complete at the end of its head. A HEAD answer announces a length too, but no body
            // follows, so the length is left aside there.
            const std::size_t body = !head && std::regex_search(block, length, std::regex("\r\nContent-Length: ([0-9]+)\r\n"))
                                         ? std::stoul(length[1].str())
                                         : 0;
            // The four bytes are the empty line's separator. Bytes beyond the announced body are
            // returned as well, so an answer that is longer than it says shows up in the
            // comparison.
            if (data.size() >= end + 4 + body) return data;
        }
        // What remains of the total time, not a fresh wait for each read, so an answer that
        // trickles in cannot stretch the limit.
        const long left = timeoutMs - static_cast<long>(start.elapsed() / 1000);
        if (left <= 0 || !socket.poll(Poco::Timespan(left * 1000), Poco::Net::Socket::SELECT_READ)) return data;
        const int n = socket.receiveBytes(buffer, sizeof buffer);
        if (n <= 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

TEST_F(WebServerTest, ARequestBecomesAMessageWithItsRowsAndAFreshToken) {
    Request request;
    // GUESTACCESS comes both as a parameter and as a header, in the shape of a row a message can
    // carry. The check for GUESTACCESS.ALLOW below shows that neither turns into that row.
    request.get("/app/probe/whoami?a=1&b=%41+c&GUESTACCESS=1")
        .header("User-Agent", "probe-agent/1.0")
        .header("GUESTACCESS", "ALLOW=1")
        .header("Location", "100");
    std::map<std::string, std::string> f = whoami(request);
    const std::string port = std::to_string(m_port);
    EXPECT_EQ("whoami", f["operation"]);
    EXPECT_EQ("corehttpservice", f["from"]);
    EXPECT_EQ("100", f["source"]);
    EXPECT_EQ("0", f["role"]);
    EXPECT_EQ("a=1&b=%41+c&GUESTACCESS=1", f["HTTPRequest.HTTPRequest"]) << "the raw query";
    EXPECT_EQ("GET", f["HTTPRequest.HTTPMethod"]);
    EXPECT_EQ("probe-agent/1.0", f["HTTPRequest.HTTPUserAgent"]);
    EXPECT_EQ("127.0.0.1", f["HTTPRequest.HTTPHostName"]);
    EXPECT_EQ("127.0.0.1", f["HTTPRequest.HTTPServerIP"]);
    EXPECT_EQ(port, f["HTTPRequest.HTTPServerPort"]);
    EXPECT_EQ("127.0.0.1", f["HTTPRequest.HTTPClientIP"]);
    EXPECT_EQ("127.0.0.1", f["HTTPRequest.HTTPHostIP"]);
    // The client's port is picked by the system for each connection, so the test can ask just that
    // it is there and that both fields agree.
    EXPECT_NE("", f["HTTPRequest.HTTPClientPort"]);
    EXPECT_EQ(f["HTTPRequest.HTTPClientPort"], f["HTTPRequest.HTTPHostPort"]);
    EXPECT_EQ("http://127.0.0.1:" + port + "/app/probe/whoami", f["HTTPRequest.HTTPFullURL"]);
    // Absent rows are tested with count(), since operator[] would add an empty entry and make a
    // missing row look like an empty one.
    EXPECT_EQ(0u, f.count("HTTPRequest.CRED_INFO"));
    EXPECT_EQ(0u, f.count("HTTPRequest.CRED_SCHEME"));
    EXPECT_EQ(0u, f.count("GUESTACCESS.ALLOW")) << "a client never stamps its own access";
    EXPECT_EQ("<none>", f["body"]);
    Poco::UUID token;
    EXPECT_TRUE(token.tryParse(f["SyncProxyService.Token"])) << f["SyncProxyService.Token"];
    // The same request object is sent a second time, so a token derived from the request's content
    // would repeat and fail here.
    EXPECT_NE(f["SyncProxyService.Token"], whoami(request)["SyncProxyService.Token"]);

    // The body arrives as it was sent, with %20 still encoded, and a POST without a query has an
    // empty query field.
    std::map<std::string, std::string> posted = whoami(Request().post("/app/probe/whoami", "sharename=a%20b&x=1"));
    EXPECT_EQ("sharename=a%20b&x=1", posted["body"]);
    EXPECT_EQ("POST", posted["HTTPRequest.HTTPMethod"]);
    EXPECT_EQ("", posted["HTTPRequest.HTTPRequest"]);
}

TEST_F(WebServerTest, CredentialsGiveTheOwnersRoleOrPassOnUnchecked) {
    // The guest rows below depend on this account, so the test stops at once if it cannot be
    // added.
    ASSERT_GT(Nerova::API::GuestUserManager::guestUserAdd("anna", "guest pass"), 0);
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        const char* role;
        const char* userName;
        const char* credInfo; // the owner's password, right or wrong, never reaches a plug-in
    } cases[] = {
        {"the owner", "owner", "right horse", "100", "owner", "owner:"},
        {"a wrong password", "owner", "wrong horse", "0", "", "owner:"},
        {"a stranger", "bob", "right horse", "0", "", "bob:right horse"},
        {"a password with a colon", "owner", "right horse:", "0", "", "owner:"},
        {"a guest", "anna", "guest pass", "30", "anna", "anna:guest pass"},
        {"a guest's wrong password", "anna", "guess", "0", "", "anna:guess"},
    };
    // The table holds four wrong logins, and five lock the peer as the next test shows. Another
    // failing row placed here could therefore change the result of those after it. The row with a
    // colon shows that the user name ends at the first colon: "owner:right horse:" is the owner
    // with the password "right horse:", which is wrong.
    for (const Case& c : cases) {
        std::map<std::string, std::string> f = whoami(Request().get("/app/probe/whoami").as(c.user, c.password));
        EXPECT_EQ(c.role, f["role"]) << c.name;
        EXPECT_EQ(c.userName, f["user"]) << c.name;
        EXPECT_EQ("Basic", f["HTTPRequest.CRED_SCHEME"]) << c.name;
        EXPECT_EQ(c.credInfo, f["HTTPRequest.CRED_INFO"]) << c.name;
    }
    // A cross-site request with the right password must still lose the password before it reaches
    // a plug-in, although the credentials themselves are not accepted.
    std::map<std::string, std::string> crossSite =
        whoami(Request().get("/app/probe/whoami").as("owner", "right horse").header("Sec-Fetch-Site", "cross-site"));
    EXPECT_EQ("owner:", crossSite["HTTPRequest.CRED_INFO"]);
    std::map<std::string, std::string> other = whoami(Request().get("/app/probe/whoami").header("Authorization", "Digest x=1"));
    EXPECT_EQ("0", other["role"]);
    EXPECT_EQ(0u, other.count("HTTPRequest.CRED_INFO")) << "only Basic credentials are read";

    Reply xml = send(Request().get("/app/probe/xml").as("owner", "right horse"));
    EXPECT_EQ(200, xml.status);
    EXPECT_EQ("text/xml; charset=utf-8", xml.header("Content-Type"));
    EXPECT_EQ("<result><title>probe</title><ok>1</ok><message>hello</message></result>", xml.body);
}

TEST_F(WebServerTest, WrongOwnerPasswordsAreCountedUntilThePeerIsLocked) {
    // The capture has to exist before the first guess, since it is searched afterwards for the
    // lock message and for the guessed password, which must not be logged.
    TestSupport::LogCapture log("Credentials");
    for (int i = 0; i < 5; ++i) EXPECT_EQ("0", whoami(Request().get("/app/probe/whoami").as("owner", "guess"))["role"]);
    // The right password is refused as well once five guesses have failed, so a correct guess
    // cannot be told from a wrong one while the lock holds.
    EXPECT_EQ("0", whoami(Request().get("/app/probe/whoami").as("owner", "right horse"))["role"]) << "locked";
    EXPECT_NE(std::string::npos, log.all().find("locked"));
    EXPECT_EQ(std::string::npos, log.all().find("guess"));
}

TEST_F(WebServerTest, OnlyALoopbackRequestThatIsNotCrossSiteIsLocal) {
    const std::string self = "http://127.0.0.1:" + std::to_string(m_port);
    // Location "100" stands for a local request and "0" for one that is not. The same address with
    // port 1 is another origin, so matching the host name alone would not be enough, and
    // X-Location shows a header with no influence.
    struct Case {
        const char* header;
        std::string value;
        const char* location;
    } cases[] = {
        {"", "", "100"},
        {"Origin", self, "100"},
        {"Origin", "http://evil.example", "0"},
        {"Origin", "null", "0"},
        {"Origin", "http://127.0.0.1:1", "0"},
        {"Sec-Fetch-Site", "none", "100"},
        {"Sec-Fetch-Site", "same-origin", "100"},
        {"Sec-Fetch-Site", "same-site", "0"},
        {"Sec-Fetch-Site", "cross-site", "0"},
        {"X-Location", "100", "100"},
        {"Host", "localhost:" + std::to_string(m_port), "100"},
        {"Host", "evil.example:" + std::to_string(m_port), "0"},
    };
    for (const Case& c : cases) {
        Request request;
        request.get("/app/probe/whoami");
        // The first row has an empty header name and stands for a plain request with nothing
        // added.
        if (*c.header) request.header(c.header, c.value);
        // A rebound name: the page's own origin, so the browser calls it same-origin.
        if (c.value.find("evil.example:") == 0) request.header("Origin", "http://" + c.value);
        EXPECT_EQ(c.location, whoami(request)["location"]) << c.header << ": " << c.value;
    }
    Request crossWithOwner;
    crossWithOwner.get("/app/probe/whoami").as("owner", "right horse").header("Origin", "http://evil.example");
    std::map<std::string, std::string> f = whoami(crossWithOwner);
    EXPECT_EQ("0", f["role"]) << "another site's page must not act with the owner's remembered credentials";
    EXPECT_EQ("0", f["location"]) << "credentials do not make a cross-site request local";
    Request crossSiteFetch;
    crossSiteFetch.get("/app/probe/whoami").as("owner", "right horse").header("Sec-Fetch-Site", "cross-site");
    EXPECT_EQ("0", whoami(crossSiteFetch)["role"]);
    // The counterpart of the two requests above: the same credentials from the server's own origin
    // give role 100, so the zeros come from the origin and not from the password.
    Request sameOrigin;
    sameOrigin.get("/app/probe/whoami").as("owner", "right horse").header("Origin", self).header("Sec-Fetch-Site", "same-origin");
    EXPECT_EQ("100", whoami(sameOrigin)["role"]);
}

TEST_F(WebServerTest, OwnerCredentialsCountOnlyFromThisServersPagesAndUnderItsNames) {
    // Makes shares.example.org a name of this server for the rows below. Without it, the four rows
    // that expect role 100 or 0 under that host would not test the public address at all.
    setting("PublicBaseURL", "https://shares.example.org/nerova/");
    const std::string port = std::to_string(m_port);
    const std::string self = "http://127.0.0.1:" + port;
    // A row can hold several headers because they are weighed against each other. A foreign
    // Referer alone costs the owner's role, yet with a matching Origin or a same-origin
    // Sec-Fetch-Site it does not count. Host names are compared whole and without regard to case,
    // so 127.0.0.1.evil.example gains nothing from its beginning. An https origin with port 8443
    // differs from the public address, whose port is 443 by default.
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        const char* role;
    } cases[] = {
        {{{"Referer", "http://evil.example/page.html"}}, "0"},
        {{{"Referer", "http://127.0.0.1:1/app/probe/"}}, "0"},
        {{{"Referer", "null"}}, "0"},
        {{{"Referer", self + "/app/probe/page.html?x=1"}}, "100"},
        {{{"Referer", "http://evil.example/"}, {"Sec-Fetch-Site", "same-origin"}}, "100"},
        {{{"Referer", "http://evil.example/"}, {"Origin", self}}, "100"},
        {{{"Host", "evil.example:" + port}}, "0"},
        {{{"Host", "127.0.0.1.evil.example"}}, "0"},
        {{{"Host", "localhost:" + port}}, "100"},
        {{{"Host", "127.0.0.2:" + port}}, "100"},
        {{{"Host", "[::1]:" + port}}, "100"},
        {{{"Host", "SHARES.example.org"}}, "100"},
        {{{"Host", "shares.example.org"}, {"Referer", "https://shares.example.org/nerova/app/fenwyk/"}}, "100"},
        {{{"Host", "shares.example.org"}, {"Origin", "https://shares.example.org"}}, "100"},
        {{{"Host", "shares.example.org"}, {"Origin", "https://shares.example.org:8443"}}, "0"},
    };
    for (const Case& c : cases) {
        Request request;
        request.get("/app/probe/whoami").as("owner", "right horse");
        std::string label;
        // The headers are also gathered into a label, since a bare role in a failure would not
        // tell which row it belongs to.
        for (const auto& h : c.headers) {
            request.header(h.first, h.second);
            label += h.first + ": " + h.second + "; ";
        }
        std::map<std::string, std::string> f = whoami(request);
        EXPECT_EQ(c.role, f["role"]) << label;
        if (std::string(c.role) == "0") {
            EXPECT_EQ("0", f["location"]) << label;
        }
    }
}

TEST_F(WebServerTest, ResourcesComeWithTheirTypeAndCachingAndTheLoginDemandAsks) {
    Reply css = get("/app/probe/style.css");
    EXPECT_EQ(200, css.status);
    EXPECT_EQ("text/css", css.header("Content-Type"));
    EXPECT_EQ("max-age=1800", css.header("Cache-Control"));
    EXPECT_EQ("body { color: black; }", css.body);

    // A resource that does not exist and one that is empty are treated alike: a page that says so,
    // with status 200 and the same caching as a found resource. A 200 from the probe is therefore
    // no proof that the resource exists.
    for (const char* missing : {"/app/probe/nothing.css", "/app/probe/empty.txt"}) {
        Reply page = get(missing);
        EXPECT_EQ(200, page.status) << missing;
        EXPECT_EQ("text/html", page.header("Content-Type")) << missing;
        EXPECT_EQ("max-age=1800", page.header("Cache-Control")) << missing;
        EXPECT_NE(std::string::npos, page.body.find("unable to find")) << missing;
    }

    // Without credentials the answer is a 401 that makes a browser ask for a login. It carries no
    // Cache-Control, unlike the other resources, as a stored demand would stand in the way of the
    // image after the login.
    Reply demand = get("/app/probe/force_auth.gif");
    EXPECT_EQ(401, demand.status);
    EXPECT_EQ("Basic realm=\"Nerova Probe\"", demand.header("WWW-Authenticate"));
    EXPECT_EQ("", demand.header("Cache-Control"));
    EXPECT_NE(std::string::npos, demand.body.find("Invalid Authorization"));

    // Credentials of an unknown user are enough to get the image. The demand asks that something
    // be sent; whether it is right is decided elsewhere.
    Reply image = send(Request().get("/app/probe/force_auth.gif").as("someone", "anything"));
    EXPECT_EQ(200, image.status);
    EXPECT_EQ("image/gif", image.header("Content-Type"));
    EXPECT_EQ("GIF89a-probe", image.body);
}

TEST_F(WebServerTest, SilenceEndsAsNotFoundAndOnlyTheFirstOfTwoRepliesIsUsed) {
    // Waiting for a service that stays silent takes as long as the reply time-out, so it is
    // shortened for this one request. It goes back to its usual length before the next one, which
    // has to be answered and not timed out.
    shortReplyTimeout();
    Reply silent = get("/app/probe/silent?tag=silent");
    EXPECT_EQ(404, silent.status);
    EXPECT_EQ("text/html; charset=utf-8", silent.header("Content-Type"));
    usualReplyTimeout();

    TestSupport::LogCapture log("SyncProxyService");
    Reply twice = get("/app/probe/twice");
    EXPECT_EQ(200, twice.status);
    EXPECT_EQ("first", twice.body) << "replies are taken in the order their service posts them";
    // The second reply may be dropped after the client already has the first, so the log is polled
    // instead of read once.
    EXPECT_TRUE(waitFor([&] { return log.all().find("Dropped a reply") != std::string::npos; }));
    EXPECT_EQ(200, get("/app/probe/xml").status) << "the dropped reply harms no later request";
}

TEST_F(WebServerTest, ARequestNobodyWaitsForAnyMoreIsCancelledAtItsService) {
    // The reply time-out: the service hears of it with the core's authentication.
    shortReplyTimeout();
    EXPECT_EQ(404, get("/app/probe/silent?tag=timeout").status);
    std::map<std::string, std::string> cancelled = completions("timeout", 1, "CANCELSYNC");
    EXPECT_EQ("1", cancelled["count"]);
    EXPECT_EQ("100", cancelled["source"]);
    EXPECT_EQ("100", cancelled["role"]);

    // A client that leaves while its request waits; the time-out is far away.
    setting(Nerova::System::ServerSettings::REPLY_TIMEOUT_MS, "60000");
    {
        // The socket lives in this inner block, and leaving the block closes it. That is the
        // moment the client goes away.
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(m_port)));
        const std::string request = "GET /app/probe/silent?tag=left HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        socket.sendBytes(request.data(), static_cast<int>(request.size()));
        // Closing before the service has the request would test something else, so the block waits
        // for the probe to have counted it.
        ASSERT_EQ("1", completions("left", 1, "silent")["count"]) << "the request reached the service";
    }
    // This wait ends after some ten seconds while the reply time-out is sixty, so a notice seen
    // here was caused by the client leaving and not by the time-out.
    EXPECT_EQ("1", completions("left", 1, "CANCELSYNC")["count"]) << "the request still waits for its time-out";

    EXPECT_EQ(200, get("/app/probe/xml").status);
    EXPECT_EQ("0", get("/app/probe/completions?tag=xml&notice=CANCELSYNC").fields()["count"]) << "an answered request is not cancelled";
}

TEST_F(WebServerTest, AFileReplyThatIsDroppedStillEndsItsTransfer) {
    const std::string bytes = writeFile("late.bin", 1000);
    const std::string base = "/app/probe/sendfile?path=" + m_dir.file("late.bin");

    // Too late: the request has had its answer, the file is never sent.
    shortReplyTimeout();
    // The request ends in a 404 while the service still holds its reply back. No transfer has been
    // reported at that point, which the zero below confirms before the reply is released.
    EXPECT_EQ(404, get(base + "&tag=late&late=1").status);
    usualReplyTimeout();
    EXPECT_EQ("0", get("/app/probe/completions?tag=late").fields()["count"]);
    // Lets the held reply go. It finds nobody waiting, and the service must still hear that its
    // file is finished with, or it would wait for that notice for good.
    EXPECT_EQ("released 1", get("/app/probe/release?tag=late").body);
    EXPECT_EQ("1", completions("late", 1)["count"]);

    // A second reply naming a file: the first is sent, and each ends once.
    Reply twice = get(base + "&tag=twice&twice=1");
    EXPECT_EQ(200, twice.status);
    EXPECT_TRUE(twice.body == bytes);
    // Two replies each named the file, so two ends are expected although the client received the
    // file once.
    std::map<std::string, std::string> done = completions("twice", 2);
    EXPECT_EQ("2", done["count"]);
    EXPECT_EQ("100", done["role"]);
}

TEST_F(WebServerTest, ReplyFieldsBecomeHeadersWithoutControlCharacters) {
    // The values arrive percent-encoded and hold line ends once decoded. Those characters are
    // removed and the rest is joined, so "text/plain", a line end and "X-Injected: yes" become the
    // single value "text/plainX-Injected: yes" and no second header. The rows also cover the
    // status: LOCATION gives 302, a realm 401, no body 204, and the values 99 and 700, just
    // outside what is accepted, 500.
    struct Case {
        const char* query;
        int status;
        std::map<std::string, std::string> headers; // "" = absent
        const char* body;
    } cases[] = {
        {"Content-Type=text/plain%0D%0AX-Injected:%20yes&body=x", 200,
         {{"Content-Type", "text/plainX-Injected: yes"}, {"X-Injected", ""}}, "x"},
        {"Cache-Control=no-store%0ASet-Cookie:%20a=b&body=x", 200, {{"Cache-Control", "no-storeSet-Cookie: a=b"}, {"Set-Cookie", ""}}, "x"},
        {"Content-Disposition=attachment;%20filename=%22a.txt%22%0D%0A%0D%0Abody&body=x", 200,
         {{"Content-Disposition", "attachment; filename=\"a.txt\"body"}}, "x"},
        {"Content-Encoding=identity%09%7F&body=x", 200, {{"Content-Encoding", "identity"}}, "x"},
        {"LOCATION=/elsewhere%0D%0ASet-Cookie:%20a=b&body=moved", 302, {{"Location", "/elsewhereSet-Cookie: a=b"}, {"Set-Cookie", ""}}, "moved"},
        {"AUTHENTICATION_REALM=My%20%22Realm%22%0D%0AX:%201&body=who", 401,
         {{"WWW-Authenticate", "Basic realm=\"My \\\"Realm\\\"X: 1\""}, {"X", ""}}, "who"},
        {"ALLOW=1&DIRNAME=/tmp/up&body=ok", 200, {{"ALLOW", ""}, {"DIRNAME", ""}}, "ok"},
        {"Status=403&Content-Type=text/plain&body=no", 403, {}, "no"},
        {"body=plain", 200, {}, "plain"},
        {"Content-Type=text/plain", 204, {}, ""},
        {"Status=99&body=x", 500, {}, nullptr},
        {"Status=700&body=x", 500, {}, nullptr},
    };
    for (const Case& c : cases) {
        Reply reply = get(std::string("/app/probe/reply?") + c.query);
        EXPECT_EQ(c.status, reply.status) << c.query;
        for (const auto& h : c.headers) {
            if (h.second.empty())
                EXPECT_FALSE(reply.response.has(h.first)) << c.query << ": " << h.first;
            else
                EXPECT_EQ(h.second, reply.header(h.first)) << c.query;
        }
        // A null body means the text is not compared, as in the two rows that end in 500. An empty
        // string, in contrast, demands an empty body.
        if (c.body) {
            EXPECT_EQ(c.body, reply.body) << c.query;
        }
    }
}

TEST_F(WebServerTest, SendFileStreamsWholeHeadAndOneRangeAndReportsEachEnd) {
    const std::string bytes = writeFile("data.bin", 1 << 20);
    const std::string path = m_dir.file("data.bin");
    const std::string base = "/app/probe/sendfile?path=" + path + "&type=application/x-test&disposition=attachment;%20filename=%22data.bin%22";

    Reply whole = get(base + "&tag=whole");
    EXPECT_EQ(200, whole.status);
    EXPECT_EQ("application/x-test", whole.header("Content-Type"));
    EXPECT_EQ("attachment; filename=\"data.bin\"", whole.header("Content-Disposition"));
    EXPECT_EQ(std::to_string(bytes.size()), whole.header("Content-Length"));
    EXPECT_EQ("bytes", whole.header("Accept-Ranges"));
    // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of text twice.
    EXPECT_TRUE(whole.body == bytes);

    Request head;
    // get() hands back the request itself, so the assignment changes the method of head after its
    // path has been set.
    head.get(base + "&tag=head").method = "HEAD";
    Reply headers = send(head);
    EXPECT_EQ(200, headers.status);
    EXPECT_EQ(std::to_string(bytes.size()), headers.header("Content-Length"));
    EXPECT_EQ("", headers.body);

    // Both ends of a range are included: 1000-1999 is 1000 bytes, the same as substr(1000, 1000).
    // The tail request below names no start and means the last seven bytes.
    Reply part = send(Request().get(base + "&tag=range").header("Range", "bytes=1000-1999"));
    EXPECT_EQ(206, part.status);
    EXPECT_EQ("bytes 1000-1999/" + std::to_string(bytes.size()), part.header("Content-Range"));
    EXPECT_TRUE(part.body == bytes.substr(1000, 1000));

    Reply tail = send(Request().get(base + "&tag=tail").header("Range", "bytes=-7"));
    EXPECT_EQ(206, tail.status);
    EXPECT_EQ(bytes.substr(bytes.size() - 7), tail.body);

    // The last byte has the index size - 1, so a range that starts at size, here 1048576, lies
    // just behind the end and is answered with 416 and the true length.
    Reply outside = send(Request().get(base + "&tag=outside").header("Range", "bytes=" + std::to_string(bytes.size()) + "-"));
    EXPECT_EQ(416, outside.status);
    EXPECT_EQ("bytes */" + std::to_string(bytes.size()), outside.header("Content-Range"));

    Reply gone = get("/app/probe/sendfile?path=" + m_dir.file("gone.bin") + "&tag=gone");
    EXPECT_EQ(404, gone.status);
    // The reply named a download file name, if at all, for a file that could not be opened; the
    // error page must not carry it.
    EXPECT_EQ("", gone.header("Content-Disposition"));
    Reply folder = get("/app/probe/sendfile?path=" + m_dir.path() + "&tag=folder");
    EXPECT_EQ(404, folder.status) << "only regular files are sent";

    // Every kind of end is reported exactly once, including those that sent no file bytes: HEAD, a
    // range outside the file, a missing file and a folder.
    for (const char* tag : {"whole", "head", "range", "tail", "outside", "gone", "folder"}) {
        std::map<std::string, std::string> done = completions(tag, 1);
        EXPECT_EQ("1", done["count"]) << tag;
        EXPECT_EQ("100", done["source"]) << tag;
        EXPECT_EQ("100", done["role"]) << tag;
    }
    EXPECT_EQ("0", get("/app/probe/completions?tag=<unknown token>").fields()["count"]);
}

TEST_F(WebServerTest, AFileGoesOutWithItsValidatorsNeverSniffedAndScriptTypesSandboxed) {
    const std::string bytes = writeFile("page.html", 5000);
    // The type stands last so that each request below can append its own. A plus sign in it is
    // written %2B, because a bare one would be read as a space in a query.
    const std::string base = "/app/probe/sendfile?tag=valid&path=" + m_dir.file("page.html") + "&type=";
    const Reply first = get(base + "text/html");
    const std::string etag = first.header("ETag");
    EXPECT_EQ('"', etag.front());
    EXPECT_EQ('"', etag.back());
    EXPECT_NE("", first.header("Last-Modified"));
    EXPECT_EQ("nosniff", first.header("X-Content-Type-Options"));
    EXPECT_EQ("sandbox", first.header("Content-Security-Policy"));
    for (const char* type : {"text/html;%20charset=utf-8", "application/xhtml%2Bxml", "image/svg%2Bxml", "text/xml", "application/xml",
                             "application/atom%2Bxml"})
        EXPECT_EQ("sandbox", get(base + type).header("Content-Security-Policy")) << type;
    // Types that cannot run a script go out without the sandbox, but the ban on sniffing stays,
    // since a browser could otherwise treat their content as a page.
    for (const char* type : {"image/png", "text/plain", "application/octet-stream", "audio/mpeg"}) {
        const Reply plain = get(base + type);
        EXPECT_EQ("", plain.header("Content-Security-Policy")) << type;
        EXPECT_EQ("nosniff", plain.header("X-Content-Type-Options")) << type;
    }

    // A resume of this version gets the rest; of another, the whole file as it is now.
    const Reply resumed = send(Request().get(base + "text/plain").header("Range", "bytes=4000-").header("If-Range", etag));
    EXPECT_EQ(206, resumed.status);
    EXPECT_TRUE(resumed.body == bytes.substr(4000));
    // The bytes depend on their position alone, so the new file begins with the same 5000 bytes
    // and differs by its length. A client that joined the new end to its old beginning would not
    // notice, which is why the tag has to change.
    const std::string changed = writeFile("page.html", 6000);
    EXPECT_NE(etag, get(base + "text/plain").header("ETag"));
    // The tag no longer matches, so the range is set aside and the whole file comes with 200
    // instead of 206.
    const Reply stale = send(Request().get(base + "text/plain").header("Range", "bytes=4000-").header("If-Range", etag));
    EXPECT_EQ(200, stale.status);
    EXPECT_TRUE(stale.body == changed) << stale.body.size() << " bytes";
    EXPECT_EQ(206, send(Request().get(base + "text/plain").header("Range", "bytes=4000-")).status) << "a plain range needs no validator";
}

TEST_F(WebServerTest, AClientThatGoesAwayMidTransferStillEndsTheTransferOnce) {
    TestSupport::LogCapture log("HTTP");
    // At 32 MiB the file is far larger than what the socket buffers take in, so the server is
    // still sending when the client leaves.
    writeFile("big.bin", 32 << 20);
    Poco::Net::StreamSocket socket(Poco::Net::IPAddress::IPv4);
    // Set before connecting, because the window a connection can offer is settled while it is
    // being set up.
    socket.setReceiveBufferSize(4096);
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(m_port)));
    const std::string request = "GET /app/probe/sendfile?tag=abort&path=" + m_dir.file("big.bin") +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    char buffer[1024];
    int received = 0;
    // Reads until the transfer is clearly under way. Leaving earlier could end the request before
    // the file was opened.
    while (received < 4096) {
        const int n = socket.receiveBytes(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        received += n;
    }
    socket.close();
    std::map<std::string, std::string> done = completions("abort", 1);
    EXPECT_EQ("1", done["count"]);
    EXPECT_TRUE(waitFor([&] { return log.all().find("aborted") != std::string::npos; }));
    // Leaves time for a second, unwanted report to arrive. The count is then read once and must
    // still be one.
    Poco::Thread::sleep(100);
    EXPECT_EQ("1", get("/app/probe/completions?tag=abort").fields()["count"]) << "reported once";
}

TEST_F(WebServerTest, PathsReachLoadedPluginsOnlyWithTheOperationDecodedOnce) {
    // The path is decoded one time: "a%2541%20b" becomes "a%41 b", where a second pass would give
    // "aA b". An escape that is not hexadecimal is refused with 400. The core's own services
    // answer 404 just like a plug-in that does not exist, so a client cannot tell them apart.
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* bodyHas;
    } cases[] = {
        {"GET", "/app/probe/echo/a%2541%20b", 200, "echo/a%41 b"},
        {"GET", "/app/probe/echo/x%2Fy/z", 200, "echo/x/y/z"},
        {"GET", "/app/pro%62e/echo/q", 200, "echo/q"},
        {"GET", "/app/probe/echo/%zz", 400, nullptr},
        {"GET", "/app/SyncProxyService/SYNC", 404, nullptr},
        {"GET", "/app/TimerService/START", 404, nullptr},
        {"GET", "/app/UserManager/downloadfile?filepath=/etc/hostname", 404, nullptr},
        {"GET", "/app/nosuch/whoami", 404, nullptr},
        {"GET", "/nothing", 404, nullptr},
        {"GET", "/ui/", 404, "not part of this server"},
        {"GET", "/ui/index.html", 404, "not part of this server"},
        {"PROPFIND", "/app/probe/whoami", 405, nullptr},
        {"PUT", "/app/probe/whoami", 405, nullptr},
        {"GET", "http://127.0.0.1/app/probe/echo/abs", 200, "echo/abs"},
    };
    for (const Case& c : cases) {
        Request request;
        request.get(c.target).method = c.method;
        Reply reply = send(request);
        EXPECT_EQ(c.status, reply.status) << c.method << " " << c.target;
        if (c.bodyHas) {
            EXPECT_NE(std::string::npos, reply.body.find(c.bodyHas)) << c.target << ": " << reply.body;
        }
        if (c.status == 405) {
            EXPECT_EQ("GET, HEAD, POST", reply.header("Allow"));
        }
    }
}

TEST_F(WebServerTest, OperationsOnlyTheCoreAndPluginsSendAreNeverRoutedFromAPath) {
    for (const char* name : {"SEND_FILE_COMPLETE", "START_WEBDAV_REQ", "CANCELSYNC", "TIMER", "GETFILE", "START_UPLOAD", "FINISH_UPLOAD",
                             "SYNC", "imageprecache"}) {
        for (const char* method : {"GET", "POST"}) {
            Request request;
            // post() sets path and body, and the method is then overwritten, so both methods are
            // tried on the same path.
            request.post(std::string("/app/probe/") + name, "x=1").method = method;
            EXPECT_EQ(404, send(request).status) << method << " " << name;
        }
    }
    EXPECT_EQ("0", get("/app/probe/completions?tag=<unknown token>").fields()["count"]) << "the probe heard a browser speak as the core";
    // Only names written the core's way are kept out.
    EXPECT_EQ(200, get("/app/probe/Timer").status);
    // The probe answers 200 even for a resource it lacks, so the status shows here that the name
    // was let through and not that something was found. Upper case alone is no reason to refuse a
    // name.
    EXPECT_EQ(200, get("/app/probe/STYLE.CSS").status);
    EXPECT_EQ("whoami", whoami(Request().get("/app/probe/whoami"))["operation"]);
}

TEST_F(WebServerTest, MultipartBodiesGoOnlyToUploadsAndLargeBodiesAreRefused) {
    Reply upload = send(Request().post("/app/probe/whoami", "--b\r\n\r\nx\r\n--b--\r\n", "multipart/form-data; boundary=b"));
    EXPECT_EQ(415, upload.status);

    // The limit is inclusive: 1000 bytes are delivered and 1001 are refused with 413.
    setting(Nerova::System::ServerSettings::MAX_REQUEST_BODY_BYTES, "1000");
    EXPECT_EQ(1000, whoami(Request().post("/app/probe/whoami", std::string(1000, 'x')))["body"].size());
    Reply large = send(Request().post("/app/probe/whoami", std::string(1001, 'x')));
    EXPECT_EQ(413, large.status);

    // Without a declared length the cap holds as well.
    EXPECT_EQ(413, send(Request().post("/app/probe/whoami", std::string(5000, 'y')).chunked()).status);
}

TEST_F(WebServerTest, TheUserManagerServesOnlyStampedGuestRequests) {
    // Opens the test's directory for downloads. The rows further down that expect 403 lie outside
    // it, are the directory itself, or name a file that is not there.
    setting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_dir.path());
    const std::string bytes = writeFile("photo one.jpg", 5000);
    // The space in the file name has to be written %20, since a bare one would end the target in
    // the request line.
    const std::string query = "?filepath=" + m_dir.file("photo%20one.jpg");
    // A request straight to /app/UserManager is answered with 404, so these go through the probe,
    // which passes them on. stamp=1 marks them as allowed; without it, or with stamp=0, the same
    // file gives 403.
    Reply download = get("/app/probe/touser/downloadfile" + query + "&stamp=1");
    EXPECT_EQ(200, download.status);
    EXPECT_EQ("image/jpeg", download.header("Content-Type"));
    EXPECT_EQ("attachment; filename=\"photo one.jpg\"", download.header("Content-Disposition"));
    EXPECT_TRUE(download.body == bytes);
    EXPECT_EQ(403, get("/app/probe/touser/downloadfile" + query).status);
    EXPECT_EQ(403, get("/app/probe/touser/downloadfile" + query + "&stamp=0").status);
    EXPECT_EQ(501, get("/app/probe/touser/getvideocaps?name=x.mp4&stamp=1").status);
    // Only what the server may send: no folder, nothing outside the roots or of the profile,
    // whatever the stamp says.
    std::ofstream(m_profile + "/secret.txt") << "hashes";
    for (const std::string& path : {m_dir.path(), m_profile + "/secret.txt", std::string("/etc/hostname"), m_dir.file("none.jpg")})
        EXPECT_EQ(403, get("/app/probe/touser/downloadfile?filepath=" + path + "&stamp=1").status) << path;
    // "%2520" is decoded once to "%20", which names a file that does not exist. Decoding it again
    // would give the space and reach the real photo.
    EXPECT_EQ(403, get("/app/probe/touser/downloadfile?filepath=" + m_dir.file("photo%2520one.jpg") + "&stamp=1").status)
        << "the path is read once, as the share plug-in tested it";
}

TEST_F(WebServerTest, ATextNamesUTF8WhenItsFirstBytesAreUTF8) {
    setting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_dir.path());
    // One byte short of 64 KiB, so that the rows can place a character exactly on the edge.
    const std::string ascii(64 * 1024 - 1, 'a');
    // In cut.txt the first byte of a two-byte character is the last one looked at, and its other
    // half is not held against it. In late.txt the bad byte is at 65536, just past the part that
    // is judged. In early.txt it is at 65534 and is followed by an 'a' still inside, which cannot
    // continue a character, so the text is not UTF-8. The literal of overlong.txt is split because
    // the 'e' of "etc" would otherwise be read as a hex digit.
    const struct {
        const char* name;
        std::string bytes;
        const char* type;
    } cases[] = {
        {"hello.txt", "H\xc3\xa9llo w\xc3\xb6rld", "text/plain; charset=utf-8"},
        {"plain.txt", "plain", "text/plain; charset=utf-8"},
        {"page.html", "<p>\xe2\x82\xac</p>", "text/html; charset=utf-8"},
        {"latin.txt", "H\xe9llo w\xf6rld", "text/plain"},
        {"overlong.txt", "\xc0\xaf" "etc", "text/plain"},
        // Judged by the first 64 KiB: a character they cut counts, what follows them does not.
        {"cut.txt", ascii + "\xc3\xa9 and on", "text/plain; charset=utf-8"},
        {"late.txt", ascii + "a" + "\xe9", "text/plain; charset=utf-8"},
        {"early.txt", ascii.substr(1) + "\xe9" + "ab", "text/plain"},
        {"photo.jpg", "H\xc3\xa9llo", "image/jpeg"},
    };
    for (const auto& c : cases) {
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before it is asked for.
        std::ofstream(m_dir.file(c.name), std::ios::binary) << c.bytes;
        Reply download = get("/app/probe/touser/downloadfile?filepath=" + m_dir.file(c.name) + "&stamp=1");
        EXPECT_EQ(200, download.status) << c.name;
        EXPECT_EQ(c.type, download.header("Content-Type")) << c.name;
        EXPECT_TRUE(download.body == c.bytes) << c.name;
    }
}

TEST_F(WebServerTest, GuestCredentialsTravelOnlyWhileThePeerIsNotLockedAndNeverWriteCrossSite) {
    ASSERT_LT(0, Nerova::API::GuestUserManager::guestUserAdd("gus", "gus pw"));
    const std::string self = "http://127.0.0.1:" + std::to_string(m_port);
    // A guest keeps the role on a cross-site read but loses it on a cross-site write, and the
    // owner loses it on such a write as well. Where the role is lost, the credential rows must be
    // missing too, or a plug-in could check them itself and let the write through.
    struct Case {
        const char* label;
        Request request;
        const char* role;
        bool rows;
    } cases[] = {
        {"a guest", Request().get("/app/probe/whoami").as("gus", "gus pw"), "30", true},
        {"a cross-site read", Request().get("/app/probe/whoami").as("gus", "gus pw").header("Sec-Fetch-Site", "cross-site"), "30", true},
        {"a cross-site write", Request().post("/app/probe/whoami", "path=x").as("gus", "gus pw").header("Origin", "http://evil.example"), "0", false},
        {"a cross-site owner write", Request().post("/app/probe/whoami", "x=1").as("owner", "right horse").header("Sec-Fetch-Site", "cross-site"), "0", false},
        {"a same-origin write", Request().post("/app/probe/whoami", "path=x").as("gus", "gus pw").header("Origin", self), "30", true},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> f = whoami(c.request);
        EXPECT_EQ(c.role, f["role"]) << c.label;
        EXPECT_EQ(c.rows, f.count("HTTPRequest.CRED_INFO") == 1) << c.label;
        EXPECT_EQ(c.rows, f.count("HTTPRequest.CRED_SCHEME") == 1) << c.label;
        // One side of the comparison is a std::string so that the text is compared and not two
        // pointers.
        EXPECT_EQ(c.role == std::string("30") ? "gus" : "", f["user"]) << c.label;
    }

    // The requests above carried right passwords and must not have counted as failures, or the
    // lock would come before the fifth attempt.
    for (int i = 0; i < 4; ++i) {
        std::map<std::string, std::string> f = whoami(Request().get("/app/probe/whoami").as("gus", "guess"));
        EXPECT_EQ("0", f["role"]);
        EXPECT_EQ("gus:guess", f["HTTPRequest.CRED_INFO"]) << "passed on for the plug-ins to count";
    }
    // The fifth failure locks the peer, and the lock applies to this very request: its credentials
    // are already held back.
    std::map<std::string, std::string> fifth = whoami(Request().get("/app/probe/whoami").as("gus", "guess"));
    EXPECT_EQ(0u, fifth.count("HTTPRequest.CRED_INFO")) << "the failure that locks the peer";
    // Even the right password is not passed on now. A plug-in that received it could otherwise let
    // the guest in past the lock.
    std::map<std::string, std::string> locked = whoami(Request().get("/app/probe/whoami").as("gus", "gus pw"));
    EXPECT_EQ("0", locked["role"]);
    EXPECT_EQ("", locked["user"]);
    EXPECT_EQ(0u, locked.count("HTTPRequest.CRED_INFO"));
    EXPECT_EQ(0u, locked.count("HTTPRequest.CRED_SCHEME"));
}

TEST_F(WebServerTest, AShortLinkRedirectsToItsTarget) {
    std::string key;
    // The key is filled in by the call and becomes part of the address requested next.
    ASSERT_TRUE(Nerova::ShortURLManager()->addShortURL("/app/probe/xml", key));
    Reply moved = get("/url" + key);
    EXPECT_EQ(302, moved.status);
    EXPECT_EQ("/app/probe/xml", moved.header("Location"));
    EXPECT_EQ(404, get("/urlnosuchkey").status);
}

TEST_F(WebServerTest, AnAnswerLeavesAsTheSameBytes) {
    std::ofstream(m_dir.file("small.txt")) << "small file";
    const std::string host = "Host: 127.0.0.1\r\n";
    // The expected text includes the order of the headers, so moving one in the server's answer
    // fails here. The length 71 is the size of the XML text, and the HEAD answer announces the
    // same number without sending it.
    struct Case {
        std::string request;
        // With the values of Date, ETag and Last-Modified left out.
        std::string answer;
    } cases[] = {
        {"GET /app/probe/xml HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 200 OK\r\nDate: \r\nConnection: Keep-Alive\r\nKeep-Alive: timeout=2\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 71\r\n\r\n"
         "<result><title>probe</title><ok>1</ok><message>hello</message></result>"},
        {"HEAD /app/probe/xml HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 200 OK\r\nDate: \r\nConnection: Keep-Alive\r\nKeep-Alive: timeout=2\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 71\r\n\r\n"},
        {"GET /app/probe/xml HTTP/1.0\r\n" + host + "\r\n",
         "HTTP/1.0 200 OK\r\nDate: \r\nConnection: Close\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 71\r\n\r\n"
         "<result><title>probe</title><ok>1</ok><message>hello</message></result>"},
        {"GET /app/probe/style.css HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 200 OK\r\nDate: \r\nConnection: Keep-Alive\r\nKeep-Alive: timeout=2\r\nContent-Type: text/css\r\nCache-Control: max-age=1800\r\nContent-Length: 22\r\n\r\n"
         "body { color: black; }"},
        {"GET /app/probe/reply?Content-Type=text/plain HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 204 No Content\r\nDate: \r\nConnection: Keep-Alive\r\nKeep-Alive: timeout=2\r\nContent-Type: text/plain\r\n\r\n"},
        {"GET /nothing HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 404 Not Found\r\nDate: \r\nConnection: Keep-Alive\r\nKeep-Alive: timeout=2\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 110\r\n\r\n"
         "<html><head><title>Not Found</title></head><body><h2>Not Found</h2><p>There is nothing here.</p></body></html>"},
        {"GET /app/probe/sendfile?tag=bytes&type=text/plain&path=" + m_dir.file("small.txt") + " HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 200 OK\r\nDate: \r\nConnection: Keep-Alive\r\nKeep-Alive: timeout=2\r\nContent-Type: text/plain; charset=utf-8\r\nETag: \r\nLast-Modified: \r\nX-Content-Type-Options: nosniff\r\n"
         "Accept-Ranges: bytes\r\nContent-Length: 10\r\n\r\nsmall file"},
    };
    // Empties the values that change with the time or the file, but keeps the names, so the test
    // still notices when one of these headers is missing or in another place.
    const std::regex varying("(Date|ETag|Last-Modified): [^\r]*\r\n");
    for (const Case& c : cases) {
        Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_port);
        ASSERT_TRUE(TestSupport::sendText(socket, c.request));
        // The flag tells rawAnswer that no body follows. Otherwise it would wait out its five
        // seconds for the 71 bytes a HEAD answer announces.
        const std::string answer = rawAnswer(socket, c.request.compare(0, 5, "HEAD ") == 0, 5000);
        EXPECT_EQ(c.answer, std::regex_replace(answer, varying, "$1: \r\n")) << c.request;
    }
}

TEST_F(WebServerTest, RequestsSentTogetherAreAnsweredInTheirOrder) {
    Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_port);
    const std::string host = "Host: 127.0.0.1\r\n";
    // A body, the next head, and part of the one after it in one write; its end comes later.
    ASSERT_TRUE(TestSupport::sendText(socket, "POST /app/probe/whoami HTTP/1.1\r\n" + host +
                                                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n"
                                                  "first=1GET /app/probe/style.css HTTP/1.1\r\n" + host + "\r\nGET /app/probe/x"));
    // The same string goes through all three reads, because answers on one connection can arrive
    // joined together, and what was read past one of them belongs to the next.
    std::string ahead;
    const TestSupport::RawReply whoami = TestSupport::readReply(socket, 5000, ahead);
    EXPECT_EQ(200, whoami.status);
    // The line end after "first=1" shows that the body stopped at its seven bytes. Without it, a
    // body that swallowed the following GET would match as well.
    EXPECT_NE(std::string::npos, whoami.body.find("body=first=1\n")) << whoami.body;
    const TestSupport::RawReply css = TestSupport::readReply(socket, 5000, ahead);
    EXPECT_EQ(200, css.status);
    EXPECT_EQ("body { color: black; }", css.body);
    // Completes the unfinished "/app/probe/x" to "/app/probe/xml". The server must have kept the
    // first part while it answered the two requests before it.
    ASSERT_TRUE(TestSupport::sendText(socket, "ml HTTP/1.1\r\n" + host + "\r\n"));
    const TestSupport::RawReply xml = TestSupport::readReply(socket, 5000, ahead);
    EXPECT_EQ(200, xml.status);
    EXPECT_NE(std::string::npos, xml.body.find("<message>hello</message>"));
}

TEST_F(WebServerTest, AHeadThatLeavesTheBodysEndInDoubtIsRefusedAndTheConnectionClosed) {
    // Two lengths that agree leave no doubt and are accepted; two that differ, a length with other
    // characters in it, or a coding the server does not read are refused.
    struct Case {
        const char* name;
        std::string fields;
        std::string body;
        int status;
    } cases[] = {
        {"two lengths that differ", "Content-Length: 5\r\nContent-Length: 7\r\n", "first=1", 400},
        {"a coding this server does not read beside a length", "Transfer-Encoding: gzip\r\nContent-Length: 7\r\n", "first=1", 400},
        {"chunked after another coding", "Transfer-Encoding: gzip, chunked\r\n", "7\r\nfirst=1\r\n0\r\n\r\n", 400},
        {"a length that is no number", "Content-Length: 7x\r\n", "first=1", 400},
        {"two lengths that agree", "Content-Length: 7\r\nContent-Length: 7\r\n", "first=1", 200},
        {"chunked", "Transfer-Encoding: chunked\r\n", "7\r\nfirst=1\r\n0\r\n\r\n", 200},
    };
    for (const Case& c : cases) {
        Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_port);
        ASSERT_TRUE(TestSupport::sendText(socket, "POST /app/probe/whoami HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                  "Content-Type: application/x-www-form-urlencoded\r\n" +
                                                      c.fields + "\r\n" + c.body));
        const TestSupport::RawReply reply = TestSupport::readReply(socket, 5000);
        EXPECT_EQ(c.status, reply.status) << c.name;
        // When the end of the body is unknown, so is the start of the next request, and bytes of
        // the body could be taken for one. The connection therefore has to close after the 400.
        if (c.status == 400) {
            EXPECT_TRUE(TestSupport::closedWithin(socket, 5000)) << c.name;
            continue;
        }
        EXPECT_NE(std::string::npos, reply.body.find("body=first=1\n")) << c.name;
        // A second request on the same connection is answered only if the server read the first
        // body to its exact end, so this checks the framing from the other side.
        ASSERT_TRUE(TestSupport::sendText(socket, "GET /app/probe/xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_EQ(200, TestSupport::readReply(socket, 5000).status) << c.name << ": the connection goes on";
    }
}

TEST_F(WebServerTest, AChunkedBodyCutBeforeItsLastChunkIsRefusedAndNeverDelivered) {
    // Cut inside a chunk, and between two.
    for (const char* cut : {"7\r\nfirst=", "7\r\nfirst=1\r\n"}) {
        Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_port);
        ASSERT_TRUE(TestSupport::sendText(socket, "POST /app/probe/silent?tag=cut HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                  "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                                      std::string(cut)));
        // Ends the sending direction alone. The server sees that no more will come, while the
        // client can still read the answer; closing the socket would give that up.
        socket.shutdownSend();
        EXPECT_EQ(400, TestSupport::readReply(socket, 5000).status) << cut;
    }
    // The probe counts the requests that reach its silent operation under their tag, so zero means
    // that neither cut body was delivered in part.
    EXPECT_EQ("0", get("/app/probe/completions?tag=cut&notice=silent").fields()["count"]) << "a cut body reached the service";
}

TEST_F(WebServerTest, TheOwnersPasswordCountsOnlyInARequestThatNamesThisServer) {
    // A missing Host line costs the owner's role but not the answer: the status is 200 in all four
    // rows, in HTTP/1.0 as in 1.1.
    struct Case {
        const char* line;
        const char* host;
        const char* role;
    } cases[] = {
        {"GET /app/probe/whoami HTTP/1.1", "", "0"},
        {"GET /app/probe/whoami HTTP/1.0", "", "0"},
        {"GET /app/probe/whoami HTTP/1.1", "Host: 127.0.0.1\r\n", "100"},
        {"GET /app/probe/whoami HTTP/1.0", "Host: localhost\r\n", "100"},
    };
    for (const Case& c : cases) {
        Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_port);
        // The head is written by hand so that a request without any Host line can be sent.
        ASSERT_TRUE(TestSupport::sendText(socket, std::string(c.line) + "\r\n" + c.host + basic("owner", "right horse") + "\r\n"));
        const TestSupport::RawReply reply = TestSupport::readReply(socket, 5000);
        EXPECT_EQ(200, reply.status) << c.line << " " << c.host;
        // The line ends on both sides make this match a whole line, not the tail of another
        // field's name or the beginning of a longer value.
        EXPECT_NE(std::string::npos, reply.body.find(std::string("\nrole=") + c.role + "\n")) << c.line << " " << c.host << reply.body;
    }
}
