/*
 * Drives a started plug-in with requests by name and checks who answers: the table of handlers,
 * the share pages, the resource archive or the not-found page. The archive fixture holds the same
 * marker text under every operation name, so a reply with that text proves that a name got past
 * the table. Requests carry fresh tokens and replies are looked up by token, which keeps the
 * answers of one request apart from those of another. The last fixture brings the plug-in up by
 * hand, because it needs an archive that cannot be read.
 */
#include "plugins/pluginfenwyk/PluginHarness.h"

#include "support/LogCapture.h"

#include "morvath/util/HTTP.h"

#include <Poco/File.h>

namespace {

using namespace FenwykTest;
using TestSupport::LogCapture;

// Spelling and case matter here: "TIMER" is an operation while "timer" is an ordinary archive
// name. The count is asserted in the test that walks this list, so a name added or removed here
// must change that number too.
const std::vector<std::string> OPERATIONS = {
    "getshares", "getsharesfilter", "getusersforshare", "getaddusersforshare", "getuseraccessforshare",
    "setuseraccessforshare", "addshare", "updateshare", "deleteshare", "addusertoshare", "deleteuserfromshare",
    "gethistory", "clearhistory", "clearcache", "getstatus", "sendsharetoemail", "geturlforemail", "showgs",
    "setshowgs", "getcustomheader", "setcustomheader", "startcaching", "cancelcaching", "imageprecache",
    "getcachestatus", "getsharedfoldersize", "getprivateurlforemail", "getdownloadlist", "setallowpublicaccess",
    "quickshare", "SEND_FILE_COMPLETE", "CANCELSYNC", "START_UPLOAD", "FINISH_UPLOAD", "TIMER", "START_WEBDAV_REQ",
    "getguestshares", "getfilelist", "getdirectorylist", "getfsthumbimage", "getfsslideimage", "getfolder.jpg",
    "GETFILE", "downloadfile", "START_GUEST_UPLOAD", "createfolder", "renamefile", "deletefile", "copyfile",
    "renameormove", "startzip", "getvideocaps", "getmetadatainfo", "splitfilepaths"};

const std::string ARCHIVED = "served from the archive";
// The length is given because the text holds NUL bytes. Built from the bare literal, the string
// would end after 7 of its 13 bytes and the body comparison would prove little.
const std::string GIF = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13);
// Here too the length keeps the bytes behind the first NUL: 16 in all, where the bare literal
// would give 8.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// An archive that would answer every operation name, so that a name reaching the table shows.
std::map<std::string, std::string> fixtureResources() {
    std::map<std::string, std::string> entries = {{"fenwyk.css", FIXTURE_CSS}, {"logo.png", PNG},
                                                  {"empty.txt", ""},           {"force_auth.gif", GIF}};
    for (const std::string& name : OPERATIONS) entries[name] = ARCHIVED;
    // Names that are not operations but look like them. With archive entries for "share" and
    // "shares" as well, a share page that fell through to the archive would show the marker.
    for (const char* name : {"share", "shares", "shar", "Share", "GetShares", "timer"}) entries[name] = ARCHIVED;
    return entries;
}

class FenwykDispatchTest : public StartedPluginTest {
protected:
    void SetUp() override {
        StartedPluginTest::SetUp();
        start(fixtureResources());
    }

    // Asks the plug-in for the page instead of spelling it out, so the comparison holds whatever
    // style sheet the page embeds.
    std::string notFound() { return m_plugin.getErrorHTML(""); }
};

TEST_F(FenwykDispatchTest, DirectDeliveryOnlyRepostsThroughTheDeferredDispatcher) {
    // A dispatcher of the test's own, not marked as deferred, makes onMessage() see a direct
    // delivery.
    Nerova::System::MessageDispatcher direct;
    ASSERT_EQ(0, direct.m_isDeferred);

    // Re-posted unchanged: addressed elsewhere, the message never comes back here.
    const std::string lost = newToken();
    MessagePtr elsewhere = request("nothing.js", lost);
    // Had onMessage() handled the request on the spot, a reply would turn up under this token.
    // None does, because the re-posted message goes to a service name other than the plug-in's.
    elsewhere->m_toService = "nobody";
    m_plugin.onMessage(&direct, elsewhere);
    settle();
    EXPECT_TRUE(m_replies.withToken(lost).empty());

    const std::string token = newToken();
    // Exactly one reply is the point: none would mean that the message was lost, two that it was
    // handled both on the direct call and on the deferred delivery.
    MessagePtr msg = request("nothing.js", token);
    m_plugin.onMessage(&direct, msg);
    settle();
    EXPECT_EQ(1u, m_replies.withToken(token).size()) << "handled once, on the deferred delivery";

    const std::string deferred = newToken();
    MessagePtr again = request("nothing.js", deferred);
    // Passing the deferred dispatcher itself skips the re-post. settle() still runs before the
    // count, so that a second reply would be seen.
    m_plugin.onMessage(Nerova::DeferredDispatcher(), again);
    settle();
    EXPECT_EQ(1u, m_replies.withToken(deferred).size()) << "a deferred delivery is handled at once";
}

