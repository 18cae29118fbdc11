/*
 * Checks what the guest-side listing operations answer: a guest's shares, the files and folders at
 * a path, and a path split into breadcrumb pieces. The fixture builds a share that gail is
 * admitted to and a public one that she is not; the tests send requests through small helpers and
 * compare the answer text. Much of the expected XML comes from the core's list functions or the
 * stored share records, so the tests pin which arguments a request leads to rather than the XML
 * format. Literal searches beside them show that the lists hold real entries.
 */
#include "plugins/pluginfenwyk/pages/GuestHarness.h"

#include "morvath/util/FileList.h"

#include <unistd.h>

#include <map>

namespace {

using namespace FenwykTest;

const std::string FILE_LIST_FAIL = "<filelistfail></filelistfail>";
// A refused directory listing and one without folders both give this text, whereas a refused file
// list has a text of its own.
const std::string NO_DIRECTORIES = "<directories></directories>";
// The entries element is left open on purpose: a comparison appends the share entries, if there
// are some, and then the closing tag.
const std::string ROOT_META = "<entries><meta><parentpath></parentpath><isroot>1</isroot></meta>";

class FenwykListingsTest : public GuestSideTest {
protected:
    void SetUp() override {
        GuestSideTest::SetUp();
        m_gail = guest("gail");
        m_photos = share("Photos", folder("home/u/Photos"));
        // Rome comes first, so that 2009 is there for the two files. The folder then holds one
        // folder, one audio file and one text file, which the filter and link tests tell apart.
        folder("home/u/Photos/2009/Rome");
        file("home/u/Photos/2009/song.mp3");
        file("home/u/Photos/2009/notes.txt");
        admit(m_photos, m_gail, true);
        // Pub is open to the public but gail is not admitted to it, so an anonymous caller can
        // list pub while her request for the same path is refused.
        m_public = share("Pub", folder("pub"), 1);
        file("pub/a.jpg");
    }

    // The rest is appended as it is, so it must bring its own slash, as in photos("/2009").
    std::string photos(const std::string& rest = "") const { return allowed("home/u/Photos") + rest; }

    static std::string form(std::initializer_list<Field> fields) { return formText(fields); }
    // Both listing helpers send their parameters as the form body and leave the query empty; split
    // sends its parameters in the query instead.
    std::string fileList(Caller caller, const std::string& user, const std::string& bodyText) {
        return answer(visit("getfilelist", caller, user, "", bodyText));
    }
    std::string directoryList(Caller caller, const std::string& user, const std::string& bodyText) {
        return answer(visit("getdirectorylist", caller, user, "", bodyText));
    }
    std::string split(Caller caller, const std::string& user, const std::string& query) {
        return answer(visit("splitfilepaths", caller, user, query));
    }

