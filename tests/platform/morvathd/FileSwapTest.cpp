// A guest's file swapped under its request: the core and the real share plug-in in this process
// over real HTTP, with a seam around the one open of the requested file. Whatever the name
// leads to once the file is open, what is sent, measured or drawn is what was checked.
#include "platform/morvath/ServerFixture.h"

#include "support/FormText.h"
#include "support/ImageFixtures.h"
#include "support/Multipart.h"
#include "support/TreeSnapshot.h"

#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/data/LocalCacheDBHolder.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/PathUtil.h"

#include <Poco/File.h>
#include <Poco/RegularExpression.h>
#include <Poco/URI.h>

#include <Poco/Thread.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

using Nerova::Util::OpenedFile;
using TestSupport::Decoded;
using TestSupport::Reply;
using TestSupport::Request;

// The share page reports a refusal with status 200, so tests have to look for this text in the
// body.
const std::string NOT_FOUND = "<!-- MESSAGE: Missing or Incorrect Share -->";
const std::string INSIDE = "the share's own bytes";

// The listed characters are escaped on top of those a URI can't hold, so a path stays one
// parameter value: "a&b" becomes "a%26b". Slashes are not listed and stay as they are.
std::string encoded(const std::string& text) {
    std::string out;
    Poco::URI::encode(text, "&=+#;?%", out);
    return out;
}

// A share "S" of a guest "ann"; its folder P holds a file and a landscape picture. An owner's
// link L beside P leads out of the share to a folder that holds the same names: the folder
// beside the share, or the profile folder itself.
class FileSwapTest : public TestSupport::ServerFixture {
protected:
    // Lays out the inside and the outside with equal file names, so that a request led astray
    // finds a file and gives itself away by its content. The share's picture is 400 by 300 and the
    // others are 300 by 400, which still tells them apart after scaling.
    void extraSettings() override {
        m_shared = m_dir.file("shared");
        m_s = m_shared + "/S";
        Poco::File(m_s + "/P").createDirectories();
        Poco::File(m_shared + "/Other").createDirectories();
        std::ofstream(m_s + "/P/profile.properties") << INSIDE;
        TestSupport::writeBytes(m_s + "/P/pic.jpg", TestSupport::markedJpeg(400, 300));
        std::ofstream(m_shared + "/Other/profile.properties") << "the bytes beside the share";
        for (const std::string& folder : {m_shared + "/Other", m_profile})
            TestSupport::writeBytes(folder + "/pic.jpg", TestSupport::markedJpeg(300, 400));
        std::string plugins = FENWYK_PLUGIN_DIR;
#ifdef EXPLORER_PLUGIN_DIR
        plugins += std::string(";") + EXPLORER_PLUGIN_DIR;
#endif
        setting(Nerova::System::ServerSettings::PLUGIN_FOLDERS, plugins);
        // The root covers the share and the folder beside it, so the roots alone would let a
        // request into Other; the share's own border has to keep the guest out.
        setting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_shared);
        setting(Nerova::System::ServerSettings::REPLY_TIMEOUT_MS, "60000");
        m_guestId = Nerova::API::GuestUserManager::guestUserAdd("ann", "ann pw");
        ASSERT_GT(m_guestId, 0);
    }
    // The hook goes first, because it is static and captures a test's locals by reference: a test
    // that returns early, as when a copy does not end in time, leaves it installed after those
    // locals are gone.
    void TearDown() override {
        OpenedFile::setOpenHook(nullptr);
        Nerova::LocalCacheDBHolder()->clearCache();
        TestSupport::ServerFixture::TearDown();
    }

    Reply owner(const std::string& target, const std::string& body = "") {
        return send(Request().form(target, body).as("owner", "right horse"));
    }
    // Must run before allowWrite, which needs the m_shareId set here. The split yields the whole
    // match and then the group, hence 2 entries with the id in match[1].
    void addShare() {
        const Reply added = owner("/app/fenwyk/addshare", "sharelocation=" + encoded(m_s) + "&sharename=S");
        Poco::RegularExpression id("<shareid>([0-9]+)</shareid>");
        std::vector<std::string> match;
        ASSERT_EQ(2, id.split(added.body, match)) << added.body;
        owner("/app/fenwyk/addusertoshare?shareid=" + match[1] + "&userid=" + std::to_string(m_guestId) + "&write=1");
        m_shareId = match[1];
    }
    void allowWrite() {
        ASSERT_NE(std::string::npos, owner("/app/fenwyk/setuseraccessforshare?shareid=" + m_shareId + "&userid=" +
                                           std::to_string(m_guestId) + "&write=1")
                                         .body.find("<ok>1</ok>"));
    }

    // The guest's renames that make the name P lead through the owner's link, and back.
    void swap() {
        // P has to move away first, since a link can't be renamed over a directory. Afterwards the
        // real folder is called X, and the path through P leads wherever the link points.
        ASSERT_EQ(0, std::rename((m_s + "/P").c_str(), (m_s + "/X").c_str()));
        ASSERT_EQ(0, std::rename((m_s + "/L").c_str(), (m_s + "/P").c_str()));
    }
    void unswap() {
        // The exact reverse of swap: the link gives up the name P before the folder takes it back.
        ASSERT_EQ(0, std::rename((m_s + "/P").c_str(), (m_s + "/L").c_str()));
        ASSERT_EQ(0, std::rename((m_s + "/X").c_str(), (m_s + "/P").c_str()));
    }

    // Asks once for each place the owner's link leads to and each side of the open of `opened`,
    // with the name P swapped for the link there; judge gets the case's label, its side and the answer.
    void acrossSwaps(const std::string& name, const std::string& opened, const std::function<Reply(bool afterTheOpen)>& ask,
                     const std::function<void(const std::string& label, bool afterTheOpen, const Reply& reply)>& judge) {
        // Two targets and two sides of the open make four requests for each call.
        for (const std::string& away : {m_shared + "/Other", m_profile}) {
            ASSERT_EQ(0, ::symlink(away.c_str(), (m_s + "/L").c_str()));
            for (bool afterTheOpen : {false, true}) {
                const std::string label = name + (afterTheOpen ? ", swapped once open" : ", swapped before the open") + " to " + away;
                // Atomic because the hook runs in whichever thread opens the file, while this one
                // waits for the answer.
                std::atomic<bool> swapped{false};
                OpenedFile::setOpenHook([&](const std::string& path, bool isOpen) {
                    // The path must match `opened` character for character, a trailing slash
                    // included. The exchange stands last, so calls for other paths or the other
                    // side do not use up the single swap, and a second open of the same path does
                    // not swap again.
                    if (path == opened && isOpen == afterTheOpen && !swapped.exchange(true)) swap();
                });
                const Reply reply = ask(afterTheOpen);
                OpenedFile::setOpenHook(nullptr);
                // Without a swap the answer would prove nothing. The check also has to come before
                // unswap, which would otherwise rename the real folder to L.
                ASSERT_TRUE(swapped) << label << ": " << reply.status << " " << reply.body;
                // Names are put back before the judging, so the next case starts from the same
                // layout even if judge fails.
                unswap();
                judge(label, afterTheOpen, reply);
            }
            // Frees the name L; symlink fails when the name exists, so the next target could not
            // be set.
            ASSERT_EQ(0, ::unlink((m_s + "/L").c_str()));
        }
    }

    std::string m_shared;
    std::string m_s;
    std::string m_shareId;
    int m_guestId = 0;
};

} // namespace

