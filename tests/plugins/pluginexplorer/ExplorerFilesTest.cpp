// Create a folder, rename, rename or move, delete and test for existence, on a temp tree.
#include "ExplorerHarness.h"
#include "support/DeepTree.h"

#include "morvath/util/PathUtil.h"

#include <fcntl.h>
#include <unistd.h>

using namespace ExplorerTest;

namespace {

// The helpers build the form body and return the whole answer text. Three operations take a folder
// and a plain entry name, while renameormove takes two full paths, so bad names reach it in a
// different way.
class ExplorerFilesTest : public ExplorerHarness {
protected:
    std::string createFolder(const std::string& in, const std::string& name, Caller caller = OWNER) {
        return ask("createfolder", formText({{"path", in}, {"name", name}}), caller);
    }
    std::string renameFile(const std::string& in, const std::string& name, const std::string& newName) {
        return ask("renamefile", formText({{"path", in}, {"name", name}, {"newname", newName}}));
    }
    std::string renameOrMove(const std::string& from, const std::string& to) {
        return ask("renameormove", formText({{"fromname", from}, {"toname", to}}));
    }
    std::string deleteFile(const std::string& in, const std::string& name) {
        return ask("deletefile", formText({{"path", in}, {"name", name}}));
    }

    // The image cache as the core keeps it: one file in the profile root.
    std::string cacheFile() const { return m_profile + "/imagecache.db"; }
};

// The refusals with a text stand for a place where the operation is not allowed. A bad name, a
// taken target or a failed rename gets a false answer without a text, so the tests can tell the
// two apart.
const std::string CREATE_REFUSED = xml("createfolder", false, "New directory creation is not permitted in this folder");
const std::string RENAME_REFUSED = xml("renamefile", false, "Rename is not permitted in this directory");
const std::string MOVE_REFUSED = xml("renameormove", false, "Rename or Move is not permitted in this directory");
const std::string DELETE_REFUSED = xml("deletefile", false, "Deletion is not permitted in this directory");
const std::string REMOTE_REFUSED =
    xml("deletefile", false, "Deletion is not permitted from remote locations and remote admin is not enabled");

} // namespace

TEST_F(ExplorerFilesTest, NamesThatAreNoEntryNamesChangeNothing) {
    folder("d/sub");
    file("d/sub/f.txt", "content");
    file("d/a");
    const std::string d = path("d");
    const std::string before = snapshot(m_tree.path());
    // "\0" is what "%00" decodes to: the system would see the folder itself.
    const std::string names[] = {"", ".", "..", "a/b", "a\\b", std::string("\0", 1), std::string("sub\0x", 5)};
    for (const std::string& bad : names) {
        SCOPED_TRACE("name [" + bad + "]");
        EXPECT_EQ(xml("createfolder", false), createFolder(d, bad));
        EXPECT_EQ(xml("renamefile", false), renameFile(d, bad, "new"));
        EXPECT_EQ(xml("renamefile", false), renameFile(d, "a", bad));
        EXPECT_EQ(xml("deletefile", false), deleteFile(path("d/sub"), bad));
        // In a full path these names mean something else: d/a/b is an entry of another folder and
        // d/ is d itself. The other names still end up as the last part of the path.
        if (bad.find('/') == std::string::npos && !bad.empty()) {
            EXPECT_EQ(xml("renameormove", false), renameOrMove(d + "/" + bad, d + "/moved"));
            EXPECT_EQ(xml("renameormove", false), renameOrMove(d + "/a", d + "/" + bad));
        }
        EXPECT_EQ(before, snapshot(m_tree.path()));
    }
    // The form decodes escapes before any test.
    EXPECT_EQ(xml("createfolder", true), ask("createfolder", "path=" + d + "&name=x%21y"));
    EXPECT_TRUE(Poco::File(d + "/x!y").isDirectory());
}

