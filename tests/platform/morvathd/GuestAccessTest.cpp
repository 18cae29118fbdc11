// A guest's side of the shares over real HTTP, through the real server program with the real
// share plug-in (and the explorer plug-in, when it is built) loaded. The server's profile folder
// lies inside the shared folder.
#include "MorvathdProcess.h"
#include "support/FormText.h"
#include "support/TempDir.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>
#include <Poco/URI.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <utility>

namespace {

using TestSupport::formText;
using TestSupport::Reply;
using TestSupport::Request;

const std::string OWNER_PASSWORD = "tea for two";
const std::string GUEST_PASSWORD = "ann pw";
// The whole body of a refused listing. Tests compare it with EXPECT_EQ, so a refusal that also
// carried a name or a path would fail them.
const std::string FILE_LIST_FAIL = "<filelistfail></filelistfail>";

// Counts matches that do not overlap, since each search starts behind the last match. The part
// must not be empty: an empty one is found where the search starts and would move it on by zero,
// so the loop would not end.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Each test gets its own folder tree, profile and running server. SetUp makes the files, sets up
// the profile, starts the server and then, as the owner over HTTP, builds the shares and admits
// the guest. The tests speak through guest(), list(), download() and explorer(), and check the
// disk or the owner's history as well as the answer, because an answer alone would not show that
// nothing happened.
class GuestAccessTest : public ::testing::Test {
protected:
    // The order matters: the password, the guest and the settings are written while no server
    // runs, and the shares need the running server. A failed ASSERT here ends SetUp, and
    // GoogleTest then does not run the test body.
    void SetUp() override {
        m_shared = m_dir.file("shared");
        m_profile = m_shared + "/profile";
        // Sib gets no share in SetUp. It lies beside the shared folders, inside the allowed root,
        // so a refusal there is due to the missing share and not to the root.
        for (const char* folder : {"R/sub", "W", "Sib", "Pub", "Old", "OldPub"}) Poco::File(m_shared + "/" + folder).createDirectories();
        for (const char* file : {"R/a.txt", "W/old.txt", "Sib/s.txt", "Pub/p.txt", "Old/o.txt", "OldPub/o.txt", "doc.txt", "doc2.txt"})
            std::ofstream(m_shared + "/" + file) << "bytes of " << file;
        // Lies beside the shared folder and so outside AllowedRoots, which is set to that folder
        // below.
        std::ofstream(m_dir.file("outside.txt")) << "outside";

        ASSERT_EQ(0, TestSupport::runMorvathd({"--profile", m_profile, "set-password"}, OWNER_PASSWORD + "\n"));
        ASSERT_EQ(0, TestSupport::runMorvathd({"--profile", m_profile, "add-guest", "ann"}, GUEST_PASSWORD + "\n"));
        const std::string file = Poco::Path(Poco::Path::forDirectory(m_profile), "profile.properties").toString();
        // The constructor loads the file and throws if it cannot, so the profile must have been
        // written by the runs above. Saving afterwards keeps the entries that are not set here.
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration(file));
        // No fixed port is asked for. The one in use is read from m_server.port() and must not be
        // 0 once the server is up.
        settings->setString("HttpPort", "0");
        settings->setString("AllowedRoots", m_shared);
        settings->save(file);
        std::string plugins = FENWYK_PLUGIN_DIR;
#ifdef EXPLORER_PLUGIN_DIR
        plugins += std::string(";") + EXPLORER_PLUGIN_DIR;
#endif
        const std::string line = m_server.start({"--profile", m_profile, "--plugins", plugins});
        ASSERT_NE(0, m_server.port()) << line;

