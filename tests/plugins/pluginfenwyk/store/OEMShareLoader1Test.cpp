/*
 * Runs the share-list loader on a real Vorlane.xml and two small shell scripts placed in a
 * temporary working directory. The fixture enters that directory, writes the scripts and points
 * the global profile root at a second temporary folder, then undoes both afterwards. Tests write a
 * list with a chosen modification time, call load() or a look-up, and compare the parsed records,
 * the captured log and the call files the scripts leave behind. Modification times are set by hand
 * because the loader decides by them whether to parse again.
 */
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "pluginfenwyk/store/OEMShareLoader1.h"

#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using Nerova::API::GuestUserManager;
using Nerova::API::ProfileManager;
using Nerova::Fenwyk::Fenwyk;
using Nerova::Fenwyk::OEMShareLoader1;
using Nerova::Fenwyk::ShareData;
using TestSupport::LogCapture;
using TestSupport::TempDir;

using Users = std::vector<std::pair<std::string, int>>;

// Lets the tests see the list that the look-ups answer from.
class Loader : public OEMShareLoader1 {
public:
    // This and byName read the list as it stands and never cause a reload, unlike getShareByName,
    // which checks the file first. That lets a test look at the outcome of one particular load().
    const std::vector<ShareData>& shares() const { return m_shares; }
    // Gives the first entry of that name, or null when there is none. The pointer leads into the
    // loader's own vector, so use it before the next load replaces the entries.
    const ShareData* byName(const std::string& name) const {
        for (const ShareData& entry : m_shares)
            if (entry.share->shareName == name) return &entry;
        return nullptr;
    }
};

// Prints the members kept in groups/<name>, and notes every call with its arguments.
const char* const GROUP_SCRIPT = "#!/bin/sh\n"
                                 "printf '%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" >> group-calls.txt\n"
                                 "[ -f \"groups/$2\" ] && cat \"groups/$2\"\n"
                                 "exit 4\n";
// Copies next.xml into place when there is one, and notes every call with its arguments.
const char* const RECREATE_SCRIPT = "#!/bin/sh\n"
                                    "printf '%s|[%s]\\n' \"$#\" \"$1\" >> recreate-calls.txt\n"
                                    "[ -f next.xml ] && cp next.xml Vorlane.xml\n"
                                    "exit 3\n";

// Two fixed times 100 seconds apart, so a changed or unchanged file never depends on how fast a
// test runs.
const Poco::Timestamp T1 = Poco::Timestamp::fromEpochTime(1500000000);
const Poco::Timestamp T2 = Poco::Timestamp::fromEpochTime(1500000100);

// The texts go in without escaping, so a caller has to pass ready XML, such as "Docs &amp; more"
// for the name "Docs & more". The inner part holds the access lists.
std::string item(const std::string& name, const std::string& path, const std::string& inner = "") {
    return "<item><name>" + name + "</name><path>" + path + "</path>" + inner + "</item>";
}

// Puts the items into the one place the loader looks for them, a vorlane element directly under
// the root.
std::string document(const std::string& items) { return "<?xml version=\"1.0\"?><device><vorlane>" + items + "</vorlane></device>"; }

// The loader reads from the current working directory: each test gets its own and gives the
// old one back.
class ShareLoaderTest : public ::testing::Test {
protected:
    // The old directory is noted before the change, so TearDown can return to it even if a later
    // step here fails. The scripts and the groups folder must exist before a test body runs,
    // because the loader starts the scripts by relative path.
    void SetUp() override {
        m_oldDir = Poco::Path::current();
        ASSERT_EQ(0, ::chdir(work.path().c_str()));
        ProfileManager::setProfileRootDir(profile.path());
        writeScript("getGroupUsers.sh", GROUP_SCRIPT);
        writeScript("recreateShares.sh", RECREATE_SCRIPT);
        Poco::File(work.file("groups")).createDirectories();
    }
    // Leaves the working directory before the TempDir members are destroyed, and clears the
    // process-wide profile root so that later tests do not inherit a folder that is gone.
    void TearDown() override {
        ProfileManager::reset();
        ASSERT_EQ(0, ::chdir(m_oldDir.c_str()));
    }