    int m_gail = 0;
    int m_photos = 0;
    int m_public = 0;
};

TEST_F(FenwykListingsTest, EachOperationAnswersOnlyTheRolesItServes) {
    const std::string inside = form({{"path", photos("/2009")}});
    const std::string pub = form({{"path", allowed("pub")}});
    // Stands for no reply at all, which is what a role gets from an operation that does not serve
    // it. A guest who is served but asks for a path outside the shares still gets a reply, with a
    // failed or empty list.
    const std::string none = "<0 answers>";
    struct Case {
        const char* label;
        Caller caller;
        std::string user;
        std::string shares, fileList, directories, paths;
    } cases[] = {
        {"guest", GUEST, "gail", "<shares>" + db().getShare(m_photos)->toXML(true) + "</shares>",
         Nerova::Util::getFileListXML(photos("/2009"), 0, -1, "", "", 0), Nerova::Util::getDirectoryListXML(photos("/2009")),
         "<paths><path><value>Photos</value></path><path><value>2009</value></path></paths>"},
        {"anonymous", ANONYMOUS, "", none, Nerova::Util::getFileListXML(allowed("pub"), 0, -1, "", "", 0), none,
         "<paths><path><value>pub</value></path></paths>"},
        {"owner", OWNER, "owner", none, none, none, none},
        {"guest with a low source", Caller{60, 30}, "gail", none, none, none, none},
        {"anonymous with a low source", Caller{69, 0}, "", none, none, none, none},
    };
    for (const Case& c : cases) {
        // An anonymous caller asks for the public folder and has to name the base path itself when
        // splitting; a guest sends the path alone, and the base is the location of the share that
        // holds it.
        const bool anonymous = c.caller.role == 0;
        EXPECT_EQ(c.shares, answer(visit("getguestshares", c.caller, c.user, ""))) << c.label;
        EXPECT_EQ(c.fileList, fileList(c.caller, c.user, anonymous ? pub : inside)) << c.label;
        EXPECT_EQ(c.directories, directoryList(c.caller, c.user, form({{"directory", photos("/2009")}}))) << c.label;
        const std::string query = anonymous ? form({{"path", allowed("pub")}, {"basepath", allowed("pub")}})
                                            : form({{"path", photos("/2009")}});
        EXPECT_EQ(c.paths, split(c.caller, c.user, query)) << c.label;
    }
    // Both sides of the file list comparison come from the same core function, so they would also
    // agree on an empty list. Finding Rome rules that out.
    EXPECT_NE(std::string::npos, cases[0].fileList.find("<name>Rome</name>")) << "the guest's list is the folder's";
}

TEST_F(FenwykListingsTest, RootListingsAndRefusalsFollowTheGuestsShares) {
    const int expired = share("Old", folder("old"), 0, fromNow(-60));
    admit(expired, m_gail);
    const int gone = share("Gone", allowed("gone"));
    admit(gone, m_gail);
    const int odd = share("R&<D", folder("a&<b"));
    admit(odd, m_gail);
    // Expected text is built from the stored record and not from the arguments given to share(),
    // because the stored name of "R&<D" differs from the one passed in.
    auto shareOf = [this](int id) { return db().getShare(id); };

    // The share list names all four shares, even the one whose folder was never made; the root
    // listings below leave that one out.
    EXPECT_EQ("<shares>" + shareOf(m_photos)->toXML(true) + shareOf(expired)->toXML(true) + shareOf(gone)->toXML(true) +
                  shareOf(odd)->toXML(true) + "</shares>",
              answer(visit("getguestshares", GUEST, "gail", "")));
    // An empty path is a valid request for the root, unlike a missing path parameter, which is
    // refused further down.
    const std::string roots = fileList(GUEST, "gail", form({{"path", ""}}));
    EXPECT_EQ(ROOT_META + shareOf(m_photos)->toFileListXML() + shareOf(expired)->toFileListXML() +
                  shareOf(odd)->toFileListXML() + "</entries>",
              roots)
        << "expired shares stay, a missing location adds nothing";
    // The store keeps no "&" or "<" in a name; a location may hold them.
    EXPECT_NE(std::string::npos, roots.find("a&amp;&lt;b</path>"));
    const std::string dirs = directoryList(GUEST, "gail", form({{"directory", ""}}));
    EXPECT_EQ("<directories>" + shareOf(m_photos)->toDirListXML() + shareOf(expired)->toDirListXML() +
                  shareOf(odd)->toDirListXML() + "</directories>",
              dirs);
    EXPECT_NE(std::string::npos, dirs.find("a&amp;&lt;b</path>"));
    EXPECT_NE(std::string::npos,
              answer(visit("getguestshares", GUEST, "gail", "")).find("a&amp;&lt;b</sharelocation>"));

    // Inside: only what one of the guest's unexpired shares holds.
    for (const std::string& path : {allowed("old"), allowed("home/u/Photos2"), photos("/../Photos"), allowed("home/u"),
                                    allowed("pub"), std::string("home/u/Photos")}) {
        // The paths cover an expired share, a name that merely begins with the share's location, a
        // detour through ".." that ends in the share again, the share's parent, a public share
        // gail is not admitted to, and a relative path. A plain text prefix test would let Photos2
        // through to the listing.
        EXPECT_EQ(FILE_LIST_FAIL, fileList(GUEST, "gail", form({{"path", path}}))) << path;
        EXPECT_EQ(NO_DIRECTORIES, directoryList(GUEST, "gail", form({{"directory", path}}))) << path;
    }
    EXPECT_EQ(FILE_LIST_FAIL, fileList(GUEST, "gail", form({{"path", photos("/2009/notes.txt")}}))) << "a file lists nothing";
    EXPECT_EQ(FILE_LIST_FAIL, fileList(ANONYMOUS, "", form({{"path", photos()}}))) << "a private share";

    // Missing or unreadable parameters, and a name that is no guest's.
    EXPECT_EQ(FILE_LIST_FAIL, fileList(GUEST, "gail", ""));
    EXPECT_EQ(FILE_LIST_FAIL, fileList(ANONYMOUS, "", form({{"start", "1"}})));
    EXPECT_EQ(FILE_LIST_FAIL, fileList(GUEST, "gail", "path=%zz"));
    // The directory listing reads "directory", so a valid location sent as "path" counts as a
    // missing parameter.
    EXPECT_EQ(NO_DIRECTORIES, directoryList(GUEST, "gail", form({{"path", photos()}})));
    EXPECT_EQ(NO_DIRECTORIES, directoryList(GUEST, "gail", "directory=%zz"));
    // Adds f0 to f199 to the path field, 201 fields in all.
    std::string manyFields = "path=x";
    for (int i = 0; i < 200; ++i) manyFields += "&f" + std::to_string(i) + "=1";
    EXPECT_EQ(FILE_LIST_FAIL, fileList(GUEST, "gail", manyFields)) << "more fields than a form takes";
    EXPECT_EQ(NO_DIRECTORIES, directoryList(GUEST, "gail", manyFields));
    EXPECT_EQ("<shares></shares>", answer(visit("getguestshares", GUEST, "nobody", "")));
    // An unknown guest is refused at the root, whereas a known guest without shares gets an empty
    // root listing, as the next test shows.
    EXPECT_EQ(FILE_LIST_FAIL, fileList(GUEST, "nobody", form({{"path", ""}})));
    EXPECT_EQ(NO_DIRECTORIES, directoryList(GUEST, "nobody", form({{"directory", ""}})));
}

TEST_F(FenwykListingsTest, AGuestWithoutSharesHasEmptyRoots) {
    guest("hal");
    EXPECT_EQ("<shares></shares>", answer(visit("getguestshares", GUEST, "hal", "")));
    EXPECT_EQ(ROOT_META + "</entries>", fileList(GUEST, "hal", form({{"path", ""}})));
    EXPECT_EQ(NO_DIRECTORIES, directoryList(GUEST, "hal", form({{"directory", ""}})));
    EXPECT_EQ(FILE_LIST_FAIL, fileList(GUEST, "hal", form({{"path", photos()}})));
}

TEST_F(FenwykListingsTest, ListParametersAreReadAsTheCoreExpectsThem) {
    const std::string folder = photos("/2009");
    struct Case {
        // An initializer_list does not own its elements. Initialising the array in place keeps the
        // backing arrays alive as long as cases; a Case filled by assignment from a temporary list
        // would be left dangling.
        std::initializer_list<Field> fields;
        // Numbers are read up to the first character that does not fit: "abc" gives 0, "1x" gives
        // 1 and " -5" gives -5. A missing start is 0 and a missing limit is -1. The filter is
        // matched by case, so "Audio" counts as no filter, while the search text is passed on
        // unchanged.
        int start;
        int limit;
        const char* filter;
        const char* search;
    } cases[] = {
        {{{"path", folder}, {"filter", "Audio"}}, 0, -1, "", ""},
        {{{"path", folder}, {"filter", "audio"}}, 0, -1, "audio", ""},
        {{{"path", folder}, {"filter", "pictures"}, {"search", "o"}}, 0, -1, "pictures", "o"},
        {{{"path", folder}, {"filter", "usbdrives"}}, 0, -1, "usbdrives", ""},
        {{{"path", folder}, {"start", "abc"}, {"limit", "2"}}, 0, 2, "", ""},
        {{{"path", folder}, {"start", "1x"}, {"limit", " -5"}}, 1, -5, "", ""},
        {{{"path", folder}, {"start", "2"}, {"search", "ROME"}}, 2, -1, "", "ROME"},
        {{{"path", folder + "/"}, {"start", "0"}}, 0, -1, "", ""},
    };
    for (const Case& c : cases) {
        const std::string bodyText = formText(c.fields);
        // The core is called with the folder without its trailing slash even for the last row, so
        // a slash in the request must not change the list.
        const std::string expected = Nerova::Util::getFileListXML(folder, c.start, c.limit, c.filter, c.search, 0);
        EXPECT_EQ(expected, fileList(GUEST, "gail", bodyText)) << bodyText;
    }
    // Shows that the filter takes effect, which equality with the core's own output would not
    // prove.
    EXPECT_EQ(std::string::npos, fileList(GUEST, "gail", formText({{"path", folder}, {"filter", "audio"}})).find("notes.txt"));
}

TEST_F(FenwykListingsTest, ALinkIsListedOnlyWhereItStaysInsideTheShare) {
    // Links of the owner's: one to a folder of the share, one to a file of it, and one to each
    // beside the share, in the allowed roots.
    for (const auto& link : std::map<std::string, std::string>{{"in", "Rome"},
                                                               {"in.txt", "notes.txt"},
                                                               {"out", allowed("pub")},
                                                               {"out.jpg", allowed("pub/a.jpg")}})
        ASSERT_EQ(0, ::symlink(link.second.c_str(), photos("/2009/" + link.first).c_str())) << link.first;
    const std::string files = fileList(GUEST, "gail", form({{"path", photos("/2009")}}));
    const std::string folders = directoryList(GUEST, "gail", form({{"directory", photos("/2009")}}));
    // The "<" after the name ends the match, so "in.txt" cannot stand in for "in".
    for (const char* name : {"in", "in.txt"}) EXPECT_NE(std::string::npos, files.find(std::string("<name>") + name + "<")) << name;
    EXPECT_NE(std::string::npos, folders.find("<name>in</name>"));
    // Without a closing tag the search covers both out and out.jpg. Their targets lie in the
    // public share, yet a link is judged by the share being listed, not by whether its target is
    // shared elsewhere.
    for (const std::string& list : {files, folders}) EXPECT_EQ(std::string::npos, list.find("<name>out")) << list;

    folder("pub/inner");
    ASSERT_EQ(0, ::symlink(photos().c_str(), allowed("pub/private").c_str()));
    const std::string pub = fileList(ANONYMOUS, "", form({{"path", allowed("pub")}}));
    // The real folder must be listed, or the missing link below would prove nothing, since a
    // refused list lacks it too.
    EXPECT_NE(std::string::npos, pub.find("<name>inner</name>"));
    EXPECT_EQ(std::string::npos, pub.find("<name>private</name>")) << "a stranger sees no private share through a link";
}

TEST_F(FenwykListingsTest, PathsSplitFromTheBaseForTheBreadcrumb) {
    struct Case {
        const char* label;
        Caller caller;
        std::string user;
        // Queries written by hand test the double decoding: "%252F" becomes "%2F" and then "/",
        // while "%25zz" becomes "%zz", which fails on the second pass. An empty path gives an
        // empty list, but a missing one gives no answer.
        std::string query;
        std::string answer;
    } cases[] = {
        {"the example", GUEST, "gail", form({{"path", photos("/2009/Rome")}}),
         "<paths><path><value>Photos</value></path><path><value>2009</value></path><path><value>Rome</value></path></paths>"},
        {"the base itself", GUEST, "gail", form({{"path", photos()}}), "<paths><path><value>Photos</value></path></paths>"},
        {"decoded twice", GUEST, "gail", "path=" + allowed("home/u/Photos") + "%252F2009",
         "<paths><path><value>Photos</value></path><path><value>2009</value></path></paths>"},
        {"an empty piece stays", GUEST, "gail", form({{"path", photos("/2009//Rome")}}),
         "<paths><path><value>Photos</value></path><path><value>2009</value></path><path><value></value></path>"
         "<path><value>Rome</value></path></paths>"},
        {"empty, even for a stranger", ANONYMOUS, "", form({{"path", ""}}), "<paths></paths>"},
        {"no access", GUEST, "gail", form({{"path", allowed("pub/a.jpg")}}), "<0 answers>"},
        {"no path", GUEST, "gail", "", "<0 answers>"},
        {"anonymous without a base", ANONYMOUS, "", form({{"path", allowed("pub/a.jpg")}}), "<0 answers>"},
        {"anonymous beside the base", ANONYMOUS, "", form({{"path", allowed("pub/a.jpg")}, {"basepath", allowed("pu/")}}),
         "<0 answers>"},
        {"anonymous", ANONYMOUS, "", form({{"path", allowed("pub/a.jpg")}, {"basepath", allowed("pub")}}),
         "<paths><path><value>pub</value></path><path><value>a.jpg</value></path></paths>"},
        {"a bad escape", GUEST, "gail", "path=" + photos() + "%25zz", "<0 answers>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.answer, split(c.caller, c.user, c.query)) << c.label;

    // Pieces are escaped only in the output. The "a>" part is never created on disk here, so the
    // split works on the path's text and does not need the last part to exist.
    const int odd = share("Odd", folder("x&<y"));
    admit(odd, m_gail);
    EXPECT_EQ("<paths><path><value>x&amp;&lt;y</value></path><path><value>a&gt;</value></path></paths>",
              split(GUEST, "gail", form({{"path", allowed("x&<y/a>")}})));
}

} // namespace