TEST_F(FileSwapTest, WhatASwappedNameLeadsToIsNeverSentMeasuredOrDrawn) {
    addShare();
    const std::string file = m_s + "/P/profile.properties";
    const std::string picture = m_s + "/P/pic.jpg";
    // The ways in which the routes turn a guest away: a page with a message, status 403, or no
    // reply from the plug-in, which the core turns into an answer after its timeout.
    enum Refusal { NOT_FOUND_PAGE, FORBIDDEN, SILENCE };
    const struct Route {
        const char* name;
        std::string target;
        // The path whose open the swap is held around.
        std::string opened;
        // Pictures are scaled and encoded again, so they are judged by their shape; other files
        // are compared byte for byte.
        bool isPicture;
        Refusal refusal;
    } routes[] = {
        {"share page download", "/app/fenwyk/share/S/P/profile.properties", file, false, NOT_FOUND_PAGE},
        {"share page thumbnail", "/app/fenwyk/share/S/P/pic.jpg?thumbsize=1", picture, true, NOT_FOUND_PAGE},
        {"share page slide", "/app/fenwyk/share/S/P/pic.jpg?viewsize=0", picture, true, NOT_FOUND_PAGE},
        {"downloadfile", "/app/fenwyk/downloadfile?filepath=" + encoded(file), file, false, SILENCE},
        {"getfsthumbimage", "/app/fenwyk/getfsthumbimage?name=" + encoded(picture), picture, true, FORBIDDEN},
        {"getfsslideimage", "/app/fenwyk/getfsslideimage?name=" + encoded(picture), picture, true, FORBIDDEN},
        {"getfolder.jpg", "/app/fenwyk/getfolder.jpg?path=" + encoded(m_s + "/P"), m_s + "/P", true, FORBIDDEN},
    };
    for (const Route& route : routes) {
        acrossSwaps(
            route.name, route.opened,
            [&](bool afterTheOpen) {
                // A picture kept from an earlier case could be served without opening the file,
                // and then the hook would not fire.
                Nerova::LocalCacheDBHolder()->clearCache();
                // A request that no one answers is waited for only as long as it takes to tell.
                const bool silent = !afterTheOpen && route.refusal == SILENCE;
                // Shortens the wait to 1.5 seconds just for the case that is expected to run into
                // it. The long limit returns right after, so slow but valid replies are not cut
                // off.
                if (silent) setting(Nerova::System::ServerSettings::REPLY_TIMEOUT_MS, "1500");
                const Reply reply = send(Request().get(route.target).as("ann", "ann pw"));
                if (silent) setting(Nerova::System::ServerSettings::REPLY_TIMEOUT_MS, "60000");
                return reply;
            },
            [&](const std::string& label, bool afterTheOpen, const Reply& reply) {
                // The swap came after the open, so the request must succeed and deliver the file
                // it already holds.
                if (afterTheOpen) {
                    ASSERT_EQ(200, reply.status) << label;
                    if (route.isPicture) {
                        Decoded image(reply.body);
                        ASSERT_TRUE(image.ok()) << label;
                        // 400 by 300 stays wider than high at any scale, while the outside
                        // pictures, 300 by 400, would fail here.
                        EXPECT_GT(image.width(), image.height()) << label << ": the share's own picture";
                    } else {
                        EXPECT_EQ(INSIDE, reply.body) << label;
                    }
                    return;
                }
                switch (route.refusal) {
                case NOT_FOUND_PAGE:
                    EXPECT_EQ(200, reply.status) << label;
                    EXPECT_NE(std::string::npos, reply.body.find(NOT_FOUND)) << label;
                    break;
                case FORBIDDEN:
                    EXPECT_EQ(403, reply.status) << label;
                    break;
                case SILENCE:
                    // The status is the core's own answer, given once the timeout has passed
                    // without a reply, hence the text that is looked for as well.
                    EXPECT_EQ(404, reply.status) << label;
                    EXPECT_NE(std::string::npos, reply.body.find("The service did not answer.")) << label;
                    break;
                }
            });
        // A fatal failure in the helper or a lambda returns just from there. Stopping here keeps
        // the next route from starting on names left half swapped.
        if (HasFatalFailure()) return;
    }
}

