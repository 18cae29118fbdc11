/*
 * Checks who may enter a share and who may write to it. Guests live in a registry outside the
 * share store, while admission is kept as rows of the PERMISSION table that join a share id to a
 * guest id and a write mode. The fixture registers guests, adds shares and then links them, since
 * a link needs both ids. The tests put questions to the store by id, by credential text and
 * through its XML lists, and compare exact answers. Some drop the table on purpose, so that an
 * error line shows whether a query was tried.
 */
#include "plugins/pluginfenwyk/StoreFixture.h"

#include "morvath/data/ApiGuestUserManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using Guests = Nerova::API::GuestUserManager;
using TestSupport::LogCapture;

const std::string ANNA_PASSWORD = "correct horse";
const std::string BOB_PASSWORD = "b0b-pass";
// The colons inside this password show where credential text is split: "carl:pa:ss:word" must give
// the name "carl" and the password "pa:ss:word".
const std::string CARL_PASSWORD = "pa:ss:word";

std::string guestXML(int id, const std::string& name) {
    return "<user><userid>" + std::to_string(id) + "</userid><username>" + name + "</username></user>";
}

// Three guests in the core's registry; anna and carl are admitted to share 1, bob to share 2.
class PermissionTest : public FenwykTests::StoreTest {
protected:
    void SetUp() override {
        // This override replaces the base set-up, so it has to be called by hand, before the store
        // is used.
        StoreTest::SetUp();
        anna = Guests::guestUserAdd("anna", ANNA_PASSWORD);
        bob = Guests::guestUserAdd("bob", BOB_PASSWORD);
        carl = Guests::guestUserAdd("carl", CARL_PASSWORD);
        ASSERT_GT(anna, 0);
        // The ids must rise in the order of registration: the list tests expect anna, bob, carl in
        // that order.
        ASSERT_GT(bob, anna);
        ASSERT_GT(carl, bob);
        // The share ids are pinned because the tests name shares by the plain numbers 1 and 2.
        ASSERT_EQ(1, add("One", "/data/one"));
        ASSERT_EQ(2, add("Two", "/data/two"));
        ASSERT_TRUE(store.addUserToShare(1, anna, 0));
        ASSERT_TRUE(store.addUserToShare(1, carl, 1));
        ASSERT_TRUE(store.addUserToShare(2, bob, 1));
    }