        m_read = addShare("R", "R");
        m_write = addShare("W", "W");
        m_doc = addShare("Doc", "doc.txt");
        // This share's time ran out in 2001, yet ann is admitted to it below. A refusal of Old
        // therefore comes from the expiry and not from a missing admission.
        m_old = addShare("Old", "Old", "2001-01-01 00:00:00");
        // Must come before the first admit(), which puts m_ann into its request. The owner is
        // asked about a share to which ann does not belong yet.
        m_ann = guestId(m_read);
        ASSERT_FALSE(m_ann.empty());
        for (const std::string& id : {m_read, m_write, m_doc, m_old}) admit(id);
        // W is the only share that SetUp makes writable for ann. R stays readable only, and the
        // write tests rely on that difference.
        ASSERT_NE(std::string::npos, owner("/app/fenwyk/setuseraccessforshare?shareid=" + m_write + "&userid=" + m_ann + "&write=1")
                                         .body.find("<ok>1</ok>"));
        // Ann is not admitted to the public shares, so what she or a stranger gets from them rests
        // on the public flag alone.
        makePublic(addShare("Pub", "Pub"));
        makePublic(addShare("OldPub", "OldPub", "2001-01-01 00:00:00"));
    }

    // The body text is used only with post set; a GET carries its fields in the target.
    Reply owner(const std::string& target, const std::string& bodyText = "", bool post = false) {
        Request request;
        if (post)
            request.post(target, bodyText);
        else
            request.get(target);
        return m_server.send(request.as("owner", OWNER_PASSWORD));
    }
    // Returns the new share's id as text, or "" after a recorded failure. An empty relative path
    // shares the whole shared folder, the profile inside it included.
    std::string addShare(const std::string& name, const std::string& relative, const std::string& validity = "") {
        const Reply added = owner("/app/fenwyk/addshare",
                                  formText({{"sharelocation", m_shared + "/" + relative}, {"sharename", name}, {"validityperiod", validity}}),
                                  true);
        Poco::RegularExpression id("<shareid>([0-9]+)</shareid>");
        std::vector<std::string> match;
        // split() returns the number of matched parts: the whole match and one group make 2. For
        // <shareid>7</shareid> match[1] is "7".
        EXPECT_EQ(2, id.split(added.body, match)) << added.body;
        return match.size() == 2 ? match[1] : "";
    }
    std::string guestId(const std::string& shareId) {
        const Reply users = owner("/app/fenwyk/getaddusersforshare?shareid=" + shareId);
        // The id and the name are matched as neighbours, so the id of another user in the same
        // answer cannot be taken for ann's. Without ann in the answer the result is "".
        Poco::RegularExpression id("<userid>([0-9]+)</userid><username>ann</username>");
        std::vector<std::string> match;
        return id.split(users.body, match) == 2 ? match[1] : "";
    }
    void admit(const std::string& shareId) {
        EXPECT_NE(std::string::npos, owner("/app/fenwyk/addusertoshare?shareid=" + shareId + "&userid=" + m_ann).body.find("<ok>1</ok>"));
    }
    void makePublic(const std::string& shareId) {
        EXPECT_NE(std::string::npos,
                  owner("/app/fenwyk/setallowpublicaccess?shareid=" + shareId + "&allowpublicaccess=1").body.find("<ok>1</ok>"));
    }
    // The callers admit ann to the share first; this then changes the access she has.
    void allowWrite(const std::string& shareId) {
        EXPECT_NE(std::string::npos,
                  owner("/app/fenwyk/setuseraccessforshare?shareid=" + shareId + "&userid=" + m_ann + "&write=1").body.find("<ok>1</ok>"))
            << shareId;
    }
    // A guest's explorer operation: "ok 0", "ok 1", or the whole answer when it is neither.
    std::string explorer(const std::string& operation, std::initializer_list<std::pair<std::string, std::string>> fields) {
        const std::string body = guest(Request().post("/app/explorer/" + operation, formText(fields))).body;
        for (const char* flag : {"0", "1"})
            if (body.find(std::string("<ok>") + flag + "</ok>") != std::string::npos) return std::string("ok ") + flag;
        // Returning the whole answer lets a comparison with "ok 0" or "ok 1" fail with the
        // server's own words in the message.
        return body;
    }
    // Asks for at most 100 entries, so the number is exact only below that. The tests here expect
    // 0 or 1.
    int historyCount() {
        return static_cast<int>(count(owner("/app/fenwyk/gethistory?offset=0&max=100&shareid=-1").body, "<history>"));
    }