TEST_F(FileSwapTest, AGuestsWritesChangeNothingOutsideTheShareWhateverTheNamesLeadTo) {
#ifndef EXPLORER_PLUGIN_DIR
    GTEST_SKIP() << "the explorer plug-in is not built";
#else
    addShare();
    allowWrite();
    const std::string p = m_s + "/P";
    // The second folder of the share, which keeps its name throughout; operations with two paths
    // have their other end here.
    const std::string q = m_s + "/Q";
    const std::string away = m_dir.file("away");
    // Each operation's request, with P the folder whose name is swapped; what it leaves inside
    // the share (as named once the swap is undone) when it acts on what was opened.
    const struct Operation {
        const char* name;
        std::string target;
        std::string body;
        // Both paths are relative to the share, and null means that there is nothing to check.
        const char* present;
        const char* absent;
    } operations[] = {
        {"createfolder", "/app/explorer/createfolder", TestSupport::formText({{"path", p}, {"name", "made"}}), "P/made", nullptr},
        {"renamefile", "/app/explorer/renamefile",
         TestSupport::formText({{"path", p}, {"name", "profile.properties"}, {"newname", "renamed"}}), "P/renamed",
         "P/profile.properties"},
        {"renameormove out of the share", "/app/explorer/renameormove",
         TestSupport::formText({{"fromname", q + "/q.txt"}, {"toname", p + "/q.txt"}}), "P/q.txt", "Q/q.txt"},
        {"renameormove into the share", "/app/explorer/renameormove",
         TestSupport::formText({{"fromname", p + "/profile.properties"}, {"toname", q + "/taken"}}), "Q/taken", "P/profile.properties"},
        {"deletefile", "/app/explorer/deletefile", TestSupport::formText({{"path", p}, {"name", "profile.properties"}}), nullptr,
         "P/profile.properties"},
        {"copyfile into the share", "/app/explorer/copyfile",
         TestSupport::formText({{"path", p}, {"name", "profile.properties"}, {"copyto", q}}), "Q/profile.properties", nullptr},
        {"copyfile out of the share", "/app/explorer/copyfile", TestSupport::formText({{"path", q}, {"name", "q.txt"}, {"copyto", p}}),
         "P/q.txt", nullptr},
        {"upload", "/app/explorer/upload?" + TestSupport::formText({{"path", p}}),
         TestSupport::multipartBody({TestSupport::filePart("up.txt", "uploaded")}), "P/up.txt", nullptr},
        {"upload from the share page", "/app/fenwyk/upload?" + TestSupport::formText({{"sharename", "S"}, {"dirname", "S/P/new"}}),
         TestSupport::multipartBody({TestSupport::filePart("up.txt", "uploaded")}), "P/new/up.txt", nullptr},
    };
    // Beside the share in the allowed root, and outside the allowed roots.
    for (const std::string& elsewhere : {m_shared + "/Other", away}) {
        // Nine operations, two places and two sides of the open give 36 requests, each on a
        // freshly built tree.
        for (const Operation& op : operations) {
            for (bool afterTheOpen : {false, true}) {
                const std::string label = std::string(op.name) + (afterTheOpen ? ", swapped once open" : ", swapped before the open") +
                                          " to " + elsewhere;
                // An operation that succeeds changes the tree, so everything is removed and built
                // anew; leftovers such as P/made would otherwise decide the next case.
                for (const std::string& folder : {m_s, m_shared + "/Other", away})
                    if (Poco::File(folder).exists()) Poco::File(folder).remove(true);
                for (const std::string& folder : {p, q, m_shared + "/Other", away}) Poco::File(folder).createDirectories();
                std::ofstream(p + "/profile.properties") << INSIDE;
                std::ofstream(q + "/q.txt") << "the guest's";
                // Both outside folders hold the name that the operations rename, delete or copy,
                // so one that followed the link would find something to act on.
                for (const std::string& folder : {m_shared + "/Other", away}) std::ofstream(folder + "/profile.properties") << "the owner's";
                ASSERT_EQ(0, ::symlink(elsewhere.c_str(), (m_s + "/L").c_str()));
                // Covers both outside folders, whichever one the link leads to, so a write that
                // lands in the other is noticed too.
                const std::string outside = TestSupport::snapshot(m_shared + "/Other") + TestSupport::snapshot(away);
                // Taken with the link L in place. The comparison below therefore has to come after
                // unswap and before the link is removed.
                const std::string share = TestSupport::snapshot(m_s);

                std::atomic<bool> swapped{false};
                OpenedFile::setOpenHook([&](const std::string& path, bool opened) {
                    // Operations may open the folder with or without a trailing slash, so slashes
                    // are stripped before comparing; the size check keeps a bare "/" from becoming
                    // empty.
                    std::string folder = path;
                    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
                    if (folder == p && opened == afterTheOpen && !swapped.exchange(true)) swap();
                });
                const bool upload = std::string(op.name).compare(0, 6, "upload") == 0;
                const Reply reply = send(Request()
                                             .post(op.target, op.body,
                                                   upload ? TestSupport::multipartType() : "application/x-www-form-urlencoded")
                                             .as("ann", "ann pw"));
                // An upload answers with a page, so success is status 200 without the word
                // "Error"; the other operations say it in their ok element.
                const bool acted = upload ? reply.status == 200 && reply.body.find("Error") == std::string::npos
                                          : reply.body.find("<ok>1</ok>") != std::string::npos;
                // An accepted copy has merely begun. It must end before the hook is cleared and
                // the names are swapped back, or it would work on names changing beneath it.
                if (acted && std::string(op.name).compare(0, 8, "copyfile") == 0) {
                    // The copy runs on: its end is the owner's to ask for.
                    bool ended = false;
                    for (int i = 0; i < 6000 && !ended; ++i) {
                        // The status turns to ok 0 when no copy is running; 6000 rounds with 10 ms
                        // between them allow at least a minute.
                        ended = owner("/app/explorer/copyfilestatus").body.find("<ok>0</ok>") != std::string::npos;
                        if (!ended) Poco::Thread::sleep(10);
                    }
                    ASSERT_TRUE(ended) << label;
                }
                OpenedFile::setOpenHook(nullptr);
                ASSERT_TRUE(swapped) << label << ": " << reply.status << " " << reply.body;
                unswap();

                EXPECT_EQ(outside, TestSupport::snapshot(m_shared + "/Other") + TestSupport::snapshot(away)) << label;
                // Acting is right exactly when the swap came after the open. Beforehand the name
                // already leads out of the share, and the operation must refuse.
                EXPECT_EQ(afterTheOpen, acted) << label << ": " << reply.status << " " << reply.body;
                if (!afterTheOpen) {
                    // A refusal must also leave no trace inside the share, such as a half-written
                    // upload or an empty new folder.
                    EXPECT_EQ(share, TestSupport::snapshot(m_s)) << label;
                } else {
                    // What was done in the opened folder while it was called X is back under P by
                    // now: an upload to S/P/new ends up as P/new/up.txt.
                    if (op.present) {
                        EXPECT_TRUE(Poco::File(m_s + "/" + op.present).exists()) << label;
                    }
                    if (op.absent) {
                        EXPECT_FALSE(Poco::File(m_s + "/" + op.absent).exists()) << label;
                    }
                }
                ASSERT_EQ(0, ::unlink((m_s + "/L").c_str()));
            }
        }
    }
#endif
}

