// The owner's file operations over real HTTP, through the real server program with the share
// and explorer plug-ins loaded.
#include "MorvathdProcess.h"
#include "support/FormText.h"
#include "support/TempDir.h"
#include "support/TextFile.h"
#include "support/TreeSnapshot.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Thread.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using TestSupport::formText;
using TestSupport::readFile;
using TestSupport::Reply;
using TestSupport::Request;
using TestSupport::snapshot;
using TestSupport::writeFile;

const std::string OWNER_PASSWORD = "tea for two";

// Builds the exact body that an explorer operation answers with. The message goes in unescaped, so
// it must already be valid XML text; an empty one still leaves its element in place.
std::string result(const std::string& title, bool ok, const std::string& message = "") {
    return "<result><title>" + title + "</title><ok>" + (ok ? "1" : "0") + "</ok><message>" + message + "</message></result>";
}

class ExplorerServerTest : public ::testing::Test {
protected:
    // The order matters: the two commands write the profile while no server runs, the settings are
    // then edited in the file, and the server starts last with all of it in place. A failed ASSERT
    // here keeps the test body from running.
    void SetUp() override {
        m_profile = m_dir.file("profile");
        m_tree = m_dir.file("tree");
        Poco::File(m_tree).createDirectories();
        ASSERT_EQ(0, TestSupport::runMorvathd({"--profile", m_profile, "set-password"}, OWNER_PASSWORD + "\n"));
        ASSERT_EQ(0, TestSupport::runMorvathd({"--profile", m_profile, "add-guest", "ann"}, "ann pw\n"));
        // forDirectory takes the last part of m_profile as a folder, so the file name is added
        // below it and does not replace it.
        const std::string file = Poco::Path(Poco::Path::forDirectory(m_profile), "profile.properties").toString();
        // Loads the existing file first, so that saving keeps what the commands stored there. The
        // AutoPtr takes over the one reference that new creates.
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration(file));
        // Port 0 lets the system pick a free port, so parallel runs do not collide;
        // m_server.port() tells which one it was.
        settings->setString("HttpPort", "0");
        // The second root contains the profile folder. When operations on the profile are refused
        // below, the cause is therefore not that it lies outside the roots.
        settings->setString("AllowedRoots", m_tree + ";" + m_dir.path());
        settings->save(file);
        const std::string line =
            m_server.start({"--profile", m_profile, "--plugins", std::string(FENWYK_PLUGIN_DIR) + ";" + EXPLORER_PLUGIN_DIR});
        ASSERT_NE(0, m_server.port()) << line;
    }

    Reply owner(const std::string& operation, const std::string& body) {
        return m_server.send(Request().post("/app/explorer/" + operation, body).as("owner", OWNER_PASSWORD));
    }
    std::string path(const std::string& rel) const { return m_tree + "/" + rel; }

    // Members are destroyed in reverse order, so m_server goes before the directory that its
    // process works in.
    TestSupport::TempDir m_dir;
    std::string m_profile;
    std::string m_tree;
    TestSupport::MorvathdServer m_server;
};

} // namespace