TEST_F(FenwykDispatchTest, SharePagesRegisteredNamesAndResourcesAreRoutedApart) {
    // "share" matches alone or with a path behind it, as in "share/Photos/2010/". The shorter
    // "shar" and the capitalised "Share" match no page and no handler, and so end at the archive.
    enum Route { PAGE, TABLE, ARCHIVE };
    struct Case {
        const char* name;
        Route route;
    } cases[] = {{"share", PAGE},       {"shares", PAGE},     {"share/Photos/2010/", PAGE}, {"getshares", TABLE},
                 {"shar", ARCHIVE},     {"Share", ARCHIVE},   {"GetShares", ARCHIVE},       {"timer", ARCHIVE}};
    for (const Case& c : cases) {
        std::vector<MessagePtr> replies = ask(c.name);
        ASSERT_EQ(1u, replies.size()) << c.name;
        const MessagePtr& reply = replies[0];
        // The status is 200 on each route, even with the not-found page, so only body and headers
        // tell the routes apart.
        EXPECT_EQ("200", response(reply, "Status")) << c.name;
        if (c.route == ARCHIVE) {
            EXPECT_EQ(ARCHIVED, body(reply)) << c.name;
            EXPECT_EQ("max-age=1800", response(reply, "Cache-Control")) << c.name;
        } else if (c.route == TABLE) {
            // The handler's own answer, not the archive's file of that name.
            EXPECT_EQ("<shares></shares>", body(reply)) << c.name;
            EXPECT_EQ("text/xml; charset=utf-8", response(reply, "Content-Type")) << c.name;
        } else {
            // What the share pages and the not yet written handlers answer for now.
            EXPECT_EQ(notFound(), body(reply)) << c.name;
            EXPECT_EQ("text/html; charset=utf-8", response(reply, "Content-Type")) << c.name;
            // A missing archive file gets the same page, but with a plain "text/html" type and a
            // Cache-Control header. The absence of that header shows that this page did not come
            // by way of the archive.
            EXPECT_FALSE(hasResponse(reply, "Cache-Control")) << c.name;
            EXPECT_EQ("fenwyk", reply->m_fromService) << c.name;
        }
    }
}

TEST_F(FenwykDispatchTest, EveryRegisteredNameReachesItsHandlerAndNotTheArchive) {
    ASSERT_EQ(54u, OPERATIONS.size());
    for (const std::string& name : OPERATIONS) {
        // The inner loop also passes for a name without any reply, since some handlers stay
        // silent. What it rules out is a reply with the archive's marker, which would mean that
        // the name is not in the table.
        for (const MessagePtr& reply : ask(name)) EXPECT_NE(ARCHIVED, body(reply)) << name;
    }
    // The handlers written so far answer nothing to the owner.
    for (const char* name : {"getsharedfoldersize", "TIMER", "CANCELSYNC", "START_WEBDAV_REQ"})
        EXPECT_TRUE(ask(name).empty()) << name;
}

TEST_F(FenwykDispatchTest, ResourcesAreServedWithTheirTypeAndMissingOnesGetTheNotFoundPage) {
    // Capturing starts before the requests, because looking up a name the table does not know must
    // leave no line in this log.
    LogCapture processor("Processor");
    // A file that exists but has no bytes counts as missing, as "empty.txt" shows. Names are
    // matched whole: "images/logo.png" does not find "logo.png".
    struct Case {
        const char* name;
        Caller caller;
        std::string body;
        std::string contentType;
    } cases[] = {
        {"logo.png", ANONYMOUS, PNG, "image/png"},
        {"fenwyk.css", GUEST, FIXTURE_CSS, "text/css"},
        {"nothing.js", ANONYMOUS, notFound(), "text/html"},
        {"empty.txt", OWNER, notFound(), "text/html"},
        // A guest's test for a file, re-addressed here by the explorer, has no handler.
        {"fileexists", GUEST, notFound(), "text/html"},
        {"images/logo.png", ANONYMOUS, notFound(), "text/html"},
    };
    for (const Case& c : cases) {
        std::vector<MessagePtr> replies = ask(c.name, c.caller);
        ASSERT_EQ(1u, replies.size()) << c.name;
        const MessagePtr& reply = replies[0];
        EXPECT_EQ("SyncProxyService", reply->m_toService) << c.name;
        EXPECT_EQ("SYNC", reply->m_operation) << c.name;
        EXPECT_EQ(c.body, body(reply)) << c.name;
        EXPECT_EQ("200", response(reply, "Status")) << c.name;
        EXPECT_EQ(c.contentType, response(reply, "Content-Type")) << c.name;
        // Not-found answers on this road carry the same cache lifetime as real files.
        EXPECT_EQ("max-age=1800", response(reply, "Cache-Control")) << c.name;
    }
    EXPECT_TRUE(processor.lines().empty()) << "the table is asked quietly:\n" << processor.all();
}