    // A guest's request, or a stranger's without a password.
    Reply guest(Request request, const std::string& password = GUEST_PASSWORD) { return m_server.send(request.as("ann", password)); }
    // The path is relative to the shared folder, so "" asks for that folder itself and not for an
    // empty path. With asGuest false the request carries no credentials, as a stranger's would.
    std::string list(const std::string& relative, bool asGuest = true) {
        Request request;
        request.post("/app/fenwyk/getfilelist", formText({{"path", m_shared + relative}}));
        return (asGuest ? guest(request) : m_server.send(request)).body;
    }
    // Takes a full path, unlike list(), so that files outside the shared folder can be asked for
    // too. Characters such as & and # are encoded, as they would otherwise end the filepath field
    // early.
    Reply download(const std::string& path, bool asGuest = true) {
        std::string encoded;
        Poco::URI::encode(path, "&=+#;?%", encoded);
        Request request;
        request.get("/app/fenwyk/downloadfile?filepath=" + encoded);
        return asGuest ? guest(request) : m_server.send(request);
    }

    // Members are destroyed in reverse order, so m_server goes before the folder that holds its
    // profile.
    TestSupport::TempDir m_dir;
    std::string m_shared;
    std::string m_profile;
    TestSupport::MorvathdServer m_server;
    std::string m_read, m_write, m_doc, m_old, m_ann;
};

} // namespace

TEST_F(GuestAccessTest, AGuestListsItsSharesAndNothingBesideThem) {
    const std::string folder = list("/R");
    EXPECT_EQ(0u, folder.find("<entries><meta>")) << folder;
    EXPECT_NE(std::string::npos, folder.find("<name>a.txt</name>")) << folder;
    EXPECT_NE(std::string::npos, folder.find("<name>sub</name>")) << folder;
    // Each path is refused for its own reason: Sib has no share, /R/../Sib climbs out of one, ""
    // is the folder above the shares, doc2.txt lies beside a shared file, Old and OldPub have
    // expired, and profile belongs to no share here.
    for (const char* refused : {"/Sib", "/R/../Sib", "", "/doc2.txt", "/Old", "/OldPub", "/profile"})
        EXPECT_EQ(FILE_LIST_FAIL, list(refused)) << "guest: " << refused;
    EXPECT_EQ(FILE_LIST_FAIL, list("/doc.txt")) << "a file share lists no folder";
    EXPECT_EQ(FILE_LIST_FAIL, list("/R", false)) << "a private share without credentials";

    const std::string pub = list("/Pub", false);
    EXPECT_NE(std::string::npos, pub.find("<name>p.txt</name>")) << pub;
    EXPECT_EQ(FILE_LIST_FAIL, list("/OldPub", false)) << "an expired public share";

    // A truly empty path asks for the guest's roots. Six shares exist and two have expired; the
    // four entries expected fit R, W, Doc and Pub.
    const std::string roots = guest(Request().post("/app/fenwyk/getfilelist", "path=")).body;
    EXPECT_NE(std::string::npos, roots.find("<isroot>1</isroot>")) << roots;
    EXPECT_EQ(4u, count(roots, "<entry>")) << roots;
    const std::string folders = guest(Request().post("/app/fenwyk/getdirectorylist", formText({{"directory", m_shared + "/R"}}))).body;
    EXPECT_NE(std::string::npos, folders.find("<name>sub</name>")) << folders;
    const std::string parts = guest(Request().get("/app/fenwyk/splitfilepaths?" + formText({{"path", m_shared + "/R/sub"}}))).body;
    // The path is given from the share downwards, so the guest does not learn where on the server
    // the shared folder lies.
    EXPECT_EQ("<paths><path><value>R</value></path><path><value>sub</value></path></paths>", parts);
}

