/*
 * Drives the search service through its text operations and compares replies, log lines and stored
 * settings with fixed expectations. A test starts a search, which must answer success, then
 * collect() gathers the hits and the last status reply, whose totals are read with between(). The
 * service holds one search at a time, so the order of steps within a test matters: a new search
 * replaces the earlier one. Tests that need a walk still in progress create a WalkGate before
 * starting the search, wait until it is held, act, and then release it.
 */
#include "FixtureTree.h"

#include "support/LogCapture.h"

#include <algorithm>
#include <thread>

using namespace SearchTest;

namespace {

// The whole status reply when no search is held: completed is 1 and there are no totals. Tests
// compare the full text, so a search that merely finished does not pass for this.
const std::string NO_SEARCH = "<searchlist><meta><completed>1</completed></meta></searchlist>";

// Reduces hits to sorted paths relative to root, so a comparison does not depend on the order in
// which the walk met the entries. The root must include its trailing separator, or each result
// would start with one.
std::vector<std::string> sortedPaths(const std::vector<Hit>& hits, const std::string& root) {
    std::vector<std::string> out;
    for (const Hit& hit : hits) {
        EXPECT_EQ(0u, hit.path.find(root)) << hit.path;
        // A path shorter than the root would make substr throw; min() turns that case into an
        // empty string, so the failed prefix check above is what gets reported.
        out.push_back(hit.path.substr(std::min(root.size(), hit.path.size())));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Sorts its own copy in byte order, capitals before small letters, so expectations can be written
// in any order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Two cases below compare against this list directly, without sorted(), so it has to stay in byte
// order. Its 5 entries are also the expected totalsubfolders.
const std::vector<std::string> ALL_FOLDERS = {"holiday.2010", "holiday.2010/MyPhotos", "holiday.2010/MyPhotos/up",
                                              "sideways", "sideways/up"};
// Names stand here as the replies spell them, with XML escapes. The 12 entries match the expected
// totalfiles, so a file added to the tree changes this list and the totals together.
const std::vector<std::string> ALL_FILES = {
    "Q&amp;A &lt;1&gt;.txt", "README", "a.jpg", "a.jpg.bak", "abbc", "archive.tar.gz", "axb",
    "holiday.2010/MyPhotos/c.JPG", "holiday.2010/beach.jpg", "myphoto.png", "photo.JPG", "sideways/c.JPG"};

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return sorted(a);
}

} // namespace

class SearchOperationsTest : public SearchHarness {
protected:
    // GoogleTest builds a new fixture object for each test, so each one gets its own tree. As a
    // member it is made after the harness base and destroyed before it.
    FixtureTree tree;
};

// Runs one search per row over the same tree. Because each search replaces the finished one before
// it, the totals checked in a pass belong to that row alone.
TEST_F(SearchOperationsTest, TheSearchesFindWhatTheFiltersLetThrough) {
    // Keywords match anywhere in an entry's own name, ignoring case: "*.jpg" also finds a.jpg.bak.
    // A dot is literal, "?" is one character and "+" repeats the one before it, so "ab+c" finds
    // abbc. A folder's name stops before its extension, which is why "holiday" finds holiday.2010
    // but "*2010*" finds nothing. Sizes filter files only, and a maximum of 0 means no limit.
    // Dates are inclusive at both ends: photo.JPG is found from 13:45:00 but not from 13:45:01.
    struct Case {
        std::string keyword, minSize, maxSize, start, end;
        std::vector<std::string> found;
    } cases[] = {
        {"*", "0", "0", "", "", join(ALL_FILES, ALL_FOLDERS)},
        {"*.jpg", "0", "0", "", "",
         sorted({"a.jpg", "a.jpg.bak", "holiday.2010/MyPhotos/c.JPG", "holiday.2010/beach.jpg", "photo.JPG",
                 "sideways/c.JPG"})},
        {"Photo", "0", "0", "", "", sorted({"holiday.2010/MyPhotos", "myphoto.png", "photo.JPG"})},
        {"a.b", "0", "0", "", "", {}},
        {"ab+c", "0", "0", "", "", {"abbc"}},
        {"a?b", "0", "0", "", "", sorted({"abbc", "axb"})},
        {"*2010*", "0", "0", "", "", {}},
        {"holiday", "0", "0", "", "", {"holiday.2010"}},
        {"*", "100", "0", "", "",
         join({"archive.tar.gz", "holiday.2010/MyPhotos/c.JPG", "holiday.2010/beach.jpg", "photo.JPG", "sideways/c.JPG"},
              ALL_FOLDERS)},
        {"*", "100", "200", "", "", join({"holiday.2010/beach.jpg", "photo.JPG"}, ALL_FOLDERS)},
        {"*", "300", "100", "", "", ALL_FOLDERS},
        {"*", "-5", "0", "", "", ALL_FOLDERS},
        {"*", "0", "-5", "", "", join(ALL_FILES, ALL_FOLDERS)},
        {"*", "0", "0", "2010-05-01 13:45:00", "2010-05-01 13:45:01", sorted({"myphoto.png", "photo.JPG"})},
        {"*", "0", "0", "2010-05-01 13:45:01", "2010-08-01 10:00:00",
         sorted({"holiday.2010", "holiday.2010/beach.jpg", "myphoto.png"})},
        {"*", "0", "0", "", "2009-12-31 23:59:59",
         sorted({"README", "holiday.2010/MyPhotos", "holiday.2010/MyPhotos/c.JPG", "sideways", "sideways/c.JPG"})},
        {"*", "0", "0", "", "9999-12-31 23:59:59", {}},
        {"*", "0", "0", "9999-12-31 00:00:00", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword + " size " + c.minSize + ".." + c.maxSize + " date " + c.start + ".." + c.end);
        ASSERT_EQ(ok("search", 1), search(c.keyword, tree.bare(), c.minSize, c.maxSize, c.start, c.end));
        const Outcome out = collect();
        EXPECT_EQ(c.found, sortedPaths(out.hits, tree.root()));
        // Every entry is counted whatever the filters say; hidden ones and the root never are.
        EXPECT_EQ("12", between(out.last, "totalfiles"));
        EXPECT_EQ("5", between(out.last, "totalsubfolders"));
        // Units step by 1024, so 1.98 KB is roughly 2028 bytes, summed over all 12 files and not
        // just the matching ones.
        EXPECT_EQ("1.98 KB", between(out.last, "totalsize"));
        // Files and folders both count as matches: the plain "*" row expects 12 + 5 = 17.
        EXPECT_EQ(std::to_string(c.found.size()), between(out.last, "totalmatch"));
    }
}

TEST_F(SearchOperationsTest, HitsCarryTheirDetailsAndTheRootFormDoesNotMatter) {
    // The extension is what follows the last dot, so archive.tar.gz gives "gz", and a file without
    // a dot gives "n/a". 1000 bytes stay "1000 B" because the next unit starts at 1024. Folders
    // report the type-like extension "folder" and an empty size.
    struct Case {
        std::string keyword;
        std::string name, type, path, ext, size, modified;
    } cases[] = {
        {"archive", "archive.tar.gz", "File", "archive.tar.gz", "gz", "1000 B", "2012-06-15 08:30:00"},
        {"readme", "README", "File", "README", "n/a", "5 B", "2009-12-31 23:59:59"},
        {"holiday", "holiday", "Folder", "holiday.2010", "folder", "", "2010-08-01 10:00:00"},
        {"q", "Q&amp;A &lt;1&gt;.txt", "File", "Q&amp;A &lt;1&gt;.txt", "txt", "1 B", "2012-01-01 00:00:00"},
    };
    // The same rows run with and without the trailing separator on the location, and both must
    // give identical paths.
    for (const std::string& root : {tree.bare(), tree.root()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(root + " " + c.keyword);
            ASSERT_EQ(ok("search", 1), search(c.keyword, root));
            const std::vector<Hit> hits = collect().hits;
            // Fatal on purpose: the lines below read hits[0], which does not exist when nothing
            // was found.
            ASSERT_EQ(1u, hits.size());
            EXPECT_EQ(c.name, hits[0].name);
            EXPECT_EQ(c.type, hits[0].type);
            EXPECT_EQ(tree.root() + c.path, hits[0].path) << "one separator after the root";
            EXPECT_EQ(c.ext, hits[0].ext);
            EXPECT_EQ(c.size, hits[0].size);
            EXPECT_EQ(c.modified, hits[0].modified);
        }
    }
}

TEST_F(SearchOperationsTest, TheParametersAreCheckedBeforeTheRunningSearchIsTouched) {
    // A complete form that would be accepted as it stands. Each row changes one field of it, so
    // the answer can be put down to that field.
    const std::vector<std::pair<std::string, std::string>> good = {
        {"keyword", "*"}, {"location", tree.bare()}, {"minsize", "0"}, {"maxsize", "0"},
        {"modifiedstart", ""}, {"modifiedend", ""}};
    // A null value leaves the field out, while a pointer to an empty string sends it empty. The
    // two differ: a missing modifiedstart is refused, an empty one means no limit.
    auto with = [&](const std::string& name, const std::string* value) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& field : good) {
            if (field.first != name) out.push_back(field);
            else if (value) out.push_back({name, *value});
        }
        return query(out);
    };
    const std::string missingFolder = tree.root() + "none";
    const std::string aFile = tree.root() + "README";
    struct Case {
        std::string field;
        bool drop;
        std::string value;
        std::string answer;
        // Missing fields, unreadable numbers or dates and bad keywords are refused before the held
        // search is dropped. A bad location is only noticed afterwards, so its refusal leaves no
        // search at all.
        bool keepsSearch;
        std::string logged; // start of the one error line, empty for none
    } cases[] = {
        {"keyword", true, "", ok("search", 0), true, ""},
        {"location", true, "", ok("search", 0), true, ""},
        {"minsize", true, "", ok("search", 0), true, ""},
        {"maxsize", true, "", ok("search", 0), true, ""},
        {"modifiedstart", true, "", ok("search", 0), true, ""},
        {"modifiedend", true, "", ok("search", 0), true, ""},
        {"minsize", false, "", ok("search", 0), true, "onSearch Caught UnHandled std::exception : "},
        {"minsize", false, "12abc", ok("search", 0), true, "onSearch Caught UnHandled std::exception : "},
        {"maxsize", false, " 5", ok("search", 0), true, "onSearch Caught UnHandled std::exception : "},
        {"maxsize", false, "1e3", ok("search", 0), true, "onSearch Caught UnHandled std::exception : "},
        {"modifiedstart", false, "2010-13-01 00:00:00", ok("search", 0), true,
         "onSearch Caught UnHandled std::exception : "},
        {"modifiedend", false, "2010-02-30 00:00:00", ok("search", 0), true,
         "onSearch Caught UnHandled std::exception : "},
        {"keyword", false, "+abc", ok("search", 0), true, "onSearch Invalid search keyword : "},
        {"keyword", false, "", ok("search", 0), true, ""},
        {"keyword", false, "\t\x01", ok("search", 0), true, ""}, // nothing left but control characters
        {"location", false, missingFolder, ok("search", 0, "Invalid Path"), false, ""},
        {"location", false, aFile, ok("search", 0, "Invalid Path"), false, ""},
        {"minsize", false, "-5", ok("search", 1), false, ""},
        {"modifiedstart", false, "2010-05-01 13:45:00", ok("search", 1), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field + (c.drop ? " missing" : " = '" + c.value + "'"));
        ASSERT_EQ(ok("search", 1), search("readme", tree.bare()));
        // Collecting to the end first means the held search has finished and its totals no longer
        // change, so they can be compared after the request.
        const std::string before = collect().last;
        // The replacement check further down relies on this 1: the row with minsize -5 matches the
        // 5 folders, so a different total proves that a new search ran.
        ASSERT_EQ("1", between(before, "totalmatch"));

        // Opened after the preparing search, so only lines logged from here on are examined.
        TestSupport::LogCapture log("SearchPlugin");
        EXPECT_EQ(c.answer, request("search", with(c.field, c.drop ? nullptr : &c.value)));
        const std::vector<std::string> errors = log.texts(Poco::Message::PRIO_ERROR);
        if (c.logged.empty()) {
            // GoogleTest evaluates the streamed text only when the expectation fails, so front()
            // is not called on an empty vector.
            EXPECT_TRUE(errors.empty()) << errors.front();
        } else {
            ASSERT_EQ(1u, errors.size());
            // Only the start is compared, since the rest of the line carries the details of the
            // particular error.
            EXPECT_EQ(0u, errors[0].find(c.logged)) << errors[0];
        }
        const std::string after = collect().last;
        if (c.keepsSearch) {
            // The hits were already handed out by the earlier collect(), so the meta part is what
            // can still be compared.
            EXPECT_EQ(between(before, "meta"), between(after, "meta")) << "the earlier search is untouched";
        } else if (c.answer == ok("search", 1)) {
            EXPECT_NE("1", between(after, "totalmatch")) << "the new search replaced it";
        } else {
            EXPECT_EQ(NO_SEARCH, after) << "the earlier search is gone";
        }
    }
}