    // The inner block closes the stream first, so the whole script is on disk before it is made
    // executable and run.
    void writeScript(const std::string& name, const std::string& text) {
        {
            std::ofstream out(work.file(name));
            out << text;
        }
        Poco::File(work.file(name)).setExecutable(true);
    }
    void writeFile(const std::string& name, const std::string& text) {
        std::ofstream out(work.file(name), std::ios::binary);
        out << text;
    }
    // Writing the file moves its modification time to now, so the wanted time has to be set after
    // the text is written.
    void writeList(const std::string& text, const Poco::Timestamp& time = T1) {
        writeFile("Vorlane.xml", text);
        Poco::File(work.file("Vorlane.xml")).setLastModified(time);
    }
    // Sets what the group script prints for this name. The name is used as a file name as it
    // stands, spaces and shell characters included; a group without such a file prints nothing.
    void group(const std::string& name, const std::string& output) { writeFile("groups/" + name, output); }
    // A file that was never written gives an empty list, so a script that was not called shows up
    // as zero lines.
    std::vector<std::string> lines(const std::string& name) {
        std::ifstream in(work.file(name));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    TempDir work, profile;
    // Built before SetUp changes the directory, so the loader has to resolve its relative names
    // when it loads, not when it is constructed.
    Loader loader;

private:
    std::string m_oldDir;
};

// Puts every case into one document as its own item, so a single load covers them all and also
// shows that one item's lists do not leak into the next.
TEST_F(ShareLoaderTest, ListsDecideWhoGetsWhatAccess) {
    struct Case {
        const char* name;
        std::string lists;
        Users users;
        int allowPublicAccess;
    };
    // A list entry counts only if it has a '#', and the name is the trimmed text between the first
    // '#' and the next: "dom # bob # x" gives bob, while plain "carol" is ignored. Readers come
    // first and writers after them, each group sorted and without duplicates, which is why alice
    // with 1 follows carol with 0. Any usable name closes the share to the public, even if it is
    // invalid or "nobody" and the user list ends up empty; with no usable name, public access
    // stays 1.
    const std::vector<Case> cases = {
        {"write-wins", "<read_list>a#alice</read_list><write_list>b#alice</write_list>", {{"alice", 1}}, 0},
        {"invalid-wins", "<read_list>a#alice</read_list><write_list>b#alice</write_list><invalid_users>c#alice</invalid_users>", {}, 0},
        {"sorted", "<read_list>u#carol, u#bob</read_list><write_list>u#alice</write_list>", {{"bob", 0}, {"carol", 0}, {"alice", 1}}, 0},
        {"duplicates", "<read_list>u#bob,u#bob , u#bob</read_list>", {{"bob", 0}}, 0},
        {"no-lists", "", {}, 1},
        {"empty-lists", "<read_list></read_list><write_list> </write_list><invalid_users/>", {}, 1},
        {"without-hash", "<read_list>alice, bob</read_list>", {}, 1},
        {"empty-subject", "<read_list>u#, u# #x</read_list>", {}, 1},
        {"hash-forms", "<read_list>#alice, dom # bob # x, carol</read_list>", {{"alice", 0}, {"bob", 0}}, 0},
        {"only-invalid-named", "<read_list>u#alice</read_list><invalid_users>u#alice</invalid_users>", {}, 0},
        {"invalid-alone", "<invalid_users>u#mallory</invalid_users>", {}, 0},
        {"only-nobody", "<read_list>u#nobody</read_list><write_list>g#nobody</write_list>", {}, 0},
        {"nobody-beside-a-user", "<read_list>u#nobody, u#dave</read_list>", {{"dave", 0}}, 0},
        {"case-matters", "<read_list>u#Alice</read_list><invalid_users>u#alice</invalid_users>", {{"Alice", 0}}, 0},
        {"first-element-counts", "<read_list>u#first</read_list><read_list>u#second</read_list>", {{"first", 0}}, 0},
    };
    std::string items;
    for (const Case& c : cases) items += item(c.name, "/srv/" + std::string(c.name), c.lists);
    writeList(document(items));

    ASSERT_TRUE(loader.load());
    ASSERT_EQ(cases.size(), loader.shares().size());
    // Comparing by index also checks that the loader keeps the order of the document.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const ShareData& entry = loader.shares()[i];
        EXPECT_EQ(cases[i].name, entry.share->shareName);
        EXPECT_EQ(cases[i].users, entry.users);
        EXPECT_EQ(cases[i].allowPublicAccess, entry.share->allowPublicAccess);
    }
}

