/*
 * Runs the plug-in against store files laid out as an earlier version left them, and checks that
 * the users of the old USER table become guests of the core and that permission and history rows
 * move to the guest ids. Typically a test writes such a file, prepares the guest registry, starts
 * and stops the plug-in, and then reads the store file and the registry directly. The old table
 * also marks unfinished work: it goes only after a complete move, so a failed start leaves it for
 * the next one. Two databases are in play, the plug-in's fenwyk.db and the core's guests.db.
 */
#include "plugins/pluginfenwyk/PluginHarness.h"

#include "support/LogCapture.h"
#include "support/RawDB.h"

#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/util/Exception.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

using namespace FenwykTest;
using Nerova::API::GuestUserManager;
using TestSupport::LogCapture;
using TestSupport::RawDB;

using Rows = std::vector<std::vector<std::string>>;

// A row for the old USER table. Name and password are pasted into the SQL between single quotes,
// so they must not contain one.
struct LegacyUser {
    int id;
    std::string name;
    std::string password;
};

// Turns whatever the core's guest registry logs into an exception of the chosen kind, the way
// a failing core would throw out of guestUserAdd.
class ThrowingChannel : public Poco::Channel {
public:
    // The order matters: the failure test uses the value as an index into its list of expected log
    // prefixes.
    enum Kind { POCO, CORE, OTHER };
    explicit ThrowingChannel(Kind kind) : m_kind(kind) {}
    // The message text travels on in the exception, so whatever the registry quoted, a password
    // included, reaches the code that catches it.
    void log(const Poco::Message& msg) override {
        if (m_kind == POCO) throw Poco::RuntimeException(msg.getText());
        if (m_kind == CORE) throw Nerova::Exception("guest refused", msg.getText());
        throw std::runtime_error(msg.getText());
    }

private:
    Kind m_kind;
};

class MigrationTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        // The directory has to exist before the first start, because writeLegacyFile creates the
        // database in it and SQLite makes no directories.
        Poco::File(dataDir()).createDirectories();
        writeResources({{"fenwyk.css", FIXTURE_CSS}});
        writeTranslations({{"xx.po", XX_CATALOGUE}});
    }

    std::string dbPath() const { return dataDir() + "/fenwyk.db"; }

    // A store file of an earlier version: schema 5 with its own user table, and a page of
    // free space, as files that lived a while have.
    void writeLegacyFile(const std::vector<LegacyUser>& users) {
        RawDB db(dbPath());
        db.exec("CREATE TABLE SHARE (SHAREID INTEGER primary key AUTOINCREMENT, SHARENAME TEXT, SHARELOCATION TEXT, "
                "VALIDITYPERIOD TEXT, VIEWMODE TEXT, SHARESIZELIMIT INTEGER, VIEWSIZE INTEGER, THUMBSIZE INTEGER, "
                "ALLOWPUBLICACCESS INTEGER);");
        db.exec("CREATE TABLE PERMISSION (ID INTEGER PRIMARY KEY AUTOINCREMENT, SHAREID INTEGER, USERID INTEGER, WRITEMODE INTEGER);");
        db.exec("CREATE TABLE USER (USERID INTEGER primary key AUTOINCREMENT, USERNAME TEXT, USERPASSWORD TEXT);");
        db.exec("CREATE TABLE HISTORY (HISTORYID INTEGER primary key AUTOINCREMENT, SHAREID INTEGER, SHARELOCATION TEXT, "
                "DATE TEXT, FILESIZE INTEGER, USERID INTEGER, USERNAME TEXT, ISUPLOAD INTEGER);");
        db.exec("CREATE TABLE PLUGIN_CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, PRIMARY KEY(KEY, NAME));");
        db.exec("CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);");
        db.exec("INSERT INTO VERSION VALUES (5, 'OK', '');");
        // Dropping the table puts its pages on SQLite's free list and does not shrink the file. At
        // 4096 bytes a page, the 100000 bytes leave about 25 of them, which the compaction tests
        // need.
        db.exec("CREATE TABLE OLDJUNK (DATA BLOB); INSERT INTO OLDJUNK VALUES (zeroblob(100000)); DROP TABLE OLDJUNK;");
        for (const LegacyUser& user : users) {
            db.exec("INSERT INTO USER VALUES (" + std::to_string(user.id) + ", '" + user.name + "', '" + user.password + "');");
            // Two permissions and one history row per user; the share id tells whose row it was.
            const std::string id = std::to_string(user.id);
            // The digit is appended to the id as text: user 7 gets share 70 with write mode 0 and
            // share 71 with write mode 1, and the history row below also names share 70.
            db.exec("INSERT INTO PERMISSION (SHAREID, USERID, WRITEMODE) VALUES (" + id + "0, " + id + ", 0), (" + id + "1, " +
                    id + ", 1);");
            db.exec("INSERT INTO HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME, ISUPLOAD) VALUES (" + id +
                    "0, '/f', '2010-03-07 18:05:09', 5, " + id + ", '" + user.name + "', 0);");
        }
    }

    // One start and stop of the plug-in, as the core does it.
    void start() {
        // A failed ASSERT in here leaves only start(); the calling test goes on with its next
        // line.
        PluginProbe plugin;
        ASSERT_TRUE(plugin.init(pluginDir()));
        ASSERT_TRUE(plugin.startup(Nerova::Dispatcher()));
        settle();
        plugin.shutdown();
        settle();
    }

    // (share id, user id) of every permission row, then of every history row.
    Rows owners() {
        // Sorting by row id keeps the order in which the rows were inserted, so expected lists
        // follow the order of the users given to writeLegacyFile. Ids are compared as text.
        RawDB db(dbPath());
        Rows rows = db.rows("SELECT 'P', SHAREID, USERID FROM PERMISSION ORDER BY ID;");
        Rows history = db.rows("SELECT 'H', SHAREID, USERID FROM HISTORY ORDER BY HISTORYID;");
        rows.insert(rows.end(), history.begin(), history.end());
        return rows;
    }
    bool hasUserTable() { return RawDB(dbPath()).tables().count("USER") != 0; }
    // The raw bytes are read because the text of deleted rows can linger in a database file where
    // no query shows it.
    std::string fileBytes() {
        std::ifstream in(dbPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Guests named fillerN with the ids N from "from" to "to".
    void fillGuests(int from, int to) {
        // The registry must hand out exactly these ids, so the calls have to continue from the
        // last id in use, without a gap.
        for (int i = from; i <= to; ++i) ASSERT_EQ(i, GuestUserManager::guestUserAdd("filler" + std::to_string(i), "pw"));
    }
};

TEST_F(MigrationTest, StoreWithoutTheTableMigratesNothing) {
    LogCapture log("Fenwyk");
    start();
    EXPECT_FALSE(log.has("migrateUsers"));
    EXPECT_TRUE(log.texts(Poco::Message::PRIO_ERROR).empty());
    std::vector<boost::shared_ptr<Nerova::Data::GuestUser>> guests;
    GuestUserManager::guestUserCollectionGet(guests);
    EXPECT_TRUE(guests.empty());
    // The store makes no table of its own, so no later start takes one for an old one.
    EXPECT_FALSE(hasUserTable());
    // The second start meets a store the plug-in made itself, which must not look like an old one
    // either.
    start();
    EXPECT_FALSE(hasUserTable());
    EXPECT_FALSE(log.has("migrateUsers"));
}

TEST_F(MigrationTest, EmptyTableIsDroppedAndTheFileCompacted) {
    writeLegacyFile({});
    // Without free pages at the outset, the count of 0 after the start would prove nothing.
    ASSERT_NE("0", RawDB(dbPath()).scalar("PRAGMA freelist_count;"));
    start();
    EXPECT_FALSE(hasUserTable());
    EXPECT_EQ("0", RawDB(dbPath()).scalar("PRAGMA freelist_count;"));
}

TEST_F(MigrationTest, IdsMoveToTheGuestsWithoutChainingAndTheTableGoes) {
    // anna is guest 7 already; bert, whose old id is 7, becomes guest 9.
    fillGuests(1, 6);
    ASSERT_EQ(7, GuestUserManager::guestUserAdd("anna", "core-pw"));
    fillGuests(8, 8);
    // bert is expected to get 9 and cleo 10 although cleo's old id is the lower one, so the guests
    // are not made in the order of the old ids.
    writeLegacyFile({{1, "anna", "pw-anna-old"}, {7, "bert", "pw-bert-old"}, {4, "cleo", "pw-cleo-old"}});

    LogCapture log("Fenwyk");
    start();

    // Old id 1 becomes 7 while old id 7 becomes 9. Rewriting one user after the other in place
    // could carry anna's rows from 1 to 7 and on to 9, making them bert's; shares 10 and 11 must
    // stop at 7.
    EXPECT_EQ((Rows{{"P", "10", "7"}, {"P", "11", "7"}, {"P", "70", "9"}, {"P", "71", "9"}, {"P", "40", "10"},
                    {"P", "41", "10"}, {"H", "10", "7"}, {"H", "70", "9"}, {"H", "40", "10"}}),
              owners());
    // anna was a guest before, so her password in the core stands and the one from the old table
    // is not taken over.
    EXPECT_EQ(7, GuestUserManager::getGuestUserID("anna", "core-pw"));
    EXPECT_EQ(-1, GuestUserManager::getGuestUserID("anna", "pw-anna-old"));
    EXPECT_EQ(9, GuestUserManager::getGuestUserID("bert", "pw-bert-old"));
    EXPECT_EQ(10, GuestUserManager::getGuestUserID("cleo", "pw-cleo-old"));
    EXPECT_FALSE(hasUserTable());
    EXPECT_EQ("0", RawDB(dbPath()).scalar("PRAGMA freelist_count;"));
    // Both old passwords must be gone from the file, the one handed to the core as well as the one
    // that was not used. Dropping the table alone would not ensure that.
    const std::string bytes = fileBytes();
    EXPECT_EQ(std::string::npos, bytes.find("pw-bert-old"));
    EXPECT_EQ(std::string::npos, bytes.find("pw-anna-old"));
    EXPECT_TRUE(log.texts(Poco::Message::PRIO_ERROR).empty()) << log.all();
}

TEST_F(MigrationTest, RowsOfUsersTheOldTableNoLongerHoldsAdmitNoGuest) {
    // Old user 3 was removed by the earlier version, its rows were not; guest 3 of the core is
    // someone else, who must not inherit them.
    fillGuests(1, 6);
    writeLegacyFile({{4, "bert", "pw-bert"}});
    RawDB(dbPath()).exec("INSERT INTO PERMISSION (SHAREID, USERID, WRITEMODE) VALUES (30, 3, 1), (31, 3, 0);"
                         "INSERT INTO HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME, ISUPLOAD) "
                         "VALUES (30, '/f', '2010-03-07 18:05:09', 5, 3, 'gone', 1);");
    LogCapture log("Fenwyk");
    start();
    // bert becomes guest 7 after the six fillers. The permissions on shares 30 and 31 vanish,
    // while the history row for share 30 stays with user id 0, so it points to no guest but still
    // tells who it was.
    EXPECT_EQ((Rows{{"P", "40", "7"}, {"P", "41", "7"}, {"H", "40", "7"}, {"H", "30", "0"}}), owners());
    EXPECT_EQ("gone", RawDB(dbPath()).scalar("SELECT USERNAME FROM HISTORY WHERE SHAREID = 30;"));
    EXPECT_EQ(7, GuestUserManager::getGuestUserID("bert", "pw-bert"));
    EXPECT_FALSE(hasUserTable());
    EXPECT_EQ(std::vector<std::string>{"Dropped 2 permission(s) of old user ids without a user; 1 history entry keeps the "
                                       "user name without an id"},
              log.texts(Poco::Message::PRIO_WARNING));
}

TEST_F(MigrationTest, TheMigrationIsDoneBeforeAnyMessageCanArrive) {
    // The registration is where messages may begin to arrive; a refused one shows what was
    // done by then.
    writeLegacyFile({{1, "alice", "pw-alice"}});
    // Takes the plug-in's name first, so that its own registration fails and startup ends in an
    // exception at that very point.
    Collector impostor("fenwyk");
    ASSERT_TRUE(impostor.registered());
    PluginProbe plugin;
    ASSERT_TRUE(plugin.init(pluginDir()));
    EXPECT_THROW(plugin.startup(Nerova::Dispatcher()), Poco::AssertionViolationException);
    settle();
    // If the users were moved only after the registration, the table would still be here.
    EXPECT_FALSE(hasUserTable());
    const std::string alice = std::to_string(GuestUserManager::getGuestUserID("alice", "pw-alice"));
    EXPECT_EQ((Rows{{"P", "10", alice}, {"P", "11", alice}, {"H", "10", alice}}), owners());
}

class MigrationFailureTest : public MigrationTest, public ::testing::WithParamInterface<ThrowingChannel::Kind> {};

TEST_P(MigrationFailureTest, ExceptionWhileAddingTheSecondUserMovesNothingAndTheNextStartCompletes) {
    writeLegacyFile({{1, "alice", "pw-alice"}, {2, "bob", "pw-bob-s3cret"}, {3, "carol", "pw-carol"}});
    const Rows before = owners();
    // The core refuses bob, quoting his password in its own message.
    GuestUserManager::getGuestUserID("nobody-yet");
    // A trigger can only be created on a table that exists, so the registry is asked for an
    // unknown guest first. From here on, inserting bob fails inside the core's database, and the
    // registry's message about it sets off the throwing channel.
    RawDB(m_root.path() + "/guests.db")
        .exec("CREATE TRIGGER REFUSE_BOB BEFORE INSERT ON GUESTS WHEN NEW.NAME = 'bob' "
              "BEGIN SELECT RAISE(ABORT, 'bob refused with pw-bob-s3cret'); END;");
    // Poco's loggers are shared by the whole process. The old channel is therefore kept and put
    // back as soon as the start is over; otherwise later messages of the registry would throw in
    // the test itself.
    Poco::Logger& guests = Poco::Logger::get("Guests");
    Poco::Channel::Ptr oldChannel = guests.getChannel();
    guests.setChannel(new ThrowingChannel(GetParam()));

    {
        LogCapture log("Fenwyk");
        start();
        guests.setChannel(oldChannel);
        const std::vector<std::string> errors = log.texts(Poco::Message::PRIO_ERROR);
        ASSERT_EQ(1u, errors.size()) << log.all();
        // Listed in the order of ThrowingChannel::Kind. Each kind of exception must end in its own
        // handler, and the start must log exactly one error.
        const char* expected[] = {"migrateUsersPoco Exception caught : ", "migrateUsersNerova Exception caught : ",
                                  "migrateUsersUnknown Exception caught : "};
        EXPECT_EQ(0u, errors[0].find(expected[GetParam()])) << errors[0];
        // The trigger's message quotes bob's password, so the log must not simply pass on the text
        // of the exception.
        EXPECT_FALSE(log.has("s3cret")) << log.all();
    }
    EXPECT_EQ(before, owners());
    EXPECT_TRUE(hasUserTable());
    EXPECT_EQ("3", RawDB(dbPath()).scalar("SELECT COUNT(*) FROM USER;"));
    // alice was added before bob failed, and she stays in the registry although no row was moved.
    // carol, who comes after bob, was not added.
    const int alice = GuestUserManager::getGuestUserID("alice");
    EXPECT_GT(alice, 0);
    EXPECT_EQ(-1, GuestUserManager::getGuestUserID("bob"));
    EXPECT_EQ(-1, GuestUserManager::getGuestUserID("carol"));

    RawDB(m_root.path() + "/guests.db").exec("DROP TRIGGER REFUSE_BOB;");
    start();
    // alice is found by name, not made a second time.
    EXPECT_EQ(alice, GuestUserManager::getGuestUserID("alice", "pw-alice"));
    // Looking the guests up with their old passwords shows that these survived the failed start in
    // the old table.
    const int bob = GuestUserManager::getGuestUserID("bob", "pw-bob-s3cret");
    const int carol = GuestUserManager::getGuestUserID("carol", "pw-carol");
    ASSERT_GT(bob, 0);
    ASSERT_GT(carol, 0);
    const std::string a = std::to_string(alice), b = std::to_string(bob), c = std::to_string(carol);
    EXPECT_EQ((Rows{{"P", "10", a}, {"P", "11", a}, {"P", "20", b}, {"P", "21", b}, {"P", "30", c}, {"P", "31", c},
                    {"H", "10", a}, {"H", "20", b}, {"H", "30", c}}),
              owners());
    EXPECT_FALSE(hasUserTable());
}

INSTANTIATE_TEST_SUITE_P(EveryKind, MigrationFailureTest,
                         ::testing::Values(ThrowingChannel::POCO, ThrowingChannel::CORE, ThrowingChannel::OTHER));

TEST_F(MigrationTest, UserTheCoreRefusesKeepsTheTableAndMovesNothing) {
    // The registry takes no empty password.
    writeLegacyFile({{1, "alice", "pw-alice"}, {2, "nopass", ""}, {3, "carol", "pw-carol"}});
    // Here the registry turns a user down without any help from a trigger, and one refused user
    // among three is enough to hold back the whole move.
    const Rows before = owners();
    LogCapture log("Fenwyk");
    start();
    EXPECT_EQ(before, owners());
    EXPECT_TRUE(hasUserTable());
    // The log has to name the user who stands in the way, but not the passwords of the others.
    EXPECT_TRUE(log.has("nopass")) << log.all();
    EXPECT_FALSE(log.has("pw-alice"));
    EXPECT_FALSE(log.has("pw-carol"));
}

TEST_F(MigrationTest, FailedRewriteKeepsTheTableForTheNextStart) {
    writeLegacyFile({{1, "alice", "pw-alice"}, {2, "bob", "pw-bob"}});
    // Both users can be added to the core, and the failure comes later, when the history rows are
    // updated. The table must outlive it, since it alone ties the old ids to names.
    RawDB(dbPath()).exec("CREATE TRIGGER FROZEN BEFORE UPDATE ON HISTORY BEGIN SELECT RAISE(ABORT, 'history frozen'); END;");
    const Rows before = owners();
    {
        LogCapture log("Fenwyk");
        start();
        EXPECT_TRUE(log.has("history frozen"));
        EXPECT_TRUE(log.has("migrateUsers: the user ids could not be rewritten"));
    }
    EXPECT_EQ(before, owners());
    EXPECT_TRUE(hasUserTable());

    RawDB(dbPath()).exec("DROP TRIGGER FROZEN;");
    start();
    EXPECT_FALSE(hasUserTable());
    // The guest id is looked up by name, so the check does not depend on which number the registry
    // gave bob.
    EXPECT_EQ(std::to_string(GuestUserManager::getGuestUserID("bob")),
              RawDB(dbPath()).scalar("SELECT USERID FROM HISTORY WHERE SHAREID = 20;"));
}

} // namespace