// Sends text that cannot be read as a form to three operations and expects each one's ordinary
// refusal, with no side effects on settings or on the held search.
TEST_F(SearchOperationsTest, AQueryOrBodyThatIsNoFormIsAnsweredWithTheRefusal) {
    // Stores a known folder first, so that an unwanted write by the refused requests below would
    // show up in the final getconfigvalue.
    ASSERT_EQ(ok("setconfigvalue", 1), request("setconfigvalue", "", query({{"defaultloc", tree.bare()}})));
    ASSERT_EQ(ok("search", 1), search("readme", tree.bare()));
    const std::string before = collect().last;
    std::string manyFields = "keyword=x";
    // Builds 201 fields in all, keyword plus f0 to f199, each well formed by itself; it is their
    // number that gets the form refused.
    for (int i = 0; i < 200; ++i) manyFields += "&f" + std::to_string(i) + "=1";
    for (const std::string& text :
         {std::string("keyword=%zz&location=&minsize=0&maxsize=0&modifiedstart=&modifiedend="), manyFields}) {
        // The second text is 1299 characters long, so the trace shows just its beginning.
        SCOPED_TRACE(text.substr(0, 40));
        TestSupport::LogCapture processor("Processor");
        EXPECT_EQ(ok("search", 0), request("search", text));
        // A valid defaultloc comes before the bad part. A handler that acted on the fields read so
        // far would store /new, and the check after the loop would catch it.
        EXPECT_EQ(ok("setconfigvalue", 0), request("setconfigvalue", "", "defaultloc=%2Fnew&" + text));
        EXPECT_EQ(ok("launchexplorer", 0), request("launchexplorer", "", "location=%2Ftmp&" + text, Auth{70, 100, 100}));
        EXPECT_TRUE(processor.texts().empty()) << processor.all();
    }
    EXPECT_EQ(tree.bare(), between(request("getconfigvalue"), "value")) << "nothing was stored";
    EXPECT_EQ(between(before, "meta"), between(request("getstatus"), "meta")) << "the earlier search is untouched";
}