TEST_F(ShareLoaderTest, RecordsCarryTheDeviceDefaultsAndTheChecksumId) {
    // CRC-32 of "123456789" is 0xCBF43926: the top bit is set, so the id is negative.
    writeList(document(item("6789", "12345") + item("Docs &amp; more", "/srv/docs")));
    ASSERT_TRUE(loader.load());
    ASSERT_EQ(2u, loader.shares().size());
    const Fenwyk& share = *loader.shares()[0].share;
    // The checksum runs over the path followed by the name, here "12345" and "6789". Read as a
    // signed 32-bit number, 3421780262 becomes 3421780262 - 4294967296 = -873187034.
    EXPECT_EQ(-873187034, share.shareId);
    EXPECT_EQ("6789", share.shareName);
    EXPECT_EQ("12345", share.shareLocation);
    EXPECT_EQ("", share.viewMode);
    EXPECT_EQ("", share.validityPeriod);
    EXPECT_EQ(0, share.shareSizeLimit);
    EXPECT_EQ(0, share.viewSize);
    EXPECT_EQ(1, share.thumbSize);
    EXPECT_EQ(1, share.allowPublicAccess);
    EXPECT_FALSE(share.allowEdit);
    EXPECT_FALSE(share.allowDelete);
    // The entity is decoded before the name is stored, so look-ups use the plain character.
    EXPECT_EQ("Docs & more", loader.shares()[1].share->shareName);
}

// Of all these entries only "kept" has a non-empty name, a path, the item tag and a place in the
// first vorlane element. The item under "other" and the one in the second vorlane are complete but
// are still not read.
TEST_F(ShareLoaderTest, ItemsWithoutNameOrPathAndOtherChildrenArePassedOver) {
    writeList("<device><other><item><name>n</name><path>/p</path></item></other><vorlane>"
              "<!-- a comment -->text<item><path>/no-name</path></item><item><name>no-path</name></item>"
              "<item><name></name><path>/empty-name</path></item><thing><name>x</name><path>/x</path></thing>" +
              item("kept", "/kept") + "</vorlane><vorlane>" + item("second", "/second") + "</vorlane></device>");
    ASSERT_TRUE(loader.load());
    ASSERT_EQ(1u, loader.shares().size());
    EXPECT_EQ("kept", loader.shares()[0].share->shareName);
}

TEST_F(ShareLoaderTest, GroupsComeFromTheScriptWithTheNameAsOneArgument) {
    group("staff", "bob, carol\n");
    // This name would run a command if a shell ever saw it. The file in groups carries the very
    // same name, so dora appears only if the text reaches the script unchanged.
    group("a b;c $(touch pwned)", "dora");
    group("empty", "");
    writeList(document(item("team", "/srv/team",
                            "<write_list>x#@staff</write_list><read_list>x#@a b;c $(touch pwned), x#@staff</read_list>") +
                       item("banned", "/srv/banned", "<read_list>x#@staff</read_list><invalid_users>x#@staff</invalid_users>") +
                       item("nobody-there", "/srv/nobody-there", "<read_list>x#@empty</read_list>")));

    LogCapture log("Fenwyk");
    ASSERT_TRUE(loader.load());
    // bob and carol are in staff, which both lists of this item name, so they end up as writers
    // only. dora comes from the other group and stays a reader.
    EXPECT_EQ((Users{{"dora", 0}, {"bob", 1}, {"carol", 1}}), loader.byName("team")->users);
    EXPECT_EQ(Users{}, loader.byName("banned")->users);
    // Both members are struck out by the invalid list, yet the share does not fall back to public
    // access.
    EXPECT_EQ(0, loader.byName("banned")->share->allowPublicAccess);
    // A group without members still names someone: the share stays closed.
    EXPECT_EQ(Users{}, loader.byName("nobody-there")->users);
    EXPECT_EQ(0, loader.byName("nobody-there")->share->allowPublicAccess);

    // Once per group entry per item, never through a shell.
    EXPECT_EQ((std::vector<std::string>{"2|-groupName|staff", "2|-groupName|a b;c $(touch pwned)", "2|-groupName|staff",
                                        "2|-groupName|staff", "2|-groupName|staff", "2|-groupName|empty"}),
              lines("group-calls.txt"));
    // A shell would have created this file in the working directory while expanding the group
    // name.
    EXPECT_FALSE(Poco::File(work.file("pwned")).exists());
    EXPECT_TRUE(log.has("getGroupUsers: ./getGroupUsers.sh staff\n"));
    EXPECT_TRUE(log.has("Finished: bob, carol\n\n"));
    EXPECT_TRUE(log.has(" Read: dora,\n Write: bob,carol,\n"));
}

