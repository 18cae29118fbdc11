// The owner's share operations over real HTTP, through the real server program with the real
// share plug-in loaded.
#include "MorvathdProcess.h"
#include "support/RawHttp.h"
#include "support/TempDir.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>
#include <Poco/URI.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

const std::string OWNER_PASSWORD = "tea for two";
// Compared as a whole body, since the refusal can come with status 200 and the status alone would
// not show it.
const std::string BAD_ROLE = "<result><title>Authentication Failed</title><ok>0</ok><message>Bad Role</message></result>";

class ShareServerTest : public ::testing::Test {
protected:
    // Builds the profile with the commands, then edits its settings, then starts the server, which
    // must find all of it in place. A failed ASSERT in here keeps the test body from running.
    void SetUp() override {
        m_profile = m_dir.file("profile");
        m_shared = m_dir.file("shared");
        Poco::File(m_shared + "/Holiday Photos").createDirectories();
        ASSERT_EQ(0, TestSupport::runMorvathd({"--profile", m_profile, "set-password"}, OWNER_PASSWORD + "\n"));
        ASSERT_EQ(0, TestSupport::runMorvathd({"--profile", m_profile, "add-guest", "ann"}, "ann pw\n"));
        const std::string file = Poco::Path(Poco::Path::forDirectory(m_profile), "profile.properties").toString();
        // Loaded from the file that set-password made, so that saving adds two settings and loses
        // none.
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration(file));
        settings->setString("HttpPort", "0");
        // Only folders below this root may be shared; the tests use a sibling folder to see the
        // refusal.
        settings->setString("AllowedRoots", m_shared);
        settings->save(file);
        const std::string line = m_server.start({"--profile", m_profile, "--plugins", FENWYK_PLUGIN_DIR});
        // The port stays 0 unless the server printed its address line.
        ASSERT_NE(0, m_server.port()) << line;
    }

    TestSupport::Reply owner(TestSupport::Request request) { return m_server.send(request.as("owner", OWNER_PASSWORD)); }

    // Encodes a form value. The three extra characters have a meaning in form text: a plain "&"
    // would end the value and a plain "+" would be read as a space. Slashes stay as they are, so
    // "/Holiday Photos" becomes "/Holiday%20Photos".
    static std::string encoded(const std::string& text) {
        std::string out;
        Poco::URI::encode(text, "&=+", out);
        return out;
    }

    // A raw POST over the socket; its body is sent only as far as sent, the rest of its length never.
    TestSupport::RawReply post(Poco::Net::StreamSocket socket, const std::string& target, const std::string& body,
                               std::size_t sent, bool asOwner) {
        // Content-Length states the size of the whole body even when less is sent; that gap is
        // what the server has to notice.
        std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_server.port()) +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n";
        if (asOwner) {
            // This request is never sent; it only serves to build the Basic authorization value.
            Poco::Net::HTTPRequest credentials;
            Poco::Net::HTTPBasicCredentials("owner", OWNER_PASSWORD).authenticate(credentials);
            head += "Authorization: " + credentials.get("Authorization") + "\r\n";
        }
        // Connects the socket the caller made, which may belong to another user of the machine.
        TestSupport::connectLoopback(m_server.port(), socket);
        TestSupport::sendText(socket, head + "\r\n" + body.substr(0, sent));
        // Only a body cut short ends the sending side: the server takes a connection closed
        // while its answer is made for a client that left, and answers nothing.
        if (sent < body.size()) socket.shutdownSend();
        return TestSupport::readReply(socket, TestSupport::ANSWER_MS);
    }

    // The same POST with a chunked body: one chunk of the bytes sent, then the end of the
    // connection, never the last chunk.
    TestSupport::RawReply postCut(const std::string& target, const std::string& sent) {
        Poco::Net::HTTPRequest credentials;
        Poco::Net::HTTPBasicCredentials("owner", OWNER_PASSWORD).authenticate(credentials);
        const std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_server.port()) +
                                 "\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n"
                                 "Authorization: " + credentials.get("Authorization") + "\r\n\r\n";
        char size[32];
        // A chunk starts with its size in hexadecimal: 20 bytes are announced as "14".
        std::snprintf(size, sizeof size, "%zx\r\n", sent.size());
        Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_server.port());
        TestSupport::sendText(socket, head + size + sent + "\r\n");
        // Ends the sending direction only, so the answer can still be read.
        socket.shutdownSend();
        return TestSupport::readReply(socket, 10000);
    }

    // The closing bracket in the search text matters: the empty answer "<shares></shares>" does
    // not contain "<share>".
    bool hasShares() { return owner(TestSupport::Request().get("/app/fenwyk/getshares")).body.find("<share>") != std::string::npos; }

    // Gives the first share id in the answer, or "" when there is none. split() counts the whole
    // match as well as the group, hence 2 for a hit with the digits in match[1].
    std::string shareId(const std::string& xml) {
        Poco::RegularExpression id("<shareid>([0-9]+)</shareid>");
        std::vector<std::string> match;
        return id.split(xml, match) == 2 ? match[1] : "";
    }

    TestSupport::TempDir m_dir;
    std::string m_profile;
    std::string m_shared;
    TestSupport::MorvathdServer m_server;
};

} // namespace