// An empty location falls back to the stored default folder, and an empty stored default falls
// back to HOME. The two folders hold differently named files, so the single hit tells which one
// was searched.
TEST_F(SearchOperationsTest, AnEmptyLocationSearchesTheDefaultFolder) {
    TestSupport::TempDir stored;
    writeFile(stored.file("stored.jpg"), 1);
    ASSERT_EQ(ok("setconfigvalue", 1), request("setconfigvalue", "", query({{"defaultloc", stored.path()}})));
    ASSERT_EQ(ok("search", 1), search("*.jpg", ""));
    EXPECT_EQ(std::vector<std::string>{"stored.jpg"}, sortedPaths(collect().hits, stored.path() + "/"));

    TestSupport::TempDir home;
    writeFile(home.file("home.jpg"), 1);
    ScopedEnv env("HOME", home.path());
    // Clearing the setting is accepted as a valid value; without this step the folder stored above
    // would still win over HOME.
    ASSERT_EQ(ok("setconfigvalue", 1), request("setconfigvalue", "", "defaultloc="));
    ASSERT_EQ(ok("search", 1), search("*.jpg", ""));
    EXPECT_EQ(std::vector<std::string>{"home.jpg"}, sortedPaths(collect().hits, home.path() + "/"));
}

// Punctuation must survive the query encoding, the search and the reply. The pattern matches the
// plain name: the stars cover " day", " off " and " more.jpg". Only the reply carries escapes such
// as &apos; and &amp;.
TEST_F(SearchOperationsTest, FoldersAndTermsKeepTheirPunctuation) {
    TestSupport::TempDir parent;
    const std::string folder = parent.file("Tom's Photos & Co; 100% $aved");
    Poco::File(folder).createDirectories();
    writeFile(folder + "/Tom's day; 50% off & more.jpg", 1);
    // A second file that the pattern must not match, so one hit shows that the pattern really was
    // applied.
    writeFile(folder + "/other.jpg", 1);
    ASSERT_EQ(ok("search", 1), search("tom's*; 50%*&*", folder));
    const std::vector<Hit> hits = collect().hits;
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ("Tom&apos;s day; 50% off &amp; more.jpg", hits[0].name);
    // Only control characters go: a tab in the folder leaves the folder as it is.
    ASSERT_EQ(ok("search", 1), search("other\t.jpg", folder + "\t"));
    EXPECT_EQ(1u, collect().hits.size());
}

