/*
 * Exercises the operations that admit guests to a share, list them, set their write access and
 * remove them. SetUp() prepares two shares and three guests, and the requests go through call()
 * with their answers compared as whole XML texts. The first test is one long session whose steps
 * build on each other; the second makes the database refuse writes and checks that the failures
 * reach the answer.
 */
#include "plugins/pluginfenwyk/OwnerOpsHarness.h"

namespace {

using namespace FenwykTest;

class FenwykShareUsersTest : public OwnerOpsTest {
protected:
    // The base class goes first, since store() and guest() work on what it sets up. The guests are
    // made in the order alice, bob, carol, which is also the order the lists are expected in.
    void SetUp() override {
        OwnerOpsTest::SetUp();
        m_share = store("Photos", folder("Photos"));
        m_other = store("Music", folder("Music"));
        m_alice = guest("alice");
        m_bob = guest("bob");
        m_carol = guest("carol");
    }

    // Repeats a guest if the id is given twice, which the session needs for a guest admitted two
    // times. Without ids it gives the empty list.
    std::string users(std::initializer_list<int> ids) {
        std::string out = "<users>";
        for (int id : ids) out += guestXML(id);
        return out + "</users>";
    }
    // The answer for one guest's access, with "0" for reading only and "1" for writing. A guest
    // who is not admitted also gets "0", while a query without a shareid gets an empty user
    // element instead.
    static std::string access(const std::string& writeMode) {
        return "<user><access><writemode>" + writeMode + "</writemode></access></user>";
    }
    std::string ids(int share, int user) {
        return "shareid=" + std::to_string(share) + "&userid=" + std::to_string(user);
    }

