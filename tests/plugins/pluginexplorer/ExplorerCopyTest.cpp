// The background copy: its one slot, the tests before a copy starts, and the copy itself.
#include "ExplorerHarness.h"

using namespace ExplorerTest;

namespace {

// Copy requests name a source folder, an entry in it and a destination folder; the target is the
// destination plus the entry's name, so src, tree and dst give dst/tree. Tests compare whole
// answers.
class ExplorerCopyTest : public ExplorerHarness {
protected:
    MessagePtr copyRequest(const std::string& from, const std::string& name, const std::string& to, Caller caller = OWNER) {
        return request("copyfile", formText({{"path", from}, {"name", name}, {"copyto", to}}), caller);
    }
    std::string copy(const std::string& from, const std::string& name, const std::string& to) {
        return ask(copyRequest(from, name, to));
    }
};

// Says that the copy has begun, not that it succeeded; the tests that look at the result wait with
// copyEnds() or waitForReleased().
const std::string STARTED = xml("copyfile", true);
const std::string REFUSED = xml("copyfile", false);
const std::string TARGET_EXISTS = xml("copyfile", false, "Target location already exists. Delete Target first.");
const std::string NOT_PERMITTED = xml("copyfile", false, "Copy into the destination directory is not permitted.");
const std::string RECURSIVE = xml("copyfile", false, "Copy into the destination directory will be recursive");

} // namespace

TEST_F(ExplorerCopyTest, OneCopyAtATimeAndTheSlotIsFreedByTheNextRequest) {
    folder("src/tree/inner");
    file("src/tree/inner/f.txt", "data");
    folder("dst");
    EXPECT_EQ(xml("copyfilestatus", false), ask("copyfilestatus", "")) << "no copy ever started";
    {
        // The gate keeps the copy from finishing, so the checks before it opens meet a slot that
        // is in use.
        CopyGate gate;
        EXPECT_EQ(STARTED, copy(path("src"), "tree", path("dst")));
        EXPECT_EQ(xml("copyfilestatus", true), ask("copyfilestatus", "")) << "running as soon as it is started";
        ASSERT_TRUE(gate.waitUntilHeld());
        EXPECT_FALSE(exists(path("dst/tree"))) << "no target while the copy runs";

        // A busy copy reads no field: a broken request gets no log line either.
        LogCapture log("Explorer");
        // This body has no path and no copyto field. With a free slot a missing copyto is logged,
        // as the next test shows; here the log must stay empty.
        EXPECT_EQ(REFUSED, ask("copyfile", "name=a/b"));
        EXPECT_EQ(REFUSED, ask(stamped(copyRequest(path("src"), "tree", path("dst/other"), GUEST), Nerova::Data::VariantField(1))));
        EXPECT_TRUE(log.texts().empty());
        gate.open();
        ASSERT_TRUE(copyEnds());
    }
    EXPECT_EQ("data", readFile(path("dst/tree/inner/f.txt")));
    // A refused request frees the finished job all the same; the status stays false.
    EXPECT_EQ(REFUSED, copy(path("src"), "..", path("dst")));
    EXPECT_EQ(xml("copyfilestatus", false), ask("copyfilestatus", ""));
    // TARGET_EXISTS rather than REFUSED proves two things: the slot is free, since a busy one
    // answers REFUSED, and the first copy is still in place.
    EXPECT_EQ(TARGET_EXISTS, copy(path("src"), "tree", path("dst")));
}