TEST_F(ExplorerFilesTest, CreateFolderMakesOneFolderWhereItMay) {
    folder("d");
    file("d/taken-file");
    folder("d/taken-folder");
    Nerova::API::ProfileManager::setSetting("DirMode", "750");
    EXPECT_EQ(xml("createfolder", true), createFolder(path("d"), "new"));
    // The setting is read as octal text: 750 becomes 0750.
    EXPECT_EQ(0750u, modeOf(path("d/new")));

    EXPECT_EQ(xml("createfolder", false), createFolder(path("missing"), "new"));
    EXPECT_FALSE(exists(path("missing"))) << "no folder is made on the way";
    EXPECT_EQ(xml("createfolder", false), createFolder(path("d"), "taken-file"));
    EXPECT_EQ(xml("createfolder", false), createFolder(path("d"), "taken-folder"));

    TestSupport::TempDir outside;
    EXPECT_EQ(CREATE_REFUSED, createFolder(outside.path(), "new"));
    EXPECT_EQ(CREATE_REFUSED, createFolder(outside.path() + "/missing", "new")) << "refused before the folder is looked at";
    // Two steps up from d lead above the temporary tree, so a test of the leading text alone would
    // let this through.
    EXPECT_EQ(CREATE_REFUSED, createFolder(path("d/../.."), "new"));
    EXPECT_EQ(CREATE_REFUSED, createFolder(m_profile, "new"));
    EXPECT_FALSE(exists(outside.file("new")));
    EXPECT_FALSE(exists(m_profile + "/new"));
    EXPECT_EQ(xml("createfolder", false), createFolder("relative/path", "new")) << "no server path";
}

TEST_F(ExplorerFilesTest, RenameNeverReplacesAndKeepsToItsFolder) {
    folder("d/sub");
    file("d/a.txt", "a");
    file("d/b.txt", "b");
    const std::string d = path("d");
    EXPECT_EQ(xml("renamefile", false), renameFile(d, "a.txt", "b.txt"));
    // An entry's own name counts as taken, so renaming a.txt to a.txt fails as well.
    EXPECT_EQ(xml("renamefile", false), renameFile(d, "a.txt", "a.txt"));
    EXPECT_EQ(xml("renamefile", false), renameFile(d, "missing", "c.txt"));
    EXPECT_EQ(xml("renamefile", false), renameFile(d, "a.txt", "sub/x"));
    // The system's plain rename replaces an existing file without asking, so both contents are
    // checked to show that a taken name stopped it.
    EXPECT_EQ("a", readFile(path("d/a.txt")));
    EXPECT_EQ("b", readFile(path("d/b.txt")));

    Nerova::API::ProfileManager::setSetting("FileMode", "640");
    EXPECT_EQ(xml("renamefile", true), renameFile(d, "a.txt", "c.txt"));
    EXPECT_EQ("a", readFile(path("d/c.txt")));
    EXPECT_FALSE(exists(path("d/a.txt")));
    EXPECT_EQ(0640u, modeOf(path("d/c.txt")));
    EXPECT_EQ(xml("renamefile", true), renameFile(d, "sub", "sub2")) << "a folder with all it holds";

    TestSupport::TempDir outside;
    writeFile(outside.file("o.txt"), "o");
    EXPECT_EQ(RENAME_REFUSED, renameFile(outside.path(), "o.txt", "p.txt"));
    EXPECT_TRUE(exists(outside.file("o.txt")));
    // The profile folder, and the folder that holds it, keep their names.
    EXPECT_EQ(RENAME_REFUSED, renameFile(path("home"), "profile", "elsewhere"));
    EXPECT_EQ(RENAME_REFUSED, renameFile(m_tree.path(), "home", "elsewhere"));
    EXPECT_TRUE(Poco::File(m_profile).isDirectory());
}

TEST_F(ExplorerFilesTest, RenameOrMoveTestsBothParentsAndMovesWholeFolders) {
    folder("from/tree/inner");
    file("from/tree/inner/f.txt", "f");
    folder("to");
    file("to/taken", "t");
    TestSupport::TempDir outside;
    // The source is missing too, but the answer is about the target's parent, so permission is
    // settled before the source is looked at.
    EXPECT_EQ(MOVE_REFUSED, renameOrMove(path("from/missing"), outside.file("x"))) << "the target parent, source missing";
    EXPECT_EQ(MOVE_REFUSED, renameOrMove(outside.file("x"), path("to/x")));
    EXPECT_EQ(MOVE_REFUSED, renameOrMove(path("from/tree"), path("to/../../x")));
    EXPECT_EQ(MOVE_REFUSED, renameOrMove(m_profile, path("to/profile")));
    EXPECT_EQ(MOVE_REFUSED, renameOrMove(path("home"), path("to/home"))) << "holds the profile folder";
    EXPECT_EQ(MOVE_REFUSED, renameOrMove(path("from/tree"), m_profile + "/tree"));
    EXPECT_EQ(MOVE_REFUSED, renameOrMove("tree", path("to/tree"))) << "no folder at all";
    EXPECT_EQ(xml("renameormove", false), renameOrMove(path("from/tree"), path("to/taken")));
    EXPECT_EQ("t", readFile(path("to/taken")));
    // The source ends in .., which is no entry name, so the answer has no refusal text.
    EXPECT_EQ(xml("renameormove", false), renameOrMove(path("from/tree/.."), path("to/x")));
    EXPECT_EQ(xml("renameormove", false), renameOrMove(path("from/missing"), path("to/x")));

    Nerova::API::ProfileManager::setSetting("DirMode", "700");
    EXPECT_EQ(xml("renameormove", true), renameOrMove(path("from/tree/"), path("to/moved")));
    EXPECT_EQ("f", readFile(path("to/moved/inner/f.txt")));
    EXPECT_FALSE(exists(path("from/tree")));
    EXPECT_EQ(0700u, modeOf(path("to/moved")));
}