    int m_share = 0;
    int m_other = 0;
    int m_alice = 0;
    int m_bob = 0;
    int m_carol = 0;
};

// getusersforshare lists the admitted guests and getaddusersforshare those who can still be added,
// so an admission must move alice from one list to the other. The list for m_other shows that this
// holds for one share alone.
TEST_F(FenwykShareUsersTest, AdmitListSetWriteAndRemoveGuests) {
    const std::string alice = ids(m_share, m_alice);
    // One owner's session, step by step: each row sees what the rows before it did.
    struct Step {
        // The envelope of setuseraccessforshare carries the shorter name "setuseraccess". Of the
        // values tried for write, "1" alone grants it: "true", "yes" and even "01" leave "0", so
        // the text is compared and not read as a number. Leaving write out takes the right away
        // again.
        const char* operation;
        std::string query;
        std::string answer;
    } steps[] = {
        {"getaddusersforshare", "shareid=" + std::to_string(m_share), users({m_alice, m_bob, m_carol})},
        {"getusersforshare", "shareid=" + std::to_string(m_share), "<users></users>"},
        {"addusertoshare", alice, envelope("addusertoshare", true)},
        {"getusersforshare", "shareid=" + std::to_string(m_share), users({m_alice})},
        {"getaddusersforshare", "shareid=" + std::to_string(m_share), users({m_bob, m_carol})},
        {"getaddusersforshare", "shareid=" + std::to_string(m_other), users({m_alice, m_bob, m_carol})},
        // Admitted to read only.
        {"getuseraccessforshare", alice, access("0")},
        {"setuseraccessforshare", alice + "&write=true", envelope("setuseraccess", true)},
        {"getuseraccessforshare", alice, access("0")},
        {"setuseraccessforshare", alice + "&write=yes", envelope("setuseraccess", true)},
        {"getuseraccessforshare", alice, access("0")},
        {"setuseraccessforshare", alice + "&write=01", envelope("setuseraccess", true)},
        {"getuseraccessforshare", alice, access("0")},
        {"setuseraccessforshare", alice + "&write=1", envelope("setuseraccess", true)},
        {"getuseraccessforshare", alice, access("1")},
        {"setuseraccessforshare", alice, envelope("setuseraccess", true)},
        {"getuseraccessforshare", alice, access("0")},
        // Not admitted, or no guest named: nothing changes, and the store says so truly.
        {"setuseraccessforshare", "shareid=" + std::to_string(m_share) + "&write=1", envelope("setuseraccess", true)},
        {"setuseraccessforshare", ids(m_share, m_bob) + "&write=1", envelope("setuseraccess", true)},
        {"getuseraccessforshare", ids(m_share, m_bob), access("0")},
        {"getuseraccessforshare", "userid=" + std::to_string(m_alice), "<user></user>"},
        {"getuseraccessforshare", "", "<user></user>"},
        // Twice admitted, listed twice; an id the registry does not know is left out.
        {"addusertoshare", alice, envelope("addusertoshare", true)},
        {"getusersforshare", "shareid=" + std::to_string(m_share), users({m_alice, m_alice})},
        {"addusertoshare", ids(m_share, 4242), envelope("addusertoshare", true)},
        {"getusersforshare", "shareid=" + std::to_string(m_share), users({m_alice, m_alice})},
        // Either id missing: refused, nothing stored or removed.
        {"addusertoshare", "shareid=" + std::to_string(m_share), envelope("addusertoshare", false)},
        {"addusertoshare", "userid=" + std::to_string(m_bob), envelope("addusertoshare", false)},
        {"deleteuserfromshare", "shareid=" + std::to_string(m_share), envelope("deleteuserfromshare", false)},
        {"deleteuserfromshare", "userid=" + std::to_string(m_alice), envelope("deleteuserfromshare", false)},
        {"getusersforshare", "shareid=" + std::to_string(m_share), users({m_alice, m_alice})},
        {"getusersforshare", "", "<users></users>"},
        {"getaddusersforshare", "", "<users></users>"},
        // Removal takes both rows; a guest not admitted is removed all the same.
        {"deleteuserfromshare", ids(m_share, m_bob), envelope("deleteuserfromshare", true)},
        {"deleteuserfromshare", alice, envelope("deleteuserfromshare", true)},
        {"getusersforshare", "shareid=" + std::to_string(m_share), "<users></users>"},
        // A query that is no form.
        {"getusersforshare", "shareid=%zz", "<users></users>"},
        {"getaddusersforshare", "shareid=%zz", "<users></users>"},
        {"addusertoshare", alice + "&x=%zz", envelope("addusertoshare", false)},
        {"getusersforshare", "shareid=" + std::to_string(m_share), "<users></users>"},
        {"deleteuserfromshare", alice + "&x=%zz", envelope("deleteuserfromshare", false)},
        {"getuseraccessforshare", alice + "&x=%zz", "<user></user>"},
        {"setuseraccessforshare", alice + "&write=1&x=%zz", envelope("setuseraccess", false)},
    };
    int n = 0;
    // A failed step does not stop the loop, and later steps rest on it, so the first failure
    // reported is the one to look into.
    for (const Step& s : steps)
        EXPECT_EQ(s.answer, call(s.operation, s.query)) << "step " << ++n << " " << s.operation << "?" << s.query;
}

// Blocks insert, delete and update on the permission table in turn and expects a failure envelope
// for each operation.
TEST_F(FenwykShareUsersTest, StoreFailuresAreAnsweredAsFailures) {
    // Has to come before the triggers, which would refuse this row too.
    ASSERT_TRUE(db().addUserToShare(m_share, m_alice, 0));
    {
        TestSupport::RawDB raw(dbPath());
        // The triggers fire per row. The delete and the update below therefore name alice, who has
        // a row; for bob they would touch nothing and count as done.
        raw.exec("CREATE TRIGGER noadd BEFORE INSERT ON PERMISSION BEGIN SELECT RAISE(ABORT, 'full'); END;");
        raw.exec("CREATE TRIGGER nodelete BEFORE DELETE ON PERMISSION BEGIN SELECT RAISE(ABORT, 'kept'); END;");
        raw.exec("CREATE TRIGGER noupdate BEFORE UPDATE ON PERMISSION BEGIN SELECT RAISE(ABORT, 'fixed'); END;");
    }
    EXPECT_EQ(envelope("addusertoshare", false), call("addusertoshare", ids(m_share, m_bob)));
    EXPECT_EQ(envelope("deleteuserfromshare", false), call("deleteuserfromshare", ids(m_share, m_alice)));
    EXPECT_EQ(envelope("setuseraccess", false), call("setuseraccessforshare", ids(m_share, m_alice) + "&write=1"));
    // After the three failures alice is still the one guest and may still only read, so no request
    // has been carried out in part.
    EXPECT_EQ(users({m_alice}), call("getusersforshare", "shareid=" + std::to_string(m_share)));
    EXPECT_EQ(access("0"), call("getuseraccessforshare", ids(m_share, m_alice)));
}

} // namespace