TEST_F(ExplorerCopyTest, RefusalsComeInTheirOrderAndTouchNothing) {
    folder("src/tree");
    file("src/f.txt", "f");
    folder("dst/tree");
    file("dst/file.txt");
    TestSupport::TempDir outside;
    // Makes the target exist in a folder that is not allowed, so its case can show that the test
    // for an existing target comes first.
    Poco::File(outside.path() + "/tree").createDirectories();
    writeFile(outside.file("secret.txt"), "secret");
    const std::string before = snapshot(m_tree.path());

    // The NUL case passes an explicit length, because a plain literal would end before the zero
    // byte. With an empty name the target is the destination itself: dst exists and is reported as
    // such, while a missing destination fails with the plain answer.
    struct Case {
        const char* label;
        std::string from, name, to;
        std::string answer;
    } cases[] = {
        {"name with a slash", path("src"), "a/b", path("dst"), REFUSED},
        {"name with a backslash", path("src"), "a\\b", path("dst"), REFUSED},
        {"name .", path("src"), ".", path("dst"), REFUSED},
        {"name ..", path("src"), "..", path("dst"), REFUSED},
        {"name with NUL", path("src"), std::string("tree\0", 5), path("dst"), REFUSED},
        {"target exists, before the allowed test", path("src"), "tree", outside.path(), TARGET_EXISTS},
        {"empty name: the destination itself", path("src"), "", path("dst"), TARGET_EXISTS},
        {"empty name, missing destination", path("src"), "", path("missing"), REFUSED},
        {"destination not allowed", path("src"), "f.txt", outside.path(), NOT_PERMITTED},
        {"destination in the profile", path("src"), "f.txt", m_profile, NOT_PERMITTED},
        {"source outside the roots", outside.path(), "secret.txt", path("dst"), REFUSED},
        {"source holding the profile", m_tree.path(), "home", path("dst"), REFUSED},
        {"source missing", path("src"), "missing", path("dst"), REFUSED},
        {"destination is a file", path("src"), "f.txt", path("dst/file.txt"), REFUSED},
        {"destination missing", path("src"), "f.txt", path("missing"), REFUSED},
        {"source folder relative", "src", "f.txt", path("dst"), REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.answer, copy(c.from, c.name, c.to));
        // A fresh snapshot after each case pins a stray file or folder to the case that made it.
        EXPECT_EQ(before, snapshot(m_tree.path()));
    }
    // None of the refused requests counts as a running copy.
    EXPECT_EQ(xml("copyfilestatus", false), ask("copyfilestatus", ""));
    EXPECT_FALSE(exists(path("dst/secret.txt")));

    LogCapture log("Explorer");
    EXPECT_EQ(REFUSED, ask("copyfile", formText({{"path", path("src")}, {"name", "f.txt"}})));
    EXPECT_EQ(REFUSED, copy(path("src"), "missing", path("dst")));
    const std::vector<std::string> lines = log.texts(Poco::Message::PRIO_ERROR);
    // One error line per request: the first names the field that was absent, the second begins the
    // same way but ends in text this test leaves open.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("onCopyFilePoco Exception caught : copyto", lines[0]);
    EXPECT_EQ(0u, lines[1].find("onCopyFilePoco Exception caught : ")) << lines[1];
    EXPECT_NE(std::string::npos, log.all().find("Copy file: " + path("src") + "/missing to " + path("dst") + "/missing"));
}

TEST_F(ExplorerCopyTest, AFolderIsNeverCopiedIntoItselfByTextOrThroughALink) {
    folder("d/a/b/c");
    folder("d/a/bc");
    folder("x/d/a/b");
    Poco::File(path("d/a/b")).linkTo(path("d/link"), Poco::File::LINK_SYMBOLIC);
    // b is copied to places inside itself and to two lookalikes. d/a/bc begins with the text d/a/b
    // but is a sibling, and x/d/a/b holds that text further in, so a bare text comparison would
    // refuse both wrongly.
    struct Case {
        std::string to;
        bool recursive;
    } cases[] = {
        {path("d/a/b/"), true},     {path("d/a/b/c/"), true}, {path("d/link/c"), true},
        {path("d/a/bc/"), false},   {path("x/d/a/b/"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        const std::string answer = copy(path("d/a"), "b", c.to);
        EXPECT_EQ(c.recursive ? RECURSIVE : STARTED, answer);
        if (answer == STARTED) {
            ASSERT_TRUE(copyEnds());
            EXPECT_TRUE(Poco::File(c.to + "/b/c").isDirectory());
        }
    }
    // The link itself as the source: the folder it leads to is the one tested.
    EXPECT_EQ(RECURSIVE, copy(path("d"), "link", path("d/a/b/c")));
    // A file is not tested: a file copied into a folder below its own folder.
    file("d/f", "f");
    EXPECT_EQ(STARTED, copy(path("d"), "f", path("d/a")));
    ASSERT_TRUE(copyEnds());
    EXPECT_EQ("f", readFile(path("d/a/f")));
}

TEST_F(ExplorerCopyTest, AFailedCopyLeavesNeitherTargetNorTemporaryCopy) {
    folder("src/tree/inner");
    file("src/tree/inner/f.txt", "data");
    folder("dst");
    {
        CopyGate gate;
        EXPECT_EQ(STARTED, copy(path("src"), "tree", path("dst")));
        ASSERT_TRUE(gate.waitUntilHeld());
        gate.fail();
        ASSERT_TRUE(copyEnds());
    }
    // An empty snapshot covers both the target and a temporary copy left under another name.
    EXPECT_EQ("", snapshot(path("dst")));
}

TEST_F(ExplorerCopyTest, ARunningCopyOutlivesThePlugin) {
    folder("src/tree");
    file("src/tree/f.txt", "data");
    folder("dst");
    CopyGate gate;
    EXPECT_EQ(STARTED, copy(path("src"), "tree", path("dst")));
    ASSERT_TRUE(gate.waitUntilHeld());
    m_plugin->shutdown();
    // The plug-in object goes while its copy is still held, so the copy must not depend on it.
    m_plugin.reset();
    EXPECT_FALSE(exists(path("dst/tree")));
    // The held copy cannot finish until the gate opens, so this comes before the wait.
    gate.open();
    // What the server's stop does: wait for the copies the plug-ins left.
    Nerova::Util::FolderCopyActivity::waitForReleased();
    EXPECT_EQ("data", readFile(path("dst/tree/f.txt")));
}
