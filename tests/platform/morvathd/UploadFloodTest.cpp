// One guest's upload of a great many tiny files through the real server program: each stored
// file is reported to the share plug-in on its own, and those reports must never stand ahead
// of anybody else's requests. The files live in memory where it can be had, so that the test
// measures the server's queues, not the disk.
#include "MorvathdProcess.h"
#include "support/FormText.h"
#include "support/Multipart.h"
#include "support/RawHttp.h"
#include "support/TempDir.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>
#include <Poco/Thread.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using TestSupport::Reply;
using TestSupport::Request;

const std::string OWNER_PASSWORD = "tea for two";
const std::string GUEST_PASSWORD = "ann pw";

std::string memoryFolder() {
    Poco::File shm("/dev/shm");
    return shm.exists() && shm.isDirectory() && shm.canWrite() ? "/dev/shm" : "";
}

// Poco's split counts the whole match as well as the groups, so 2 means a hit for a pattern with
// exactly one group: "with id ([0-9]+)" on "with id 7" gives "7". No match gives an empty string,
// which the callers test for.
std::string firstMatch(const std::string& pattern, const std::string& text) {
    Poco::RegularExpression re(pattern);
    std::vector<std::string> match;
    return re.split(text, match) == 2 ? match[1] : "";
}

class UploadFloodTest : public ::testing::Test {
protected:
    UploadFloodTest() : m_dir(memoryFolder()) {}

    // The order matters: the password, the guest and the settings are in the profile before the
    // server starts, and the share can only be made over HTTP once it runs. A failed ASSERT here
    // also keeps the test body from running.
    void SetUp() override {
        m_shared = m_dir.file("W");
        m_profile = m_dir.file("profile");
        Poco::File(m_shared).createDirectories();
        ASSERT_EQ(0, TestSupport::runMorvathd({"--profile", m_profile, "set-password"}, OWNER_PASSWORD + "\n"));
        std::string added;
        ASSERT_EQ(0, TestSupport::runMorvathd({"--profile", m_profile, "add-guest", "ann"}, GUEST_PASSWORD + "\n", &added));
        const std::string ann = firstMatch("with id ([0-9]+)", added);
        ASSERT_FALSE(ann.empty()) << added;
        const std::string file = Poco::Path(Poco::Path::forDirectory(m_profile), "profile.properties").toString();
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration(file));
        // Port 0 lets the system pick a free port; m_server.port() gives the real one after the
        // start.
        settings->setString("HttpPort", "0");
        settings->setString("AllowedRoots", m_dir.path());
        // 64 MiB, which leaves about 3,300 bytes for each of the test's 20,000 parts, headers and
        // boundary included.
        settings->setString("MaxUploadBytes", std::to_string(64 << 20));
        settings->save(file);
        const std::string line = m_server.start({"--profile", m_profile, "--plugins", FENWYK_PLUGIN_DIR});
        ASSERT_NE(0, m_server.port()) << line;
        const std::string share =
            firstMatch("<shareid>([0-9]+)</shareid>",
                       owner("/app/fenwyk/addshare", TestSupport::formText({{"sharelocation", m_shared}, {"sharename", "W"}})).body);
        ASSERT_FALSE(share.empty());
        ASSERT_NE(std::string::npos, owner("/app/fenwyk/addusertoshare?shareid=" + share + "&userid=" + ann).body.find("<ok>1</ok>"));
        ASSERT_NE(std::string::npos,
                  owner("/app/fenwyk/setuseraccessforshare?shareid=" + share + "&userid=" + ann + "&write=1").body.find("<ok>1</ok>"));
    }

    Reply owner(const std::string& target, const std::string& form = "") {
        return m_server.send(Request().form(target, form).as("owner", OWNER_PASSWORD));
    }

    // One record is enough to ask for, since only the total is read. A reply without a total gives
    // -1, which can't be mistaken for a count and keeps the caller polling.
    int uploadRows() {
        const std::string count = firstMatch("<totalrecords>([0-9]+)</totalrecords>",
                                             owner("/app/fenwyk/gethistory?offset=0&max=1&shareid=-1&filter=UL").body);
        return count.empty() ? -1 : std::stoi(count);
    }

    // The guest's upload of body into the share's folder, answered whenever the server is done.
    int upload(const std::string& body) {
        // This request is never sent; it only lets Poco build the Authorization value for the
        // hand-written head below.
        Poco::Net::HTTPRequest credentials;
        Poco::Net::HTTPBasicCredentials("ann", GUEST_PASSWORD).authenticate(credentials);
        const std::string head = "POST /app/fenwyk/upload?" + TestSupport::formText({{"sharename", "W"}, {"dirname", "W"}}) +
                                 " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_server.port()) +
                                 "\r\nAuthorization: " + credentials.get("Authorization") +
                                 "\r\nContent-Type: " + TestSupport::multipartType() +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        Poco::Net::StreamSocket socket = TestSupport::connectLoopback(m_server.port());
        // 0 is no HTTP status, so a failed send shows up in the test's check for 200.
        if (!TestSupport::sendText(socket, head + body)) return 0;
        // Ten minutes in milliseconds, as long as the owner's loop may run.
        return TestSupport::readReply(socket, 600000).status;
    }

    // Members are destroyed in reverse order, so m_server goes before the folder that holds its
    // profile and share.
    TestSupport::TempDir m_dir;
    std::string m_shared;
    std::string m_profile;
    TestSupport::MorvathdServer m_server;
};

} // namespace

