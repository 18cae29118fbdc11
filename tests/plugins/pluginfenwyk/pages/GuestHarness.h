#pragma once

// What the guest-side tests share: the started plug-in of the owner tests with shares and
// guests stored directly, visitors' requests, and collectors standing in for the services the
// plug-in hands guests' requests to.

#include "plugins/pluginfenwyk/OwnerOpsHarness.h"

#include "support/RawDB.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>

#include <string>
#include <vector>

namespace FenwykTest {

// A validity period the given seconds from now.
inline std::string fromNow(int seconds) {
    return Poco::DateTimeFormatter::format(Poco::DateTime() + Poco::Timespan(seconds, 0), Poco::DateTimeFormat::SORTABLE_FORMAT);
}

class GuestSideTest : public OwnerOpsTest {
protected:
    void SetUp() override {
        OwnerOpsTest::SetUp();
        ASSERT_TRUE(m_userManager.registered());
        ASSERT_TRUE(m_explorer.registered());
    }

    // A share stored as given; its id.
    int share(const std::string& name, const std::string& location, int allowPublicAccess = 0,
              const std::string& validityPeriod = "") {
        Nerova::Fenwyk::Fenwyk record(name, location, "LIST", validityPeriod, 0, 0, 1, allowPublicAccess);
        EXPECT_TRUE(db().addShare(record)) << name;
        return record.shareId;
    }
    void admit(int shareId, int guestId, bool write = false) { EXPECT_TRUE(db().addUserToShare(shareId, guestId, write ? 1 : 0)); }

    // A visitor's request: role 0 without a name, a guest's (30) or anyone's with one.
    static MessagePtr visit(const std::string& operation, Caller caller, const std::string& user, const std::string& query,
                            const std::string& bodyText = "") {
        MessagePtr msg = make(operation, newToken(), query, bodyText, caller);
        msg->m_authKey.m_authUserName = user;
        (*msg)["HTTPRequest"]["HTTPClientIP"] = Nerova::Data::VariantField("192.0.2.1");
        return msg;
    }
    static std::string token(const MessagePtr& msg) { return (*msg)["SyncProxyService"].get("Token").getString(); }

    // The answers to a request, sent through the dispatcher.
    std::vector<MessagePtr> answers(const MessagePtr& msg) {
        send(msg);
        return m_replies.withToken(token(msg));
    }
    // The body of its one answer; a marker when it got none or several.
    std::string answer(const MessagePtr& msg) {
        std::vector<MessagePtr> got = answers(msg);
        return got.size() == 1 ? body(got[0]) : "<" + std::to_string(got.size()) + " answers>";
    }

    std::vector<std::vector<std::string>> history() {
        return TestSupport::RawDB(dbPath()).rows("SELECT SHAREID, SHARELOCATION, FILESIZE, USERID, USERNAME, ISUPLOAD FROM HISTORY ORDER BY HISTORYID");
    }

    Collector m_userManager{"UserManager"};
    Collector m_explorer{"explorer"};
};

} // namespace FenwykTest