TEST_F(ExplorerFilesTest, DeleteClearsTheCacheAndRemovesOnlyWhatLiesBelow) {
    folder("d/full/deeper");
    file("d/full/deeper/f.txt");
    TestSupport::TempDir outside;
    writeFile(outside.file("keep.txt"), "keep");
    // The link sits inside the folder to be deleted and leads outside. A deletion that followed it
    // would take keep.txt along.
    Poco::File(outside.path()).linkTo(path("d/full/link"), Poco::File::LINK_SYMBOLIC);
    writeFile(cacheFile(), "cache");

    EXPECT_EQ(xml("deletefile", false), deleteFile(path("d"), "missing"));
    EXPECT_TRUE(exists(cacheFile())) << "nothing deleted, nothing cleared";
    EXPECT_EQ(xml("deletefile", true), deleteFile(path("d"), "full"));
    EXPECT_FALSE(exists(path("d/full")));
    EXPECT_FALSE(exists(cacheFile()));
    EXPECT_EQ("keep", readFile(outside.file("keep.txt"))) << "a link is removed as a link";

    writeFile(outside.file("o.txt"), "o");
    EXPECT_EQ(DELETE_REFUSED, deleteFile(outside.path(), "o.txt"));
    // d/.. leads to the tree's root. Given plainly that folder is allowed, as the remote admin
    // test deletes victim.txt from it, but this spelling is refused.
    EXPECT_EQ(DELETE_REFUSED, deleteFile(path("d/.."), "d"));
    EXPECT_EQ(DELETE_REFUSED, deleteFile(path("home"), "profile"));
    EXPECT_EQ(DELETE_REFUSED, deleteFile(m_tree.path(), "home"));
    EXPECT_EQ(DELETE_REFUSED, deleteFile(m_profile, "profile.properties"));
    // A link to the profile folder from an allowed place is the profile folder too.
    Poco::File(m_profile).linkTo(path("d/way-in"), Poco::File::LINK_SYMBOLIC);
    // The folder that holds the link is allowed, so the refusal has to come from following the
    // link to its end.
    EXPECT_EQ(DELETE_REFUSED, deleteFile(path("d"), "way-in"));
    EXPECT_TRUE(exists(outside.file("o.txt")));
    EXPECT_TRUE(exists(m_profile + "/profile.properties"));
}

TEST_F(ExplorerFilesTest, ATreeDeeperThanAPathCanNameIsDeletedWhole) {
    folder("d/deep");
    file("d/keep.txt", "keep");
    // With 2100 folders one inside the other, at least two bytes a level come to 4200, more than
    // the 4096 bytes Linux accepts in one path. A deletion that built full paths would fail on the
    // way down.
    ASSERT_TRUE(TestSupport::makeDeepTree(path("d/deep"), 2100, "f.txt", ""));
    EXPECT_EQ(xml("deletefile", true), deleteFile(path("d"), "deep"));
    EXPECT_FALSE(exists(path("d/deep")));
    EXPECT_EQ("keep", readFile(path("d/keep.txt")));
}