TEST_F(GuestAccessTest, NothingOfTheProfileFolderIsListedOrServedEvenInsideAShare) {
    // With the whole shared folder admitted, the profile lies inside a share that ann may read.
    // What is refused below is thus refused because it is the profile, not for want of a share.
    admit(addShare("Top", ""));
    const std::string top = list("");
    EXPECT_NE(std::string::npos, top.find("<name>doc.txt</name>")) << top;
    EXPECT_EQ(std::string::npos, top.find("profile")) << top;
    EXPECT_EQ(FILE_LIST_FAIL, list("/profile"));
    EXPECT_EQ(FILE_LIST_FAIL, list("/profile/plugindata"));
    // A refused download has no answer.
    TestSupport::shortReplyTimeout(m_profile);
    for (const char* file : {"/profile/guests.db", "/profile/profile.properties"}) {
        const Reply refused = download(m_shared + file);
        EXPECT_EQ(404, refused.status) << file;
        // A SQLite database file starts with the word SQLite, so its absence shows that no bytes
        // of guests.db came along with the 404.
        EXPECT_EQ(std::string::npos, refused.body.find("SQLite")) << file;
    }
    TestSupport::usualReplyTimeout(m_profile);
    // A refused download leaves no entry in the owner's history.
    EXPECT_EQ(0, historyCount());
}

TEST_F(GuestAccessTest, ADownloadArrivesAndShowsInTheOwnersHistory) {
    const Reply file = download(m_shared + "/R/a.txt");
    EXPECT_EQ(200, file.status);
    // Every file made in SetUp holds its own relative path, so the body proves which file was
    // served.
    EXPECT_EQ("bytes of R/a.txt", file.body);
    EXPECT_EQ(1, historyCount());
    const std::string history = owner("/app/fenwyk/gethistory?offset=0&max=100&shareid=-1").body;
    EXPECT_NE(std::string::npos, history.find("<username>ann</username>")) << history;

    // The two downloads that follow end only when the server stops waiting for an answer, so the
    // wait is cut short for them. It is put back at once, so that requests with a real answer keep
    // their full time.
    TestSupport::shortReplyTimeout(m_profile);
    EXPECT_EQ(404, download(m_dir.file("outside.txt")).status);
    EXPECT_EQ(404, download(m_shared + "/Sib/s.txt").status);
    TestSupport::usualReplyTimeout(m_profile);
    EXPECT_EQ(404, guest(Request().get("/app/fenwyk/GETFILE?FILEPATH=" + m_shared + "/R/a.txt")).status)
        << "a browser cannot ask the core's question";
    EXPECT_EQ(200, download(m_shared + "/Pub/p.txt", false).status) << "a public file needs no login";
    // Still the one entry counted above: the two refusals, the GETFILE request and the stranger's
    // public download have added none.
    EXPECT_EQ(1, historyCount()) << "only the guest's download of a file it may have";
}

TEST_F(GuestAccessTest, FileOperationsOfAGuestGoThroughTheExplorerOnlyWhereItMayWrite) {
#ifndef EXPLORER_PLUGIN_DIR
    GTEST_SKIP() << "the explorer plug-in is not built";
#else
    // Returns the raw answer and takes the base path, because the loop below sends the same
    // operation to both the explorer's and the share plug-in's addresses.
    auto operation = [this](const std::string& base, const std::string& name, const std::string& bodyText) {
        return guest(Request().post(base + name, bodyText)).body;
    };
    for (const std::string& base : {std::string("/app/explorer/"), std::string("/app/fenwyk/")}) {
        // Each base gets its own folder name. With a shared name the second pass would find the
        // folder of the first, and the check on the disk would prove nothing.
        const std::string made = base == "/app/explorer/" ? "new" : "new2";
        EXPECT_NE(std::string::npos, operation(base, "createfolder", formText({{"path", m_shared + "/W"}, {"name", made}})).find("<ok>1</ok>"))
            << base;
        EXPECT_TRUE(Poco::File(m_shared + "/W/" + made).isDirectory()) << base;
        // Three places without write access: a share that is only readable, a folder outside the
        // allowed root, and a public share.
        for (const std::string& where : {m_shared + "/R", m_dir.path(), m_shared + "/Pub"}) {
            EXPECT_NE(std::string::npos, operation(base, "createfolder", formText({{"path", where}, {"name", made}})).find("<ok>0</ok>"))
                << base << where;
            EXPECT_FALSE(Poco::File(where + "/" + made).exists()) << base << where;
        }
    }
    EXPECT_NE(std::string::npos,
              operation("/app/explorer/", "deletefile", formText({{"path", m_shared + "/W"}, {"name", "old.txt"}})).find("<ok>1</ok>"));
    EXPECT_FALSE(Poco::File(m_shared + "/W/old.txt").exists());
    EXPECT_NE(std::string::npos,
              operation("/app/explorer/", "deletefile", formText({{"path", m_shared + "/R"}, {"name", "a.txt"}})).find("<ok>0</ok>"));
    EXPECT_TRUE(Poco::File(m_shared + "/R/a.txt").exists());
    EXPECT_NE(std::string::npos,
              operation("/app/explorer/", "deletefile", formText({{"path", m_dir.path()}, {"name", "outside.txt"}})).find("<ok>0</ok>"));
    EXPECT_TRUE(Poco::File(m_dir.file("outside.txt")).exists());
#endif
}