TEST_F(UploadFloodTest, TheOwnerIsAnsweredThroughoutAndEveryStoredFileGetsItsRow) {
    const int FILES = 20000;
    std::vector<TestSupport::FormPart> parts;
    // Distinct names, f0 to f19999, so that the folder's entries can be counted against FILES at
    // the end.
    for (int i = 0; i < FILES; ++i) parts.push_back(TestSupport::filePart("f" + std::to_string(i), "x"));
    const std::string body = TestSupport::multipartBody(parts);

    std::atomic<bool> uploaded{false};
    // A plain int is enough: the guest's thread writes it, and it is read only after the join.
    int status = 0;
    std::thread guest([&] {
        status = upload(body);
        uploaded = true;
    });
    // The owner asks all along: while the files are stored and while their rows are written.
    Poco::Timespan slowest;
    int asked = 0;
    int rows = 0;
    bool answered = true;
    // The resolution is 1,000,000 ticks a second, so this gives up after 600 seconds. No ASSERT is
    // used while the thread runs, because returning with it unjoined would end the whole program.
    for (const Poco::Timestamp start; answered && start.elapsed() < 600 * Poco::Timestamp::resolution();
         Poco::Thread::sleep(50)) {
        const Poco::Timestamp asking;
        answered = owner("/app/fenwyk/getstatus").status == 200;
        // Taken before the history query below, so only "getstatus" is timed.
        slowest = std::max(slowest, Poco::Timespan(asking.elapsed()));
        ++asked;
        // Rows are counted only once the upload is answered, and polling goes on because they may
        // still be being written. Stopping at FILES or more lets the exact comparison below catch
        // surplus rows.
        if (uploaded && (rows = uploadRows()) >= FILES) break;
    }
    guest.join();
    EXPECT_TRUE(answered) << "after " << asked << " answers";
    EXPECT_EQ(200, status);
    EXPECT_LT(slowest.totalMilliseconds(), 1000) << "the owner waited behind the guest's reports (" << asked << " asked)";
    EXPECT_EQ(FILES, rows) << "one row for each stored file";
    int stored = 0;
    for (Poco::DirectoryIterator it(m_shared), end; it != end; ++it) ++stored;
    EXPECT_EQ(FILES, stored);
}