// Follows one share through its life: an empty list, the addition, the listing, the deletion, and
// an empty list again.
TEST_F(ShareServerTest, TheOwnerListsAddsAndDeletesShares) {
    TestSupport::Reply empty = owner(TestSupport::Request().get("/app/fenwyk/getshares"));
    EXPECT_EQ(200, empty.status);
    EXPECT_EQ(std::string::npos, empty.body.find("<share>"));

    const std::string location = encoded(m_shared + "/Holiday Photos");
    TestSupport::Reply added =
        owner(TestSupport::Request().post("/app/fenwyk/addshare", "sharelocation=" + location + "&sharename=Holiday"));
    EXPECT_EQ(200, added.status);
    EXPECT_NE(std::string::npos, added.body.find("<sharename>Holiday</sharename>")) << added.body;
    const std::string id = shareId(added.body);
    ASSERT_FALSE(id.empty()) << added.body;

    TestSupport::Reply listed = owner(TestSupport::Request().get("/app/fenwyk/getshares"));
    EXPECT_NE(std::string::npos, listed.body.find("<sharename>Holiday</sharename>")) << listed.body;
    EXPECT_EQ("text/xml; charset=utf-8", listed.header("Content-Type"));

    const std::string outside = encoded(m_dir.file("elsewhere"));
    // The folder is really there, so the refusal can only come from its place outside the allowed
    // root.
    Poco::File(m_dir.file("elsewhere")).createDirectories();
    EXPECT_EQ("<shares></shares>",
              owner(TestSupport::Request().post("/app/fenwyk/addshare", "sharelocation=" + outside + "&sharename=Out")).body)
        << "a folder outside the allowed roots is refused";

    TestSupport::Reply deleted = owner(TestSupport::Request().get("/app/fenwyk/deleteshare?shareid=" + id));
    EXPECT_NE(std::string::npos, deleted.body.find("<title>deleteshare</title><ok>1</ok>")) << deleted.body;
    // An empty list shows both that the deletion worked and that the refused folder left no share.
    EXPECT_EQ(std::string::npos, owner(TestSupport::Request().get("/app/fenwyk/getshares")).body.find("<share>"));
}

TEST_F(ShareServerTest, GuestsStrangersAndWrongPasswordsGetTheOwnerGateAnswer) {
    EXPECT_EQ(BAD_ROLE, m_server.send(TestSupport::Request().get("/app/fenwyk/getshares").as("ann", "ann pw")).body);
    EXPECT_EQ(BAD_ROLE, m_server.send(TestSupport::Request().get("/app/fenwyk/getshares")).body);
    // Five wrong logins come first, then the right password. It gets the very same body, so the
    // answer does not tell a locked login from a wrong one.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(BAD_ROLE, m_server.send(TestSupport::Request().get("/app/fenwyk/getshares").as("owner", "wrong")).body);
    EXPECT_EQ(BAD_ROLE, owner(TestSupport::Request().get("/app/fenwyk/getshares")).body)
        << "after five failures the owner's logins from this address are locked";
}