// Polls once in the middle of a walk and again until its end, then checks that the two batches
// together hold each file exactly once.
TEST_F(SearchOperationsTest, EachHitIsDeliveredByOnePoll) {
    TestSupport::TempDir gated;
    for (int i = 0; i < 6; ++i) writeFile(gated.file("f" + std::to_string(i) + ".txt"), 1);
    // Poco makes the link at the argument's path, so "dangling" points to "nowhere", which does
    // not exist. It is no match itself: "*" yields 6 hits here, not 7.
    Poco::File(gated.file("nowhere")).linkTo(gated.file("dangling"));
    // Has to exist before the search starts, or the walk could run past the point where it should
    // be held.
    WalkGate gate;
    ASSERT_EQ(ok("search", 1), search("*", gated.path()));
    ASSERT_TRUE(gate.waitUntilHeld());

    const std::string first = request("getstatus");
    EXPECT_EQ("0", between(first, "completed"));
    std::vector<Hit> hits = hitsOf(first);
    // No fixed number is expected, because directory order decides how many files the walk passed
    // before it was held.
    EXPECT_EQ(std::to_string(hits.size()), between(first, "totalmatch"));
    gate.release();
    const Outcome rest = collect();
    hits.insert(hits.end(), rest.hits.begin(), rest.hits.end());
    std::vector<std::string> paths = sortedPaths(hits, gated.path() + "/");
    EXPECT_EQ(sorted({"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"}), paths) << "each once";
    EXPECT_EQ("6", between(rest.last, "totalmatch"));

    // A finished search keeps its totals for later polls, but hits already delivered are not sent
    // again.
    const std::string again = request("getstatus");
    EXPECT_TRUE(hitsOf(again).empty());
    EXPECT_EQ("6", between(again, "totalmatch"));
    EXPECT_EQ("1", between(again, "completed"));
}

