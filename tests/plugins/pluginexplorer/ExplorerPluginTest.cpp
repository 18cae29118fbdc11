// The explorer's library, life cycle and access gate.
#include "ExplorerHarness.h"

#include "platform/morvath/ServerTestSupport.h"

#include "morvath/runtime/PluginManager.h"
#include "morvath/runtime/PoManager.h"

#include <Poco/ClassLoader.h>
#include <Poco/Manifest.h>
#include <Poco/SharedLibrary.h>

using namespace ExplorerTest;

namespace {

using Loader = Poco::ClassLoader<Nerova::System::Service>;
using TextExport = const char* (*)();

// The manifest lists the class under its full name with namespaces, so canCreate() and create()
// both need this exact spelling.
const char* const CLASS_NAME = "Nerova::Explorer::ExplorerPlugin";

// A base that has nothing to do with Service. Poco's pocoBuildManifest compares the type of the
// manifest it is handed with the one the library was built for, so a Manifest<OtherBase> has to
// come back refused and still empty.
struct OtherBase {
    virtual ~OtherBase() = default;
};

// Bodies of the gate's three refusals, in English. The gate's messages go through the
// translations, so these match only while no other language is set; the library test sets German
// and spells out its own expectation.
const std::string BAD_SOURCE = xml("Authentication Failed", false, "Bad Source");
const std::string BAD_ROLE = xml("Authentication Failed", false, "Bad Role");
const std::string NO_PROFILE = xml("Profile Unavailable", false, "No Profile Available for Operation");

// Asks the plug-in on the core's dispatcher for the copy's status and waits for the answer.
MessagePtr askStatus(Collector& replies, const std::string& token, int role) {
    // Builds the request by hand because its callers run without the harness fixture. The source
    // stays at 70, which passes the source test, so the role alone decides: 30 is refused with a
    // role error, 100 gets the copy's status.
    MessagePtr msg = Nerova::Util::MessageUtil::createNewMessage("explorer", "copyfilestatus");
    (*msg)["SyncProxyService"]["Token"] = Nerova::Data::VariantField(token);
    msg->m_authKey.m_authSource = 70;
    msg->m_authKey.m_authRole = role;
    Nerova::Dispatcher()->postMessage(msg);
    // Waits for the reply that carries this token, so other traffic cannot be mistaken for it.
    // Callers assert the pointer before they read it.
    return replies.waitForToken(token);
}

} // namespace

// Goes through the library twice: first its raw exports, then a live plug-in made by the class
// loader. The profile manager is shared by the whole process, so it is reset before and after to
// keep this test's folder and language away from others.
TEST(ExplorerLibraryTest, LoadsThroughTheClassLoaderDescribesItselfAndServes) {
    TestSupport::TempDir profile;
    Nerova::API::ProfileManager::reset();
    Nerova::API::ProfileManager::setProfileRootDir(profile.path());
    Collector replies;
    Loader loader;
    // Has to come before findManifest(), canCreate() and create(), which look only at libraries
    // already loaded.
    loader.loadLibrary(EXPLORER_PLUGIN_PATH);
    const Poco::Manifest<Nerova::System::Service>* manifest = loader.findManifest(EXPLORER_PLUGIN_PATH);
    ASSERT_NE(nullptr, manifest);
    EXPECT_EQ(1u, manifest->size());
    EXPECT_TRUE(loader.canCreate(CLASS_NAME));
    {
        // The class loader exposes classes but no plain functions, so the text exports are looked
        // up through a handle of their own.
        Poco::SharedLibrary library(EXPLORER_PLUGIN_PATH);
        const std::pair<const char*, const char*> exports[] = {{"GetPluginName", "explorer"},
                                                               {"GetPluginDescription", "Web based File Manager"},
                                                               {"GetPluginVersion", "3.63.0.22289"},
                                                               {"GetPluginType", "ApplicationPlugin"},
                                                               {"GetPluginURL", ""}};
        for (const auto& e : exports) {
            // getSymbol() throws for an unknown name; asserting first gives a failure that names
            // the export.
            ASSERT_TRUE(library.hasSymbol(e.first)) << e.first;
            EXPECT_STREQ(e.second, reinterpret_cast<TextExport>(library.getSymbol(e.first))()) << e.first;
        }
        using Build = bool (*)(Poco::ManifestBase*);
        Poco::Manifest<OtherBase> other;
        EXPECT_FALSE(reinterpret_cast<Build>(library.getSymbol("pocoBuildManifest"))(&other));
        EXPECT_EQ(0u, other.size());
    }
    {
        // The caller owns what create() returns. The block ends the plug-in's life before
        // unloadLibrary(), because its destructor is code inside that library.
        std::unique_ptr<Nerova::System::Service> plugin(loader.create(CLASS_NAME));
        ASSERT_TRUE(plugin);
        EXPECT_EQ("explorer", plugin->name());
        EXPECT_TRUE(plugin->init(EXPLORER_PLUGIN_DIR));
        ASSERT_TRUE(plugin->startup(Nerova::Dispatcher()));
        // The archive's path is the plug-in folder with the file name put straight behind it, so
        // the folder given to init() must end in a separator.
        EXPECT_TRUE(Nerova::PoManager()->isMounted(std::string(EXPLORER_PLUGIN_DIR) + "translations.zip"));

        // Our own catalogue answers the gate's texts.
        Nerova::API::ProfileManager::setSetting("Language", "german");
        // Role 30 may not ask for the copy's status, so this draws the role refusal. Only its
        // message is translated: the title stays "Authentication Failed", while the text arrives
        // as UTF-8, with c3 bc for the u umlaut.
        MessagePtr reply = askStatus(replies, "loaded", 30);
        ASSERT_TRUE(reply);
        EXPECT_EQ(xml("Authentication Failed", false, "Ung\xc3\xbcltige Rolle"), bodyOf(reply));

        // Shutdown has to undo both effects of startup, the registration and the mounted archive.
        EXPECT_TRUE(plugin->shutdown());
        EXPECT_FALSE(Nerova::Dispatcher()->isServiceRegistered("explorer"));
        EXPECT_FALSE(Nerova::PoManager()->isMounted(std::string(EXPLORER_PLUGIN_DIR) + "translations.zip"));
    }
    // Lets work still under way finish first, since unloading takes away the code it could be
    // running.
    settle();
    loader.unloadLibrary(EXPLORER_PLUGIN_PATH);
    Nerova::API::ProfileManager::reset();
}