// The steps form a chain: the folder made here is renamed, moved into src and deleted, so a
// failure early on makes the later answers differ as well.
TEST_F(ExplorerServerTest, TheOwnerWorksOnTheDiskWithTheEightOperations) {
    Poco::File(path("src/tree/inner")).createDirectories();
    writeFile(path("src/tree/a.txt"), "alpha");
    writeFile(path("src/tree/inner/b.txt"), std::string(100000, 'b'));

    Reply made = owner("createfolder", formText({{"path", m_tree}, {"name", "made"}}));
    EXPECT_EQ(200, made.status);
    EXPECT_EQ("text/xml; charset=utf-8", made.header("Content-Type"));
    EXPECT_EQ(result("createfolder", true), made.body);
    EXPECT_TRUE(Poco::File(path("made")).isDirectory());

    EXPECT_EQ(result("renamefile", true), owner("renamefile", formText({{"path", m_tree}, {"name", "made"}, {"newname", "renamed"}})).body);
    EXPECT_EQ(result("renameormove", true),
              owner("renameormove", formText({{"fromname", path("renamed")}, {"toname", path("src/moved")}})).body);
    // The ok flag says that the question was answered; the existence itself is in the message, "1"
    // here and "0" after the deletion, with ok at 1 both times.
    EXPECT_EQ(result("fileexists", true, "1"), owner("fileexists", formText({{"file", path("src/moved")}})).body);
    EXPECT_EQ(result("deletefile", true), owner("deletefile", formText({{"path", path("src")}, {"name", "moved"}})).body);
    EXPECT_EQ(result("fileexists", true, "0"), owner("fileexists", formText({{"file", path("src/moved")}})).body);

    Poco::File(path("dst")).createDirectories();
    // Success here means that the copy has begun. It runs on after the answer, so the target can't
    // be compared yet.
    EXPECT_EQ(result("copyfile", true), owner("copyfile", formText({{"path", path("src")}, {"name", "tree"}, {"copyto", path("dst")}})).body);
    bool ended = false;
    for (int polls = 0; polls < 3000 && !ended; ++polls) {
        // An ok of 0 is the sign that no copy is running any more. The loop allows 3000 polls with
        // 10 ms between them, at least 30 seconds.
        ended = owner("copyfilestatus", "").body == result("copyfilestatus", false);
        if (!ended) Poco::Thread::sleep(10);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(snapshot(path("src/tree")), snapshot(path("dst/tree")));

    // The pre-check is the core's question to the explorer: a browser cannot ask it, nor read
    // the core's instructions in the answer.
    Reply upload = m_server.send(
        Request().get("/app/explorer/START_UPLOAD?" + formText({{"path", path("dst")}})).as("owner", OWNER_PASSWORD));
    EXPECT_EQ(404, upload.status);
    EXPECT_FALSE(upload.response.has("ALLOW"));
    EXPECT_FALSE(upload.response.has("DIRNAME"));
}

TEST_F(ExplorerServerTest, RefusedRequestsChangeNothingOnDisk) {
    Poco::File(path("d")).createDirectories();
    writeFile(path("d/a.txt"), "a");
    writeFile(path("d/b.txt"), "b");
    TestSupport::TempDir outside;
    writeFile(outside.file("o.txt"), "o");
    // Taken after the files are in place and before the first request. It covers the whole
    // temporary directory, so a change to the profile would show too.
    const std::string tree = snapshot(m_dir.path());
    const std::string away = snapshot(outside.path());

    // The new name is taken by b.txt; the rename is refused and does not overwrite it.
    EXPECT_EQ(result("renamefile", false), owner("renamefile", formText({{"path", path("d")}, {"name", "a.txt"}, {"newname", "b.txt"}})).body);
    EXPECT_EQ(result("deletefile", false, "Deletion is not permitted in this directory"),
              owner("deletefile", formText({{"path", outside.path()}, {"name", "o.txt"}})).body);
    EXPECT_EQ(result("deletefile", false, "Deletion is not permitted in this directory"),
              owner("deletefile", formText({{"path", path("d/../..")}, {"name", Poco::Path(m_dir.path()).getFileName()}})).body);
    // The profile folder as a whole, then a file in it: both lie within an allowed root and are
    // still refused.
    EXPECT_EQ(result("deletefile", false, "Deletion is not permitted in this directory"),
              owner("deletefile", formText({{"path", m_dir.path()}, {"name", "profile"}})).body);
    EXPECT_EQ(result("deletefile", false, "Deletion is not permitted in this directory"),
              owner("deletefile", formText({{"path", m_profile}, {"name", "profile.properties"}})).body);
    // The destination is allowed, so the refusal comes from the source.
    EXPECT_EQ(result("renameormove", false, "Rename or Move is not permitted in this directory"),
              owner("renameormove", formText({{"fromname", m_profile}, {"toname", path("stolen")}})).body);

    const std::string deleteA = formText({{"path", path("d")}, {"name", "a.txt"}});
    const std::string badRole = result("Authentication Failed", false, "Bad Role");
    // No credentials at all; the next request has the owner's, but an Origin header naming another
    // site, and gets the same answer.
    EXPECT_EQ(badRole, m_server.send(Request().post("/app/explorer/deletefile", deleteA)).body);
    EXPECT_EQ(badRole, m_server.send(Request()
                                         .post("/app/explorer/deletefile", deleteA)
                                         .header("Origin", "http://evil.example")
                                         .as("owner", OWNER_PASSWORD))
                           .body);
    EXPECT_EQ(tree, snapshot(m_dir.path()));
    EXPECT_EQ(away, snapshot(outside.path()));
}

// The guest sets GUESTACCESS and ALLOW everywhere a client can put them: in the query, in the form
// fields and as headers. The answer is not looked at, because the file's survival decides.
TEST_F(ExplorerServerTest, AGuestCannotStampItsOwnRequest) {
    Poco::File(path("d")).createDirectories();
    writeFile(path("d/keep.txt"), "keep");
    // Whatever the share plug-in answers, the explorer never deletes on the guest's word.
    m_server.send(Request()
                      .post("/app/explorer/deletefile?GUESTACCESS=1&ALLOW=1",
                            formText({{"path", path("d")}, {"name", "keep.txt"}, {"GUESTACCESS", "1"}, {"ALLOW", "1"}}))
                      .header("GUESTACCESS", "ALLOW=1")
                      .header("ALLOW", "1")
                      .as("ann", "ann pw"));
    EXPECT_EQ("keep", readFile(path("d/keep.txt")));
}

TEST_F(ExplorerServerTest, TheServersStopWaitsForARunningCopy) {
    Poco::File(path("src/tree")).createDirectories();
    Poco::File(path("dst")).createDirectories();
    // 16 MiB in one file and a thousand small ones give the copy enough work to be still under way
    // when the stop arrives.
    writeFile(path("src/tree/big.bin"), std::string(16u << 20, 'x'));
    for (int i = 0; i < 1000; ++i) writeFile(path("src/tree/f" + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(result("copyfile", true),
              owner("copyfile", formText({{"path", path("src")}, {"name", "tree"}, {"copyto", path("dst")}})).body);
    // There is no polling before this: a server that ended without waiting would leave a partial
    // tree for the comparison below to find.
    EXPECT_EQ(0, m_server.stop());
    EXPECT_EQ(snapshot(path("src/tree")), snapshot(path("dst/tree")));
}