TEST_F(GuestAccessTest, AfterFiveWrongPasswordsNothingPrivateListsWithTheRightOne) {
    // Shows that the listing works beforehand, so that the refusal with the right password below
    // can only come from the wrong ones.
    EXPECT_NE(FILE_LIST_FAIL, list("/R"));
    Request wrong;
    wrong.post("/app/fenwyk/getfilelist", formText({{"path", m_shared + "/R"}}));
    // guest() takes its request by value, so the same one can be sent five times without keeping
    // the credentials of an earlier round.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(FILE_LIST_FAIL, guest(wrong, "wrong pw").body);
    EXPECT_EQ(FILE_LIST_FAIL, list("/R"));
    EXPECT_EQ(FILE_LIST_FAIL, list("/doc.txt"));
    TestSupport::shortReplyTimeout(m_profile);
    EXPECT_EQ(404, guest(Request().get("/app/fenwyk/getguestshares")).status) << "no guest, no answer";
    EXPECT_EQ(404, download(m_shared + "/R/a.txt").status);
    TestSupport::usualReplyTimeout(m_profile);
    EXPECT_NE(FILE_LIST_FAIL, list("/Pub", false)) << "what is public stays public";

    // The guest is told why the right password does not help, and for how long.
    for (const char* target : {"/app/fenwyk/share/R/", "/"}) {
        const Reply paused = guest(Request().get(target));
        EXPECT_EQ(403, paused.status) << target;
        EXPECT_NE(std::string::npos, paused.body.find("logins from this machine are paused for 10 minutes")) << paused.body;
        EXPECT_EQ("", paused.header("WWW-Authenticate")) << target << ": asking again would be no use";
    }
}

TEST_F(GuestAccessTest, TheExplorerAsksABrowserWithoutCredentialsForTheGuestsLogin) {
#ifndef EXPLORER_PLUGIN_DIR
    GTEST_SKIP() << "the explorer plug-in is not built";
#else
    const std::string form = formText({{"path", m_shared + "/W"}, {"name", "made"}});
    // Sent without credentials at all. The 401 with its Basic header is what makes a browser ask
    // its user for a login.
    const Reply demand = m_server.send(Request().post("/app/explorer/createfolder", form));
    EXPECT_EQ(401, demand.status);
    // Browsers reuse a login within a realm, so with the same realm a guest who is logged in on
    // the share pages need not log in again for the explorer.
    EXPECT_EQ("Basic realm=\"Nerova Fenwyk\"", demand.header("WWW-Authenticate")) << "the share pages' realm";
    EXPECT_FALSE(Poco::File(m_shared + "/W/made").exists());
    // One wrong password only. Five would pause the logins, and the right one below would then be
    // refused as well.
    const Reply wrong = guest(Request().post("/app/explorer/createfolder", form), "wrong pw");
    EXPECT_EQ(200, wrong.status) << "a wrong login is refused, not asked for again";
    EXPECT_NE(std::string::npos, wrong.body.find("Authentication Failed")) << wrong.body;
    EXPECT_NE(std::string::npos, explorer("createfolder", {{"path", m_shared + "/W"}, {"name", "made"}}).find("ok 1"));
    EXPECT_TRUE(Poco::File(m_shared + "/W/made").isDirectory());
#endif
}