// The plug-in folder exists but is empty, so mounting the translations fails at startup and
// removing them fails at shutdown. Both are logged, yet both calls return true.
TEST(ExplorerLifecycleTest, AMissingArchiveIsLoggedAndTheServiceStillRuns) {
    TestSupport::TempDir profile;
    TestSupport::TempDir pluginDir;
    Nerova::API::ProfileManager::reset();
    Nerova::API::ProfileManager::setProfileRootDir(profile.path());
    Collector replies;
    Nerova::Explorer::ExplorerPlugin plugin;
    EXPECT_FALSE(plugin.shutdown()) << "never started";
    ASSERT_TRUE(plugin.init(pluginDir.path() + "/"));
    {
        // Captures at the root logger. Each capture has its own block, so the startup error is not
        // counted in the exact list compared after shutdown.
        LogCapture root("");
        ASSERT_TRUE(plugin.startup(Nerova::Dispatcher()));
        EXPECT_TRUE(root.has("Failed to load Explorer translations"));
    }
    MessagePtr reply = askStatus(replies, "running", 100);
    ASSERT_TRUE(reply);
    EXPECT_EQ(xml("copyfilestatus", false), bodyOf(reply));
    {
        LogCapture root("");
        EXPECT_TRUE(plugin.shutdown());
        EXPECT_EQ(std::vector<std::string>{"Failed to remove Explorer translations"}, root.texts(Poco::Message::PRIO_ERROR));
    }
    EXPECT_FALSE(Nerova::Dispatcher()->isServiceRegistered("explorer"));
    settle();
    Nerova::API::ProfileManager::reset();
}

// Startup registers the service first and mounts the translations afterwards. With the name
// already taken, the assertion throws in between, so no archive may be left mounted.
TEST(ExplorerLifecycleTest, ARefusedRegistrationFailsTheAssertionBeforeTheTranslations) {
    Collector impostor("explorer");
    ASSERT_TRUE(impostor.registered());
    Nerova::Explorer::ExplorerPlugin plugin;
    plugin.init(EXPLORER_PLUGIN_DIR);
    try {
        plugin.startup(Nerova::Dispatcher());
        ADD_FAILURE() << "startup went on";
    } catch (Poco::AssertionViolationException& e) {
        // Poco puts the failed expression into the assertion's message; looking for "retval" tells
        // this assertion from another one.
        EXPECT_NE(std::string::npos, e.message().find("retval")) << e.message();
    }
    EXPECT_FALSE(Nerova::PoManager()->isMounted(std::string(EXPLORER_PLUGIN_DIR) + "translations.zip"));
    // Shutdown must not remove a service that merely has the same name: it returns false and the
    // impostor stays registered.
    EXPECT_FALSE(plugin.shutdown()) << "not the one registered";
    EXPECT_TRUE(Nerova::Dispatcher()->isServiceRegistered("explorer"));
}