// Calls the group look-up directly. The script ends with status 4 each time, so these results also
// show that its output is used whatever the exit status.
TEST_F(ShareLoaderTest, GroupScriptOutputIsSplitAtCommas) {
    struct Case {
        const char* output;
        std::vector<std::string> members;
    };
    // Parts are trimmed, and empty output gives no member at all, but an empty part between two
    // commas is kept as an empty name. "nobody" comes through here as well; it is dropped only
    // later, when the lists are evaluated.
    const std::vector<Case> cases = {
        {"", {}},
        {"bob\n", {"bob"}},
        {" bob , carol ,dave\n", {"bob", "carol", "dave"}},
        {"bob,,carol", {"bob", "", "carol"}},
        {"nobody", {"nobody"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        group("g", c.output);
        // The earlier entry shows that members are appended to the caller's vector, which is not
        // cleared first.
        std::vector<std::string> members{"earlier"};
        loader.getGroupUsers("g", members);
        std::vector<std::string> expected{"earlier"};
        expected.insert(expected.end(), c.members.begin(), c.members.end());
        EXPECT_EQ(expected, members);
    }
}

// A script that cannot be started counts as a group without members, and no exception reaches the
// caller.
TEST_F(ShareLoaderTest, MissingGroupScriptGivesNoMembers) {
    Poco::File(work.file("getGroupUsers.sh")).remove();
    std::vector<std::string> members;
    loader.getGroupUsers("staff", members);
    EXPECT_TRUE(members.empty());
}

TEST_F(ShareLoaderTest, UnchangedFileIsNotReadAgain) {
    writeList(document(item("one", "/srv/one")));
    ASSERT_TRUE(loader.load());

    // New contents under the old time: the loader must go by the time alone.
    writeList(document(item("two", "/srv/two")), T1);
    LogCapture log("Fenwyk");
    EXPECT_TRUE(loader.load());
    // Comparing the complete log, not just one line, shows that nothing was parsed in between. The
    // look-ups below check the file again and still answer from the first contents.
    EXPECT_EQ((std::vector<std::string>{"load", "load XML File Not Changed "}), log.texts());
    EXPECT_TRUE(loader.getShareByName("one"));
    EXPECT_FALSE(loader.getShareByName("two"));
}

// load() is never called here: each look-up checks the file's time itself and reads the file again
// when the time differs.
TEST_F(ShareLoaderTest, ChangedTimeReadsTheFileAgain) {
    writeList(document(item("one", "/srv/one") + item("two", "/srv/two")), T2);
    boost::shared_ptr<Fenwyk> old = loader.getShareByName("one");
    ASSERT_TRUE(old);

    // An earlier time counts as a change too.
    writeList(document(item("two", "/srv/two") + item("three", "/srv/three")), T1);
    EXPECT_FALSE(loader.getShareByName("one"));
    EXPECT_TRUE(loader.getShareByName("three"));
    // The caller's shared pointer keeps the old record alive and unchanged although the reload has
    // dropped it from the list.
    EXPECT_EQ("/srv/one", old->shareLocation);

    writeList(document(item("four", "/srv/four")), T2);
    EXPECT_TRUE(loader.getShareByName("four"));
    // A reload replaces the list, so nothing from the two earlier files remains.
    EXPECT_EQ(1u, loader.shares().size());
}

TEST_F(ShareLoaderTest, BrokenOrUnreadableFileFailsWithAnEmptyList) {
    writeList(document(item("one", "/srv/one")), T1);
    ASSERT_TRUE(loader.load());

    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"malformed", "<device><vorlane>" + item("one", "/srv/one")},
        {"empty", ""},
        {"no element", "<?xml version=\"1.0\"?>"},
    };
    Poco::Timestamp time = T2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each broken text gets a time one second later than the last, so every load sees a
        // changed file and really tries to parse it.
        time += Poco::Timespan(1, 0);
        writeList(c.text, time);
        EXPECT_FALSE(loader.load());
        EXPECT_TRUE(loader.shares().empty());
    }

    // A directory of that name exists but cannot be read as a list, which has to end in failure
    // just like broken XML.
    Poco::File(work.file("Vorlane.xml")).remove();
    Poco::File(work.file("Vorlane.xml")).createDirectories();
    EXPECT_FALSE(loader.load());
    EXPECT_TRUE(loader.shares().empty());
}