TEST_F(ExplorerFilesTest, DeleteFromBeyondTheLocalNetworkNeedsRemoteAdmin) {
    // UNANSWERED means that no answer comes back at all and the file stays.
    enum Outcome { DELETED, REMOTE, UNANSWERED };
    struct Case {
        const char* address; // nullptr: no field
        bool remoteAdmin;
        Outcome outcome;
    } cases[] = {
        {"192.168.1.20", false, DELETED}, {"10.1.2.3", false, DELETED},   {"127.0.0.1", false, DELETED},
        {"::1", false, DELETED},          {nullptr, false, DELETED},      {"8.8.8.8", false, REMOTE},
        {"8.8.8.8", true, DELETED},       {"::ffff:8.8.8.8", false, REMOTE}, {"::ffff:8.8.8.8", true, DELETED},
        {"2001:db8::1", false, REMOTE},   {"not an address", true, UNANSWERED},
    };
    // Both callers must get the same outcome: what counts is the address and the setting, not the
    // role.
    for (const Caller caller : {OWNER, GUEST}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.address ? c.address : "<none>") + (c.remoteAdmin ? " remote admin" : "") +
                         (caller.role == GUEST.role ? " guest" : " owner"));
            // Set for each case, because the value would otherwise carry over from the case
            // before.
            Nerova::API::ProfileManager::setSetting("RemoteAdmin", c.remoteAdmin ? "1" : "0");
            file("victim.txt");
            MessagePtr msg = request("deletefile", formText({{"path", m_tree.path()}, {"name", "victim.txt"}}), caller);
            if (caller.role == GUEST.role) stamped(msg, Nerova::Data::VariantField(1));
            if (c.address) (*msg)["HTTPRequest"]["HTTPHostIP"] = Nerova::Data::VariantField(c.address);
            LogCapture log("Explorer");
            const std::string answer = ask(msg);
            // The file must be gone exactly when the outcome is DELETED, so the other two outcomes
            // are also checked for leaving it in place.
            EXPECT_EQ(c.outcome == DELETED, !exists(path("victim.txt")));
            if (c.outcome == DELETED) {
                EXPECT_EQ(xml("deletefile", true), answer);
            }
            if (c.outcome == REMOTE) {
                EXPECT_EQ(REMOTE_REFUSED, answer);
                EXPECT_EQ(std::vector<std::string>{"onDeleteFileDelete Files Not Allowed from remote locations "},
                          log.texts(Poco::Message::PRIO_ERROR));
            }
            if (c.outcome == UNANSWERED) {
                EXPECT_EQ("<no answer>", answer);
            }
        }
    }
}

TEST_F(ExplorerFilesTest, FileExistsAnswersForAnyPathAndLogsAMissingField) {
    folder("d");
    TestSupport::TempDir outside;
    // The flag tells whether the question could be answered, and the text holds the answer: a
    // missing path gives true with 0. The folder outside the tree is answered too, unlike in the
    // operations that change something.
    EXPECT_EQ(xml("fileexists", true, "1"), ask("fileexists", formText({{"file", path("d")}})));
    EXPECT_EQ(xml("fileexists", true, "1"), ask("fileexists", formText({{"file", outside.path()}})));
    EXPECT_EQ(xml("fileexists", true, "0"), ask("fileexists", formText({{"file", path("missing")}})));
    LogCapture log("Explorer");
    // The body carries name instead of file, so the field the handler needs is absent.
    EXPECT_EQ(xml("fileexists", false), ask("fileexists", formText({{"name", path("d")}})));
    EXPECT_EQ(std::vector<std::string>{"onFileExistsPoco Exception caught : file"}, log.texts(Poco::Message::PRIO_ERROR));
}

TEST_F(ExplorerFilesTest, ARequestWithoutBodyGetsTheDefaultAndOneLineNamingTheField) {
    // The log names the field that is missed first: path for three of them and fromname for
    // renameormove. The handler's name and the text after it are joined without a space.
    const std::pair<const char*, const char*> cases[] = {
        {"createfolder", "onCreateFolderPoco Exception caught : path"},
        {"renamefile", "onRenameFilePoco Exception caught : path"},
        {"renameormove", "onRenameOrMovePoco Exception caught : fromname"},
        {"deletefile", "onDeleteFilePoco Exception caught : path"},
    };
    for (const auto& c : cases) {
        LogCapture log("Explorer");
        EXPECT_EQ(xml(c.first, false), ask(c.first, ""));
        EXPECT_EQ(std::vector<std::string>{c.second}, log.texts(Poco::Message::PRIO_ERROR));
    }
}

TEST_F(ExplorerFilesTest, AFailedRenameIsLoggedAndAnsweredWithTheDefault) {
    // A name the file system refuses: too long for one entry.
    file("a.txt", "a");
    LogCapture log("Explorer");
    // 300 characters pass the test for entry names but exceed the 255 bytes common file systems
    // allow, so the error comes from the rename itself.
    EXPECT_EQ(xml("renamefile", false), renameFile(m_tree.path(), "a.txt", std::string(300, 'n')));
    ASSERT_EQ(1u, log.texts(Poco::Message::PRIO_ERROR).size());
    // find() returning 0 means the line begins with this text; what follows is left open. The word
    // Nerova shows that another exception type was caught than for a missing field.
    EXPECT_EQ(0u, log.texts(Poco::Message::PRIO_ERROR).front().find("onRenameFileNerova Exception caught : Cannot rename"));
    EXPECT_EQ("a", readFile(path("a.txt")));
}