namespace {

class ExplorerGateTest : public ExplorerHarness {};

} // namespace

// The cases pin the order of the gate: source, then role, then, for an owner, the profile. A guest
// with role 30 needs no profile; the stamp decides instead. Without one the request goes to the
// share plug-in, zero is refused under the operation's own title, and 1 or 2 lets it run. Asking
// for the copy's status is refused to guests whatever the stamp says.
TEST_F(ExplorerGateTest, TheGateAnswersRefusesOrHandsOnAsTheCallerDeserves) {
    folder("a");
    folder("b");
    // FORWARD means no reply from the explorer and the message seen at the share plug-in; NOTHING
    // means neither of the two.
    enum Outcome { ANSWER, FORWARD, NOTHING };
    // The row "GUESTACCESS": absent, without "ALLOW", or "ALLOW" as an int or a text.
    enum Stamp { NONE, ROW_ONLY, INT_0, TEXT_0, INT_1, INT_2 };
    struct Case {
        const char* label;
        Caller caller;
        bool loggedIn;
        Stamp stamp;
        std::string op;
        Outcome outcome;
        std::string answer; // ANSWER: the body; FORWARD: the operation name that goes on
        // The one error expected in the "Explorer" log, or null for none. A guest refused by the
        // stamp is an ordinary answer and is not logged.
        const char* logged;
    } cases[] = {
        {"owner below the source", {69, 100}, true, NONE, "createfolder", ANSWER, BAD_SOURCE, "Authentication Failed."},
        {"guest below the source, stamp unread", {60, 30}, true, INT_1, "deletefile", ANSWER, BAD_SOURCE, "Authentication Failed."},
        {"role 99", {70, 99}, true, NONE, "renamefile", ANSWER, BAD_ROLE, "Authentication Failed."},
        {"role 50 stamped 1", {70, 50}, true, INT_1, "renameormove", ANSWER, BAD_ROLE, "Authentication Failed."},
        {"anonymous", {70, 0}, true, NONE, "fileexists", ANSWER, BAD_ROLE, "Authentication Failed."},
        {"owner without profile", OWNER, false, NONE, "createfolder", ANSWER, NO_PROFILE, "Profile Unavailable."},
        {"guest status", GUEST, true, NONE, "copyfilestatus", ANSWER, BAD_ROLE, "Authentication Failed."},
        {"guest status stamped", GUEST, true, INT_1, "copyfilestatus", ANSWER, BAD_ROLE, "Authentication Failed."},
        {"guest delete unstamped", GUEST, true, NONE, "deletefile", FORWARD, "deletefile", nullptr},
        {"guest row without ALLOW", GUEST, true, ROW_ONLY, "copyfile", FORWARD, "copyfile", nullptr},
        {"guest exists unstamped", GUEST, true, NONE, "fileexists", FORWARD, "fileexists", nullptr},
        {"guest upload unstamped", GUEST, true, NONE, "START_UPLOAD", FORWARD, "START_GUEST_UPLOAD", nullptr},
        {"guest refused", GUEST, true, INT_0, "renameormove", ANSWER, xml("renameormove", false), nullptr},
        {"guest refused by a text 0", GUEST, true, TEXT_0, "createfolder", ANSWER, xml("createfolder", false), nullptr},
        {"guest stamped 2 without profile", GUEST, false, INT_2, "renameormove", ANSWER, xml("renameormove", true), nullptr},
        {"owner, no such operation", OWNER, true, NONE, "nosuchop", NOTHING, "", nullptr},
    };
    // All cases share one plug-in and one pair of recorders, so login state and folders are set
    // afresh each time and messages are told apart by token.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Nerova::API::ProfileManager::setProfileLoggedIn(c.loggedIn);
        // Undoes an earlier allowed rename. Without this, the case after "guest stamped 2" would
        // still find b/moved and fail the last check, although its own request moved nothing.
        if (exists(path("b/moved"))) Poco::File(path("b/moved")).remove(true);
        Poco::File(path("a/item")).createDirectories();
        // The form suits "renameormove", the one operation a case here lets through. The others
        // must be stopped or passed on before the form matters.
        MessagePtr msg = request(c.op, formText({{"fromname", path("a/item")}, {"toname", path("b/moved")}}), c.caller);
        (*msg)["HTTPRequest"]["HTTPHostIP"] = Nerova::Data::VariantField("192.168.1.9");
        switch (c.stamp) {
        case NONE: break;
        // Makes the row exist without its "ALLOW" field, which must count as unstamped and not as
        // a refusal.
        case ROW_ONLY: (*msg)["GUESTACCESS"]["OTHER"] = Nerova::Data::VariantField(1); break;
        case INT_0: stamped(msg, Nerova::Data::VariantField(0)); break;
        // A text "0" has to refuse just as the number does.
        case TEXT_0: stamped(msg, Nerova::Data::VariantField("0")); break;
        case INT_1: stamped(msg, Nerova::Data::VariantField(1)); break;
        case INT_2: stamped(msg, Nerova::Data::VariantField(2)); break;
        }
        const std::string token = tokenOf(msg);
        // Counts all messages, not just those with this token, so the NOTHING case also notices
        // one passed on without it.
        const std::size_t forwardedBefore = m_shares.messages().size();

        LogCapture log("Explorer");
        const std::vector<MessagePtr> replies = send(msg);
        const std::vector<MessagePtr> forwarded = m_shares.withToken(token);
        // Compares the whole list, so a second error or an unexpected one fails as well.
        EXPECT_EQ(c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{}, log.texts(Poco::Message::PRIO_ERROR));
        if (c.outcome == ANSWER) {
            ASSERT_EQ(1u, replies.size());
            EXPECT_EQ(c.answer, bodyOf(replies.front()));
            EXPECT_EQ("explorer", replies.front()->m_fromService);
            EXPECT_EQ("SYNC", replies.front()->m_operation);
            // Refusals also travel with status 200; the caller learns the outcome from the XML
            // body.
            EXPECT_EQ(200, (*replies.front())["HTTPResponse"].get("Status").getInt());
            EXPECT_EQ("text/xml; charset=utf-8", response(replies.front(), "Content-Type"));
            EXPECT_EQ(token, tokenOf(replies.front()));
            EXPECT_TRUE(forwarded.empty());
        } else if (c.outcome == FORWARD) {
            EXPECT_TRUE(replies.empty());
            ASSERT_EQ(1u, forwarded.size());
            // The gate readdresses the message it received and makes no copy. Receiver and
            // operation change in place, while token, host address and body go along untouched.
            EXPECT_EQ(msg.get(), forwarded.front().get()) << "the same message goes on";
            EXPECT_EQ("fenwyk", forwarded.front()->m_toService);
            EXPECT_EQ(c.answer, forwarded.front()->m_operation);
            EXPECT_EQ("192.168.1.9", (*forwarded.front())["HTTPRequest"].get("HTTPHostIP").getString());
            EXPECT_EQ(bodyOf(msg), bodyOf(forwarded.front()));
        } else {
            EXPECT_TRUE(replies.empty());
            EXPECT_EQ(forwardedBefore, m_shares.messages().size());
        }
        // Only the allowed rename moved anything.
        EXPECT_EQ(c.answer == xml("renameormove", true), exists(path("b/moved")));
    }
    // Puts back the login state that the cases switched.
    Nerova::API::ProfileManager::setProfileLoggedIn(true);
}