// Covers three states in turn: no search and a finished search both get an empty answer and change
// nothing, while a running search is stopped and removed.
TEST_F(SearchOperationsTest, CancelStopsARunningSearchAndKeepsAFinishedOne) {
    EXPECT_EQ("", request("cancelsearch")) << "no search";
    EXPECT_EQ(NO_SEARCH, request("getstatus"));

    ASSERT_EQ(ok("search", 1), search("readme", tree.bare()));
    const std::string finished = collect().last;
    EXPECT_EQ("", request("cancelsearch")) << "a finished search";
    EXPECT_EQ(between(finished, "meta"), between(request("getstatus"), "meta"));

    TestSupport::TempDir gated;
    writeFile(gated.file("a.txt"), 1);
    Poco::File(gated.file("nowhere")).linkTo(gated.file("dangling"));
    WalkGate gate;
    ASSERT_EQ(ok("search", 1), search("*", gated.path()));
    ASSERT_TRUE(gate.waitUntilHeld());
    TestSupport::LogCapture log("SearchPlugin");
    // Posted without waiting for the answer, because this thread still has to release the gate
    // that the walk is held at.
    const std::string token = post("cancelsearch");
    // Waits up to 6000 x 10 ms, one minute, for the handler to start cancelling.
    for (int i = 0; i < 6000 && !log.has("Canceling Search activity"); ++i)
        Poco::Thread::sleep(10);
    // Most likely inside waitForComplete by now; the outcome is the same either way.
    Poco::Thread::sleep(200);
    gate.release();
    EXPECT_EQ(ok("cancelsearch", 1), bodyOf(collector.waitFor(token)));
    EXPECT_EQ(NO_SEARCH, request("getstatus"));
    // Both lines must follow each other directly: the search is cancelled first and deleted after
    // that.
    EXPECT_NE(std::string::npos, log.all().find("Canceling Search activity\nDeleting Search activity\n"));
}