// A well-formed file without the expected element is a valid, empty list. Its time is remembered,
// so the second load reports it as unchanged.
TEST_F(ShareLoaderTest, ListWithoutVorlaneIsEmptyAndCurrent) {
    writeList("<device><item><name>n</name><path>/p</path></item></device>");
    EXPECT_TRUE(loader.load());
    EXPECT_TRUE(loader.shares().empty());
    LogCapture log("Fenwyk");
    EXPECT_TRUE(loader.load());
    EXPECT_TRUE(log.has("load XML File Not Changed "));
}

TEST_F(ShareLoaderTest, FailedParseIsReadAgainUnderTheSameTime) {
    // The device was caught writing the file: the complete file may carry the same second.
    writeList("<device><vorlane><item><name>one</na", T1);
    EXPECT_FALSE(loader.load());
    // The second call must fail too. Had the failed parse stored its time, this call would find
    // the file unchanged and report success with an empty list.
    EXPECT_FALSE(loader.load());
    EXPECT_TRUE(loader.shares().empty());

    writeList(document(item("one", "/srv/one")), T1);
    EXPECT_TRUE(loader.load());
    EXPECT_TRUE(loader.getShareByName("one"));
}

TEST_F(ShareLoaderTest, MissingFileIsRecreatedByTheDeviceScript) {
    writeFile("next.xml", document(item("made", "/srv/made")));
    LogCapture log("Fenwyk");
    EXPECT_TRUE(loader.load());
    EXPECT_TRUE(loader.byName("made"));
    // The script gets exactly one argument, a single space; the brackets in the call file make it
    // visible.
    EXPECT_EQ(std::vector<std::string>{"1|[ ]"}, lines("recreate-calls.txt"));
    EXPECT_TRUE(log.has("loadVorlane.xml doesn't exist, recreating...\n"));
    // The script's exit status 3 is only logged. What decides is whether the file is there
    // afterwards.
    EXPECT_TRUE(log.has("RecreateShares Command Finished command successfully->3\n"));
    EXPECT_FALSE(log.has("Load Failed"));
}

TEST_F(ShareLoaderTest, FileThatStaysMissingFailsEveryTimeAndKeepsTheList) {
    writeList(document(item("one", "/srv/one")));
    ASSERT_TRUE(loader.load());
    Poco::File(work.file("Vorlane.xml")).remove();

    LogCapture log("Fenwyk");
    // A missing file leaves the earlier list in place, whereas a broken one empties it.
    EXPECT_FALSE(loader.load());
    EXPECT_TRUE(loader.getShareByName("one"));
    // One call comes from load() and one from the look-up, because each tries to recreate the
    // missing file.
    EXPECT_EQ(2u, lines("recreate-calls.txt").size());
    EXPECT_TRUE(log.has("loadVorlane.xml doesn't exist, recreating...\n"));
    EXPECT_TRUE(log.has("loadVorlane.xml doesn't exist. Load Failed\n"));

    // A dangling link is no list either.
    ASSERT_EQ(0, ::symlink(work.file("elsewhere-gone.xml").c_str(), work.file("Vorlane.xml").c_str()));
    // The name exists in the directory but its target does not, so the loader treats the file as
    // missing and runs the script a third time.
    EXPECT_FALSE(loader.load());
    EXPECT_EQ(3u, lines("recreate-calls.txt").size());
}