// The realm is offered only when four things hold: the source is high enough, the role is 0, no
// credentials came along and logins are not paused. Each later case breaks one or more of them and
// must get its refusal without a realm.
TEST_F(ExplorerGateTest, OnlyACallerWithoutCredentialsIsAskedForTheGuestsLogin) {
    folder("a");
    const struct {
        const char* label;
        Caller caller;
        const char* credentials;
        // Seconds left of the pause. The answer names whole minutes, rounded up: 125 seconds are 2
        // minutes and 5 seconds, so it says 3.
        long paused;
        std::string answer;
        const char* realm;
    } cases[] = {
        {"no credentials", {70, 0}, nullptr, 0, BAD_ROLE, "Nerova Fenwyk"},
        {"credentials that named nobody", {70, 0}, "ann:wrong", 0, BAD_ROLE, ""},
        {"logins paused", {70, 0}, nullptr, 125,
         xml("Authentication Failed", false, "Too many wrong passwords: logins from this machine are paused for 3 minutes."), ""},
        {"role 99", {70, 99}, nullptr, 0, BAD_ROLE, ""},
        {"below the source", {69, 0}, nullptr, 0, BAD_SOURCE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MessagePtr msg = request("createfolder", formText({{"path", path("a")}, {"name", "x"}}), c.caller);
        // The field is left out altogether when there are no credentials; that absence is all that
        // separates the first case from the second.
        if (c.credentials) (*msg)["HTTPRequest"]["CRED_INFO"] = Nerova::Data::VariantField(c.credentials);
        msg->m_authKey.m_loginPausedSeconds = c.paused;
        const std::vector<MessagePtr> replies = send(msg);
        ASSERT_EQ(1u, replies.size());
        EXPECT_EQ(c.answer, bodyOf(replies.front()));
        EXPECT_EQ(c.realm, response(replies.front(), "AUTHENTICATION_REALM"));
        EXPECT_FALSE(exists(path("a/x")));
    }
}

// The gate picks the receiver anew for each request, by asking which share plug-in is loaded at
// that moment.
TEST_F(ExplorerGateTest, UnstampedGuestsGoToTheOtherSharePluginWhileOneIsLoaded) {
    TestSupport::TempDir plugins;
    TestSupport::makeProbeFolder(plugins.path(), "fenwykpro");
    // Unloads on every way out, including a failed ASSERT, which returns early. It is declared
    // after the temp folder, so it is destroyed first and the plug-ins are gone before their files
    // are.
    struct Loaded {
        ~Loaded() { Nerova::PluginManager()->unloadAll(); }
    } loaded;
    ASSERT_EQ(1, Nerova::PluginManager()->loadAll({plugins.path()}, Nerova::Dispatcher()));
    ASSERT_TRUE(Nerova::PluginManager()->isPluginNameLoaded("fenwykpro"));

    MessagePtr msg = request("deletefile", formText({{"path", m_tree.path()}, {"name", "x"}}), GUEST);
    Nerova::Dispatcher()->postMessage(msg);
    // The probe answers what it is sent with its not-found page, in its own name.
    MessagePtr reply = m_replies.waitForToken(tokenOf(msg));
    ASSERT_TRUE(reply);
    EXPECT_EQ("fenwykpro", reply->m_fromService);
    EXPECT_EQ("fenwykpro", msg->m_toService);
    EXPECT_TRUE(m_shares.withToken(tokenOf(msg)).empty());
    // The probe must be idle before its library is unloaded.
    settle();
    Nerova::PluginManager()->unloadAll();

    // A new request is needed: the first was readdressed to the other plug-in, and a fresh token
    // keeps the count below to this message.
    MessagePtr again = request("deletefile", formText({{"path", m_tree.path()}, {"name", "x"}}), GUEST);
    EXPECT_TRUE(send(again).empty());
    EXPECT_EQ(1u, m_shares.withToken(tokenOf(again)).size()) << "back to the share plug-in once it is gone";
}

TEST_F(ExplorerGateTest, TheStampIsReadOnlyFromItsRow) {
    file("keep.txt");
    // What a client could put anywhere else: query, body, and a row the core copies headers into.
    MessagePtr msg = request("deletefile", formText({{"path", m_tree.path()}, {"name", "keep.txt"}, {"GUESTACCESS", "1"}}), GUEST,
                             "GUESTACCESS=1&ALLOW=1");
    (*msg)["HTTPHeaders"]["GUESTACCESS"] = Nerova::Data::VariantField("ALLOW=1");
    (*msg)["HTTPRequest"]["ALLOW"] = Nerova::Data::VariantField(1);
    // No reply and one forwarded message is the behaviour for an unstamped guest; a stamp picked
    // up elsewhere would have deleted the file.
    EXPECT_TRUE(send(msg).empty());
    EXPECT_EQ(1u, m_shares.withToken(tokenOf(msg)).size());
    // The test can ask its own pointer because the gate works on that very message. hasRow() only
    // looks, whereas indexing with [] would create the row.
    EXPECT_FALSE(msg->hasRow("GUESTACCESS")) << "the gate never makes the row";
    EXPECT_TRUE(exists(path("keep.txt")));
}

TEST_F(ExplorerGateTest, AFailureOutsideTheHandlersIsLoggedOnceAndNotAnswered) {
    // A body that is no form leaves the handler; the operation table logs it.
    LogCapture processor("Processor");
    LogCapture explorer("Explorer");
    // The owner passes the gate, so the broken escape "%zz" is met only when the handler parses
    // the form. The exception ends the request without a reply, and the "Explorer" log stays
    // empty.
    EXPECT_EQ("<no answer>", ask("createfolder", "path=%zz"));
    EXPECT_EQ(1u, processor.texts(Poco::Message::PRIO_ERROR).size());
    EXPECT_TRUE(explorer.texts(Poco::Message::PRIO_ERROR).empty());
}