    std::string fileBytes() {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    int anna = 0, bob = 0, carl = 0;
};

// A text passes only when the name, the password and an admission row for that very share all fit.
// Bob's right password is therefore refused for share 1 and accepted for share 2, where he has his
// row.
TEST_F(PermissionTest, CredentialsNameAnAdmittedGuestWithTheRightPassword) {
    struct Case {
        const char* label;
        std::string credentials;
        int share;
        // A pointer to the fixture member, since the ids are handed out by the registry at run
        // time.
        int* guest; // null: refused
    } cases[] = {
        {"right password", "anna:" + ANNA_PASSWORD, 1, &anna},
        {"password trimmed", "anna:  " + ANNA_PASSWORD + " \t", 1, &anna},
        {"name not trimmed", " anna:" + ANNA_PASSWORD, 1, nullptr},
        {"name with trailing blank", "anna :" + ANNA_PASSWORD, 1, nullptr},
        {"password holding colons", "carl:" + CARL_PASSWORD, 1, &carl},
        {"password cut at its second colon", "carl:pa", 1, nullptr},
        {"right password, not admitted", "bob:" + BOB_PASSWORD, 1, nullptr},
        {"admitted elsewhere", "bob:" + BOB_PASSWORD, 2, &bob},
        {"wrong password", "anna:" + BOB_PASSWORD, 1, nullptr},
        {"password in other case", "anna:CORRECT HORSE", 1, nullptr},
        {"unknown guest", "zoe:" + ANNA_PASSWORD, 1, nullptr},
        {"empty", "", 1, nullptr},
        {"no colon", "anna" + ANNA_PASSWORD, 1, nullptr},
        {"no name", ":" + ANNA_PASSWORD, 1, nullptr},
        {"no password", "anna:", 1, nullptr},
        {"blank password", "anna:   ", 1, nullptr},
        {"quote in the name", "anna' OR '1'='1:" + ANNA_PASSWORD, 1, nullptr},
    };
    LogCapture fenwykLog("Fenwyk"), guestLog("Guests");
    for (const Case& c : cases) {
        // 777 marks an untouched out parameter: a refused call has to leave it, an accepted one
        // has to replace it with the guest's id.
        int id = 777;
        EXPECT_EQ(c.guest != nullptr, store.checkCredentials(c.share, c.credentials, id)) << c.label;
        EXPECT_EQ(c.guest ? *c.guest : 777, id) << c.label;
    }
    // A refusal is an ordinary answer, so neither log channel may hold a line, even after a wrong
    // password or an unknown name.
    EXPECT_TRUE(fenwykLog.lines().empty()) << fenwykLog.all();
    EXPECT_TRUE(guestLog.lines().empty()) << guestLog.all();
}

// Uses a missing table as a probe. With PERMISSION gone, a call that queries it logs an error, so
// silence for the ids 0 and -1 shows that they are turned away before the query.
TEST_F(PermissionTest, GuestIdsBelowOneAreRefusedWithoutAQuery) {
    EXPECT_TRUE(store.checkCredentials(1, anna));
    EXPECT_TRUE(store.checkCredentials(1, carl));
    EXPECT_FALSE(store.checkCredentials(2, anna));
    EXPECT_FALSE(store.checkCredentials(1, bob));

    // The drop has to follow the four checks above, which still need the rows.
    exec("DROP TABLE PERMISSION;");
    LogCapture log("Fenwyk");
    EXPECT_FALSE(store.checkCredentials(1, 0));
    EXPECT_FALSE(store.checkCredentials(1, -1));
    EXPECT_TRUE(log.lines().empty()) << "a query would have failed: " << log.all();
    // An id above zero does reach the query; its failure comes back as a refusal, not as an
    // exception.
    EXPECT_FALSE(store.checkCredentials(1, anna));
    int id = 777;
    // The guest registry does not depend on the dropped table, so the password still fits and the
    // permission query is reached. Its failure must leave id alone too.
    EXPECT_FALSE(store.checkCredentials(1, "anna:" + ANNA_PASSWORD, id));
    EXPECT_EQ(777, id);
    // One error from each of the two calls for anna, none from 0 and -1.
    EXPECT_EQ(2u, log.texts(Poco::Message::PRIO_ERROR).size()) << log.all();
}

// Deleting a guest in the registry leaves the guest's PERMISSION row behind. What keeps that row
// harmless is that ids are not handed out again and that the lists look each guest up in the
// registry.
TEST_F(PermissionTest, RowsOfARemovedGuestDoNotPassToTheNextOne) {
    ASSERT_TRUE(Guests::guestUserDelete(anna));
    const int dora = Guests::guestUserAdd("dora", "dora-pw");
    // If dora were given anna's old id, anna's row for share 1 would admit her.
    ASSERT_GT(dora, carl);
    EXPECT_FALSE(store.checkCredentials(1, dora));
    int id = 0;
    EXPECT_FALSE(store.checkCredentials(1, "dora:dora-pw", id));
    EXPECT_FALSE(store.checkCredentials(1, "anna:" + ANNA_PASSWORD, id));
    EXPECT_EQ("<users>" + guestXML(carl, "carl") + "</users>", store.getUsersForShareXML(1))
        << "a row whose guest is gone is skipped";
    // Dora is offered for share 1 because no row carries her id; anna is in neither list any more.
    EXPECT_EQ("<users>" + guestXML(bob, "bob") + guestXML(dora, "dora") + "</users>", store.getAddUsersForShareXML(1));
}

// Sends passwords through four outcomes: accepted, wrong password, right password without
// admission, and database error. Then it searches the XML answers, both logs and the raw database
// file.
TEST_F(PermissionTest, NoCredentialTextReachesAnOutputALogOrTheFile) {
    LogCapture fenwykLog("Fenwyk"), guestLog("Guests");
    int id = 0;
    store.checkCredentials(1, "anna:" + ANNA_PASSWORD, id);
    // This wrong password contains the right one, so an echo of the rejected text would be found
    // by the search below as well.
    store.checkCredentials(1, "anna:wrong-" + ANNA_PASSWORD, id);
    store.checkCredentials(2, "carl:" + CARL_PASSWORD, id);
    exec("DROP TABLE PERMISSION;");
    store.checkCredentials(1, "anna:" + ANNA_PASSWORD, id); // logs the database error
    const std::string outputs = store.getUsersForShareXML(1) + store.getAddUsersForShareXML(1) +
                                store.getUserAccessForShare(anna, 1) + fenwykLog.all() + guestLog.all() + fileBytes();
    // With no captured line, the search below would prove nothing about the log.
    EXPECT_FALSE(fenwykLog.lines().empty());
    // "pa:ss" is the front of carl's password, so a password that gets out only in part is found
    // too.
    for (const std::string& secret : {ANNA_PASSWORD, BOB_PASSWORD, CARL_PASSWORD, std::string("pa:ss")})
        EXPECT_EQ(std::string::npos, outputs.find(secret)) << secret;
}

// Admission does not look for an existing row: each call adds one, and the user list names the
// guest once for each row.
TEST_F(PermissionTest, AdmittingTwiceGivesTwoRowsThatOneRemovalDeletes) {
    ASSERT_TRUE(store.addUserToShare(2, anna, 0));
    ASSERT_TRUE(store.addUserToShare(2, anna, 1));
    EXPECT_EQ("<users>" + guestXML(bob, "bob") + guestXML(anna, "anna") + guestXML(anna, "anna") + "</users>",
              store.getUsersForShareXML(2));
    EXPECT_EQ("<users>" + guestXML(carl, "carl") + "</users>", store.getAddUsersForShareXML(2));
    // The row with write mode 0 was added before the one with 1, and the earlier row decides.
    EXPECT_FALSE(store.hasWriteAccessForShare(anna, 2)) << "the first row counts";
    // Deletion goes by share and guest, not by row, so both of anna's rows for share 2 disappear
    // at once.
    ASSERT_TRUE(store.deleteUserFromShare(2, anna));
    EXPECT_EQ("<users>" + guestXML(bob, "bob") + "</users>", store.getUsersForShareXML(2));
    EXPECT_TRUE(store.checkCredentials(1, anna)) << "other shares keep the guest";
    EXPECT_TRUE(store.deleteUserFromShare(2, anna)) << "no row left is no failure";
}

TEST_F(PermissionTest, WriteRightFollowsWriteModeOne) {
    ASSERT_EQ(3, add("Three", "/data/three"));
    // Mode 2 is stored as given; the table below shows that it grants no write right.
    ASSERT_TRUE(store.addUserToShare(3, anna, 2));
    struct Case {
        const char* label;
        int guest;
        int share;
        bool write;
        const char* access;
    } cases[] = {
        {"read only", anna, 1, false, "<user><access><writemode>0</writemode></access></user>"},
        {"read and write", carl, 1, true, "<user><access><writemode>1</writemode></access></user>"},
        {"write mode 2", anna, 3, false, "<user><access><writemode>2</writemode></access></user>"},
        {"no row", bob, 1, false, "<user><access><writemode>0</writemode></access></user>"},
        {"share 0", anna, 0, false, "<user></user>"},
        {"guest 0", 0, 1, false, "<user></user>"},
        {"negative guest", -1, 1, false, "<user><access><writemode>0</writemode></access></user>"},
    };
    // Each case reads one row in two ways. For mode 2 the XML shows the stored 2 while the right
    // is refused, as only 1 grants it. An id of 0 gives a bare user element, but -1 is answered
    // like a guest without a row.
    for (const Case& c : cases) {
        EXPECT_EQ(c.write, store.hasWriteAccessForShare(c.guest, c.share)) << c.label;
        EXPECT_EQ(c.access, store.getUserAccessForShare(c.guest, c.share)) << c.label;
    }

    ASSERT_TRUE(store.setUserAccessForShare(anna, 1, true));
    EXPECT_TRUE(store.hasWriteAccessForShare(anna, 1));
    ASSERT_TRUE(store.setUserAccessForShare(carl, 1, false));
    EXPECT_FALSE(store.hasWriteAccessForShare(carl, 1));
    // The call changes existing rows and adds none, so true does not mean that the guest now has
    // the right.
    EXPECT_TRUE(store.setUserAccessForShare(bob, 1, true)) << "no row to change is no failure";
    EXPECT_FALSE(store.hasWriteAccessForShare(bob, 1));
    EXPECT_FALSE(store.checkCredentials(1, bob)) << "changing the right admits nobody";
}

TEST_F(PermissionTest, SharesOfAGuestAreAppended) {
    ASSERT_TRUE(store.addUserToShare(2, anna, 0));
    std::vector<int> ids{42};
    EXPECT_TRUE(store.getSharesForUser(anna, ids));
    // The 42 put in beforehand stays in front, followed by the share ids 1 and 2.
    EXPECT_EQ((std::vector<int>{42, 1, 2}), ids);
    const int eve = Guests::guestUserAdd("eve", "eve-pw");
    // A guest without rows is a success that adds nothing, so the size stays at 3.
    EXPECT_TRUE(store.getSharesForUser(eve, ids));
    EXPECT_EQ(3u, ids.size());

    EXPECT_TRUE(store.deleteSharesForUser(anna));
    // Cleared first because the look-up appends; the old entries would otherwise hide an empty
    // result.
    ids.clear();
    EXPECT_TRUE(store.getSharesForUser(anna, ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(store.checkCredentials(1, carl));
}

// The two lists complete each other: every registered guest is either admitted to the share or
// offered for it.
TEST_F(PermissionTest, UserListsOfAShare) {
    EXPECT_EQ("<users>" + guestXML(anna, "anna") + guestXML(carl, "carl") + "</users>", store.getUsersForShareXML(1));
    EXPECT_EQ("<users>" + guestXML(bob, "bob") + "</users>", store.getAddUsersForShareXML(1));
    // The fixture adds no share 3. An id without a share is no error: nobody is admitted and
    // everybody is offered.
    EXPECT_EQ("<users></users>", store.getUsersForShareXML(3));
    EXPECT_EQ("<users>" + guestXML(anna, "anna") + guestXML(bob, "bob") + guestXML(carl, "carl") + "</users>",
              store.getAddUsersForShareXML(3))
        << "a share without rows offers every guest in the registry's order";
    // With bob admitted too, all three guests are in share 1 and nobody is left to offer.
    ASSERT_TRUE(store.addUserToShare(1, bob, 0));
    EXPECT_EQ("<users></users>", store.getAddUsersForShareXML(1));

    EXPECT_TRUE(store.deleteUsersForShare(1));
    EXPECT_EQ("<users></users>", store.getUsersForShareXML(1));
    EXPECT_TRUE(store.deleteUsersForShare(1)) << "a share without rows";
    // Clearing share 1 leaves the rows of share 2 in place.
    EXPECT_TRUE(store.checkCredentials(2, bob));
}

TEST_F(PermissionTest, DatabaseErrorsGiveTheFailureAnswers) {
    exec("DROP TABLE PERMISSION;");
    LogCapture log("Fenwyk");
    std::vector<int> ids{7};
    EXPECT_FALSE(store.addUserToShare(1, anna, 0));
    EXPECT_FALSE(store.deleteUserFromShare(1, anna));
    EXPECT_FALSE(store.deleteUsersForShare(1));
    EXPECT_FALSE(store.deleteSharesForUser(anna));
    EXPECT_FALSE(store.getSharesForUser(anna, ids));
    // A failed look-up leaves the caller's vector as it was.
    EXPECT_EQ(std::vector<int>{7}, ids);
    EXPECT_FALSE(store.setUserAccessForShare(anna, 1, true));
    EXPECT_FALSE(store.hasWriteAccessForShare(anna, 1));
    EXPECT_EQ("<user><access><writemode>0</writemode></access></user>", store.getUserAccessForShare(anna, 1));
    EXPECT_EQ("<users></users>", store.getUsersForShareXML(1));
    // On an error the offer is empty, unlike that of a share without rows, which names all guests.
    EXPECT_EQ("<users></users>", store.getAddUsersForShareXML(1));
    // The ten calls above log exactly one error each.
    EXPECT_EQ(10u, log.texts(Poco::Message::PRIO_ERROR).size()) << log.all();
}

} // namespace