TEST_F(GuestAccessTest, AGuestChangesNoShareRootAndNothingAboveOne) {
#ifndef EXPLORER_PLUGIN_DIR
    GTEST_SKIP() << "the explorer plug-in is not built";
#else
    const std::string home = m_shared;
    for (const char* folder : {"W2", "V/sub", "Gone"}) Poco::File(home + "/" + folder).createDirectories();
    // The read-only Sub inside the writable V, Sub's permission first; W2, V and Gone (whose
    // folder went) writable; the file share made writable too.
    admit(addShare("Sub", "V/sub"));
    allowWrite(m_doc);
    // The braces are evaluated from left to right, so all three shares exist before ann is
    // admitted to the first. Sub was shared and admitted earlier still, which gives the order of
    // permissions the test wants.
    for (const std::string& id : {addShare("W2", "W2"), addShare("V", "V"), addShare("Gone", "Gone")}) {
        admit(id);
        allowWrite(id);
    }
    // Removed only after it was shared: the share remains, while its folder is missing.
    Poco::File(home + "/Gone").remove();
    std::ofstream(home + "/W2/planted") << "planted";

    // A share moved into another, a file share moved out, an entry made in the folder above by
    // moving onto a share's missing folder; a read-only share's root through its writable parent.
    EXPECT_EQ("ok 0", explorer("renameormove", {{"fromname", home + "/W"}, {"toname", home + "/W2/stolen"}}));
    // Ann may write both doc.txt and W. The move is refused all the same, because doc.txt is
    // itself the root of a share.
    EXPECT_EQ("ok 0", explorer("renameormove", {{"fromname", home + "/doc.txt"}, {"toname", home + "/W/doc.txt"}}));
    EXPECT_EQ("ok 0", explorer("renameormove", {{"fromname", home + "/W2/planted"}, {"toname", home + "/Gone"}}));
    EXPECT_EQ("ok 0", explorer("deletefile", {{"path", home + "/V"}, {"name", "sub"}}));
    EXPECT_EQ("ok 0", explorer("renamefile", {{"path", home + "/V"}, {"name", "sub"}, {"newname", "renamed"}}));
    // The disk is checked from both ends: every source is still in place, and no target has
    // appeared.
    for (const char* stays : {"/W/old.txt", "/doc.txt", "/W2/planted", "/V/sub"}) EXPECT_TRUE(Poco::File(home + stays).exists()) << stays;
    for (const char* absent : {"/W2/stolen", "/W/doc.txt", "/Gone", "/V/renamed"}) EXPECT_FALSE(Poco::File(home + absent).exists()) << absent;

    // What the shares do give still works.
    EXPECT_EQ("ok 1", explorer("renameormove", {{"fromname", home + "/W/old.txt"}, {"toname", home + "/W2/old.txt"}}));
    // Works only because the refused move onto Gone has left planted where it was.
    EXPECT_EQ("ok 1", explorer("renamefile", {{"path", home + "/W2"}, {"name", "planted"}, {"newname", "grown"}}));
    EXPECT_TRUE(Poco::File(home + "/W2/old.txt").exists());
    EXPECT_TRUE(Poco::File(home + "/W2/grown").exists());
#endif
}