TEST_F(ShareLoaderTest, LookUpsFindTheFirstExactMatch) {
    writeList(document(item("Same", "/srv/same", "<read_list>u#alice</read_list>") + item("Same", "/srv/same") +
                       item("Other", "/srv/other/")));
    boost::shared_ptr<Fenwyk> first = loader.getShareByName("Same");
    ASSERT_TRUE(first);
    EXPECT_EQ(loader.shares()[0].share, first);
    // Both items have the same path and name and therefore the same id, so a look-up by id cannot
    // tell them apart and has to settle for the first.
    EXPECT_EQ(loader.shares()[1].share->shareId, first->shareId);
    EXPECT_EQ(first, loader.getShareByID(first->shareId));
    // Only the first of the twins has a read list, so public access 0 proves which one was found.
    EXPECT_EQ(0, loader.getShareByID(first->shareId)->allowPublicAccess);
    EXPECT_EQ(first, loader.getShareByLocation("/srv/same"));

    // Look-ups compare the exact text: upper and lower case differ, and a trailing slash is
    // neither added nor removed.
    EXPECT_FALSE(loader.getShareByName("same"));
    EXPECT_FALSE(loader.getShareByLocation("/srv/same/"));
    EXPECT_FALSE(loader.getShareByLocation("/srv/other"));
    EXPECT_TRUE(loader.getShareByLocation("/srv/other/"));
    EXPECT_FALSE(loader.getShareByID(first->shareId + 1));
}

// The share lists hold names while callers ask with numeric guest ids, so each answer needs the
// registry to join the two. "ghost" is listed in the file but never registered.
TEST_F(ShareLoaderTest, GuestQuestionsGoThroughTheRegistryByName) {
    const int alice = GuestUserManager::guestUserAdd("alice", "pw-a");
    const int bob = GuestUserManager::guestUserAdd("bob", "pw-b");
    const int carol = GuestUserManager::guestUserAdd("carol", "pw-c");
    ASSERT_GT(alice, 0);
    writeList(document(item("a", "/srv/a", "<read_list>u#alice, u#ghost</read_list><write_list>u#bob</write_list>") +
                       item("b", "/srv/b", "<read_list>u#bob</read_list>") +
                       item("ghosts", "/srv/ghosts", "<write_list>u#ghost</write_list>") + item("open", "/srv/open")));
    const int a = loader.getShareByName("a")->shareId;
    const int b = loader.getShareByName("b")->shareId;
    const int ghosts = loader.getShareByName("ghosts")->shareId;
    const int open = loader.getShareByName("open")->shareId;
    const int none = a ^ b ^ ghosts ^ open ^ 1;

    // "1" means write access. "0" is the answer for a reader, for a guest who is not listed and
    // for an unknown share alike, so it does not prove read access; checkCredentials makes that
    // distinction.
    EXPECT_EQ("1", loader.getUserAccessForShare(bob, a));
    EXPECT_EQ("0", loader.getUserAccessForShare(alice, a));
    EXPECT_EQ("0", loader.getUserAccessForShare(carol, a));
    EXPECT_EQ("0", loader.getUserAccessForShare(bob, none));
    // ghost has write access here but no id. An id of -1 must not be taken for that unregistered
    // name.
    EXPECT_EQ("0", loader.getUserAccessForShare(-1, ghosts));

    EXPECT_TRUE(loader.checkCredentials(a, alice));
    EXPECT_TRUE(loader.checkCredentials(b, bob));
    EXPECT_FALSE(loader.checkCredentials(b, alice));
    // An open share lists nobody, so this check refuses even a registered guest.
    EXPECT_FALSE(loader.checkCredentials(open, alice));
    EXPECT_FALSE(loader.checkCredentials(a, 9999));

    // The 42 shows that ids are added behind what the caller already has, in the order of the
    // share list.
    std::vector<int> shares{42};
    loader.getSharesForUser(bob, shares);
    EXPECT_EQ((std::vector<int>{42, a, b}), shares);
    shares.clear();
    loader.getSharesForUser(9999, shares);
    EXPECT_TRUE(shares.empty());

    // Ids are merged into the given set: carol stays although share a does not list her, and ghost
    // adds nothing.
    std::set<int> ids{carol};
    loader.getUserPermissions(ids, a);
    EXPECT_EQ((std::set<int>{alice, bob, carol}), ids);
    loader.getUserPermissions(ids, none);
    EXPECT_EQ(3u, ids.size());

    // The guests' XML is joined with readers first and writers after, so alice precedes bob. Names
    // missing from the registry are left out.
    EXPECT_EQ(GuestUserManager::guestUserGet(alice)->toXML() + GuestUserManager::guestUserGet(bob)->toXML(),
              loader.getUsersForShareXML(a));
    EXPECT_EQ("", loader.getUsersForShareXML(ghosts));
    EXPECT_EQ("", loader.getUsersForShareXML(none));
}

} // namespace