// Starts a second search while the first walk is held. Results must come from the second folder
// alone, with nothing carried over from the stopped walk.
TEST_F(SearchOperationsTest, ANewSearchReplacesARunningOne) {
    TestSupport::TempDir gated;
    writeFile(gated.file("gated.txt"), 1);
    Poco::File(gated.file("nowhere")).linkTo(gated.file("dangling"));
    WalkGate gate;
    ASSERT_EQ(ok("search", 1), search("*", gated.path()));
    ASSERT_TRUE(gate.waitUntilHeld());

    TestSupport::LogCapture log("SearchPlugin");
    const std::string token = post("search", query({{"keyword", "*.jpg"}, {"location", tree.bare()}, {"minsize", "0"},
                                                    {"maxsize", "0"}, {"modifiedstart", ""}, {"modifiedend", ""}}));
    for (int i = 0; i < 6000 && !log.has("Search: onSearch "); ++i) Poco::Thread::sleep(10);
    Poco::Thread::sleep(200); // most likely stopping the first walk by now
    gate.release();
    EXPECT_EQ(ok("search", 1), bodyOf(collector.waitFor(token)));
    const Outcome out = collect();
    EXPECT_EQ(6u, out.hits.size());
    for (const Hit& hit : out.hits) EXPECT_EQ(0u, hit.path.find(tree.root())) << hit.path;
    // The tree's own 12 files; gated.txt from the replaced search would make it 13 if the counters
    // were carried over.
    EXPECT_EQ("12", between(out.last, "totalfiles"));
    EXPECT_EQ("5", between(out.last, "totalsubfolders"));
}

// 5 x 2^30 is 5368709120 bytes, more than 32 bits can hold; cut to 32 bits it would show as 1 GB.
// A hit prints "5 GB" while the total has two decimals, so both texts are checked.
TEST_F(SearchOperationsTest, AFileOfFiveGibibytesKeepsItsSize) {
    TestSupport::TempDir big;
    Poco::File file(big.file("disk.img"));
    file.createFile();
    file.setSize(5ULL << 30); // sparse: no space is used
    ASSERT_EQ(ok("search", 1), search("*.img", big.path()));
    const Outcome out = collect();
    ASSERT_EQ(1u, out.hits.size());
    EXPECT_EQ("5 GB", out.hits[0].size);
    EXPECT_EQ("5.00 GB", between(out.last, "totalsize"));
}