TEST_F(GuestAccessTest, ALinkInsideAShareLeadsNowhereOutsideIt) {
#ifndef EXPLORER_PLUGIN_DIR
    GTEST_SKIP() << "the explorer plug-in is not built";
#else
    const std::string home = m_shared;
    // Docs is not shared; it stands for what a link might lead to outside the shares.
    for (const char* folder : {"Docs", "W/a", "W/deep"}) Poco::File(home + "/" + folder).createDirectories();
    std::ofstream(home + "/Docs/secret.txt") << "the secret";
    std::ofstream(home + "/W/deep/mine.txt") << "mine";
    // Each pair is the link's text and its place, and the text is resolved from the folder that
    // holds the link. So ".." in W/a/up means W and stays inside the share, "../Docs" in W/rel
    // means the unshared Docs, and "deep" in W/in means W/deep.
    for (const std::pair<const char*, const char*>& link :
         {std::make_pair("..", "W/a/up"), std::make_pair("../Docs", "W/rel"), std::make_pair("deep", "W/in"),
          std::make_pair("../Docs", "R/link"), std::make_pair("../Docs", "Pub/link")})
        ASSERT_EQ(0, ::symlink(link.first, (home + "/" + link.second).c_str())) << link.second;

    // Nothing is listed or served through one, to a guest or a stranger.
    for (const char* path : {"/W/rel", "/R/link"}) EXPECT_EQ(FILE_LIST_FAIL, list(path)) << path;
    EXPECT_EQ(FILE_LIST_FAIL, list("/Pub/link", false));
    TestSupport::shortReplyTimeout(m_profile);
    EXPECT_EQ(404, download(home + "/R/link/secret.txt").status);
    EXPECT_EQ(404, download(home + "/Pub/link/secret.txt", false).status);
    TestSupport::usualReplyTimeout(m_profile);
    // The share pages are a second way to the same file. Only the missing secret is checked, since
    // the status of the page does not matter here.
    EXPECT_EQ(std::string::npos, guest(Request().get("/app/fenwyk/share/R/link/secret.txt")).body.find("the secret"));
    EXPECT_EQ(std::string::npos, m_server.send(Request().get("/app/fenwyk/share/Pub/link/secret.txt")).body.find("the secret"));

    // No link out is made by moving one, nothing is changed through one.
    EXPECT_EQ("ok 0", explorer("renameormove", {{"fromname", home + "/W/a/up"}, {"toname", home + "/W/up"}}));
    // By its name the path lies in the writable W; only following the link shows that it leads to
    // Docs.
    EXPECT_EQ("ok 0", explorer("deletefile", {{"path", home + "/W/rel"}, {"name", "secret.txt"}}));
    EXPECT_EQ("ok 0", explorer("createfolder", {{"path", home + "/W/rel"}, {"name", "made"}}));
    EXPECT_TRUE(Poco::File(home + "/Docs/secret.txt").exists());
    EXPECT_FALSE(Poco::File(home + "/Docs/made").exists());

    // A link to the home, as the owner may make it.
    ::unlink((home + "/W/up").c_str());
    // The same text ".." now stands one level higher, directly in W, and so means the folder above
    // the share. This is the link that the refused move would have made.
    ASSERT_EQ(0, ::symlink("..", (home + "/W/up").c_str()));
    for (const char* path : {"/W/up", "/W/up/Docs"}) EXPECT_EQ(FILE_LIST_FAIL, list(path)) << path;
    TestSupport::shortReplyTimeout(m_profile);
    EXPECT_EQ(404, download(home + "/W/up/Docs/secret.txt").status);
    TestSupport::usualReplyTimeout(m_profile);
    EXPECT_EQ(std::string::npos, guest(Request().get("/app/fenwyk/share/W/up/Docs/secret.txt")).body.find("the secret"));
    EXPECT_EQ(0, historyCount());

    // A link that stays inside the share leads on.
    EXPECT_EQ("mine", download(home + "/W/in/mine.txt").body);
    // The file is named through the link, and the real one in W/deep goes. The download has to
    // come first, as nothing is left to serve afterwards.
    EXPECT_EQ("ok 1", explorer("deletefile", {{"path", home + "/W/in"}, {"name", "mine.txt"}}));
    EXPECT_FALSE(Poco::File(home + "/W/deep/mine.txt").exists());
#endif
}