TEST_F(FenwykDispatchTest, LoginDemandGoesOnlyToCallersWithoutGuestLoginOrCredentials) {
    // The presence of the credentials field decides, not its content: null leaves the field out
    // and brings the demand, while an empty text puts it in and gets the picture. Being the owner
    // does not help, being a guest does.
    struct Case {
        const char* label;
        Caller caller;
        const char* credentials; // null: no field
        bool demand;
    } cases[] = {
        {"anonymous", ANONYMOUS, nullptr, true},
        {"owner", OWNER, nullptr, true},
        {"anonymous with empty credentials", ANONYMOUS, "", false},
        {"anonymous with credentials", ANONYMOUS, "anna:secret", false},
        {"guest", GUEST, nullptr, false},
    };
    for (const Case& c : cases) {
        const std::string token = newToken();
        MessagePtr msg = request("force_auth.gif", token, c.caller);
        // The message is built by hand rather than through ask(), because the field has to be in
        // place before sending.
        if (c.credentials) (*msg)["HTTPRequest"]["CRED_INFO"] = Nerova::Data::VariantField(c.credentials);
        send(msg);
        std::vector<MessagePtr> replies = m_replies.withToken(token);
        ASSERT_EQ(1u, replies.size()) << c.label;
        const MessagePtr& reply = replies[0];
        EXPECT_EQ("200", response(reply, "Status")) << c.label;
        if (c.demand) {
            EXPECT_EQ(m_plugin.getErrorHTML("Invalid Authorization to Access Page"), body(reply)) << c.label;
            // The style sheet is written into the page itself, so the page needs no second request
            // to look right.
            EXPECT_NE(std::string::npos, body(reply).find(FIXTURE_CSS)) << c.label;
            EXPECT_EQ("text/html; charset=utf-8", response(reply, "Content-Type")) << c.label;
            EXPECT_EQ("Nerova Fenwyk", response(reply, "AUTHENTICATION_REALM")) << c.label;
            // A demand that a browser may keep for 1800 seconds could be shown again after a
            // successful login, so it must go out without a cache lifetime.
            EXPECT_FALSE(hasResponse(reply, "Cache-Control")) << c.label;
            EXPECT_EQ("fenwyk", reply->m_fromService) << c.label;
        } else {
            EXPECT_EQ(GIF, body(reply)) << c.label;
            EXPECT_EQ("image/gif", response(reply, "Content-Type")) << c.label;
            EXPECT_EQ("max-age=1800", response(reply, "Cache-Control")) << c.label;
            EXPECT_FALSE(hasResponse(reply, "AUTHENTICATION_REALM")) << c.label;
        }
    }
}

class FenwykBrokenArchiveTest : public StartedPluginTest {};

TEST_F(FenwykBrokenArchiveTest, AnUnreadableArchiveIsLoggedAndAnsweredWithTheNotFoundPage) {
    // A link whose target does not exist: the name is there in the directory, but opening the
    // archive fails.
    Poco::File(pluginDir() + "missing.zip").linkTo(pluginDir() + "resource.zip");
    writeTranslations({{"xx.po", XX_CATALOGUE}});
    ASSERT_TRUE(m_plugin.init(pluginDir()));
    ASSERT_TRUE(m_plugin.startup(Nerova::Dispatcher()));
    // Set by hand because start() was not used. Tests that call shutdown() themselves clear the
    // same flag afterwards.
    m_started = true;

    // Capturing starts only after startup, which logs an error of its own when it cannot read the
    // style sheet from such an archive. The single error expected below therefore belongs to the
    // request.
    LogCapture log("Fenwyk");
    std::vector<MessagePtr> replies = ask("logo.png", ANONYMOUS);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(m_plugin.getErrorHTML(""), body(replies[0]));
    EXPECT_EQ("text/html", response(replies[0], "Content-Type"));
    EXPECT_EQ("max-age=1800", response(replies[0], "Cache-Control"));
    std::vector<std::string> errors = log.texts(Poco::Message::PRIO_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("resource.zip")) << errors[0];
}

} // namespace