TEST_F(ShareServerTest, ABodyCutShortOfItsLengthOrLastChunkIsRefusedAndChangesNothing) {
    // Cut where the sub-folder's name begins, the location names its parent.
    const std::string parent = "sharelocation=" + encoded(m_shared);
    const std::string body = parent + encoded("/Holiday Photos") + "&sharename=Holiday";
    // The first cut leaves a complete-looking location that names an existing, allowed folder, so
    // accepting it would share too much. The second sends no body at all.
    for (std::size_t sent : {parent.size(), std::size_t(0)}) {
        const TestSupport::RawReply reply = post(Poco::Net::StreamSocket(Poco::Net::IPAddress::IPv4), "/app/fenwyk/addshare", body, sent, true);
        EXPECT_EQ(400, reply.status) << sent << " of " << body.size() << " bytes: " << reply.body;
    }
    // A chunked request states no total length, so only the absent last chunk tells that the body
    // is incomplete.
    const TestSupport::RawReply chunked = postCut("/app/fenwyk/addshare", parent);
    EXPECT_EQ(400, chunked.status) << "a chunked body without its last chunk: " << chunked.body;
    EXPECT_FALSE(hasShares()) << owner(TestSupport::Request().get("/app/fenwyk/getshares")).body;
    // The same body sent whole is accepted, which shows that the cuts alone caused the refusals
    // above.
    EXPECT_EQ(200, post(Poco::Net::StreamSocket(Poco::Net::IPAddress::IPv4), "/app/fenwyk/addshare", body, body.size(), true).status);
    EXPECT_TRUE(hasShares()) << "the whole body is served";
}

// Both requests carry no credentials, so only the user who owns the connecting socket can make the
// difference. The server is a child of this test and runs as root here, as does the second socket.
TEST_F(ShareServerTest, AQuickShareFromThisMachineNeedsTheServersOwnUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
    const std::string body = "sharelocation=" + encoded(m_shared + "/Holiday Photos");
    const TestSupport::RawReply stranger = post(TestSupport::socketOfUser(65534), "/app/fenwyk/quickshare", body, body.size(), false);
    EXPECT_EQ(200, stranger.status);
    EXPECT_EQ(BAD_ROLE, stranger.body) << "another account of this machine is no owner";
    // Checked before the second request, which does add a share.
    EXPECT_FALSE(hasShares());

    const TestSupport::RawReply own = post(Poco::Net::StreamSocket(Poco::Net::IPAddress::IPv4), "/app/fenwyk/quickshare", body, body.size(), false);
    // No name was sent: it is made from the folder's name with the space taken out.
    EXPECT_NE(std::string::npos, own.body.find("<sharename>HolidayPhotos</sharename>")) << own.body;
    EXPECT_TRUE(hasShares());
}

TEST_F(ShareServerTest, TheProfileIsReadableByItsOwnerAlone) {
    // A file share has a short link from the start, so that every database of the profile exists.
    std::ofstream(m_shared + "/report.pdf") << "pdf";
    const std::string added =
        owner(TestSupport::Request().post("/app/fenwyk/addshare", "sharelocation=" + encoded(m_shared + "/report.pdf") +
                                                                      "&sharename=Report"))
            .body;
    // Makes sure the share was added as a file and not as a folder, for the database list below
    // depends on it.
    ASSERT_NE(std::string::npos, added.find("<isdir>0</isdir>")) << added;
    // Gives the permission bits without the file type. A path that cannot be read gives 0xFFFF,
    // which is above the largest masked value, 07777, so a missing file fails the comparison
    // instead of passing it.
    auto mode = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
    };
    // The empty name stands for the profile folder itself.
    for (const std::string folder : {"", "/plugindata", "/plugindata/fenwyk"})
        EXPECT_EQ(0700u, mode(m_profile + folder)) << folder;
    for (const std::string file : {"/profile.properties", "/guests.db", "/shorturls.db", "/plugindata/fenwyk/fenwyk.db"})
        EXPECT_EQ(0600u, mode(m_profile + file)) << file;
}