TEST_F(FileSwapTest, WhatASwappedFolderLeadsToIsNeverListed) {
    addShare();
    // The share's folder and the folders the link leads to hold names of their own.
    Poco::File(m_s + "/P/InsideFolder").createDirectories();
    // The extension makes the file show up in the music view too, so one file serves the plain
    // lists and that view.
    std::ofstream(m_s + "/P/inside.mp3") << "inside";
    for (const std::string& folder : {m_shared + "/Other", m_profile}) {
        Poco::File(folder + "/OutsideFolder").createDirectories();
        std::ofstream(folder + "/outside.mp3") << "outside";
    }
    const std::string folder = m_s + "/P";
    const struct Route {
        const char* name;
        Request request;
        // The path whose open the swap is held around.
        std::string opened;
        // What the share's folder shows there, and the answer to a refused folder.
        const char* inside;
        const char* refused;
    } routes[] = {
        {"list page", Request().get("/app/fenwyk/share/S/P/"), folder + "/", "InsideFolder", NOT_FOUND.c_str()},
        {"list page's file", Request().get("/app/fenwyk/share/S/P/?vm=list"), folder + "/", "inside.mp3", NOT_FOUND.c_str()},
        {"gallery", Request().get("/app/fenwyk/share/S/P/?vm=gallery"), folder + "/", "InsideFolder", NOT_FOUND.c_str()},
        {"music", Request().get("/app/fenwyk/share/S/P/?vm=music"), folder + "/", "inside.mp3", NOT_FOUND.c_str()},
        {"getfilelist", Request().post("/app/fenwyk/getfilelist", "path=" + encoded(folder)), folder, "<name>inside.mp3</name>",
         "<filelistfail></filelistfail>"},
        {"getdirectorylist", Request().post("/app/fenwyk/getdirectorylist", "directory=" + encoded(folder)), folder,
         "<name>InsideFolder</name>", "<directories></directories>"},
    };
    for (const Route& route : routes) {
        acrossSwaps(
            route.name, route.opened,
            [&](bool) {
                // Credentials go onto a copy, so the route's request stays unchanged for its four
                // uses.
                Request request = route.request;
                return send(request.as("ann", "ann pw"));
            },
            [&](const std::string& label, bool afterTheOpen, const Reply& reply) {
                ASSERT_EQ(200, reply.status) << label;
                // Without its first letter the word matches both "OutsideFolder" and
                // "outside.mp3".
                EXPECT_EQ(std::string::npos, reply.body.find("utside")) << label << ": " << reply.body;
                if (afterTheOpen) {
                    EXPECT_NE(std::string::npos, reply.body.find(route.inside)) << label << ": the share's own folder";
                } else {
                    EXPECT_NE(std::string::npos, reply.body.find(route.refused)) << label;
                    // A refused folder must not show the share's own names either; "nside" finds
                    // "InsideFolder" and "inside.mp3" alike and does not occur in "outside".
                    EXPECT_EQ(std::string::npos, reply.body.find("nside")) << label;
                }
            });
        if (HasFatalFailure()) return;
    }
}
