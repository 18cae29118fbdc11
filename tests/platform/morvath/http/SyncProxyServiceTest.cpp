/*
 * Checks how a waiting thread gets the reply that belongs to its token, and how a wait ends
 * without one. A token is announced with expect, a reply carrying it is posted through the
 * dispatcher, and wait then hands over the message and reports the outcome. The tests post and
 * wait on one thread, so a reply has to be in place by the time its post returns.
 */
#include "morvath/http/SyncProxyService.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageUtil.h"

#include "common/Constants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using Nerova::Data::Message;
using Nerova::System::MessageDispatcher;
using Nerova::System::SyncProxyService;

namespace {

boost::shared_ptr<Message> reply(const std::string& token, const std::string& body) {
    boost::shared_ptr<Message> msg = Nerova::Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
    (*msg)[SYNC_PROXY_SERVICE][SYNC_TOKEN] = Nerova::Data::VariantField(token);
    msg->setRawData(body.data(), body.size());
    return msg;
}

class SyncProxyServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_sync.start(&m_dispatcher)); }
    void TearDown() override { m_sync.stop(); }

    // Declared before the service that is started with its pointer, so it is destroyed after it.
    MessageDispatcher m_dispatcher;
    SyncProxyService m_sync;
};

} // namespace

TEST_F(SyncProxyServiceTest, RepliesAreTakenOnThePostingThreadInTheOrderPosted) {
    for (int i = 0; i < 200; ++i) {
        const std::string token = "token-" + std::to_string(i);
        m_sync.expect(token);
        m_dispatcher.postMessage(reply(token, "first"));
        m_dispatcher.postMessage(reply(token, "second"));
        // Starts as the wrong answer, so REPLIED below must come from wait; the limit of 0 leaves
        // no time for a late delivery.
        SyncProxyService::Outcome outcome = SyncProxyService::TIMED_OUT;
        boost::shared_ptr<Message> got = m_sync.wait(token, 0, &outcome);
        ASSERT_TRUE(got) << "the reply was not there when its post returned (round " << i << ")";
        EXPECT_EQ("first", got->m_rawData->bytes());
        EXPECT_EQ(SyncProxyService::REPLIED, outcome);
    }
    // The unread second replies must not pile up over the 200 rounds.
    EXPECT_EQ(0u, m_sync.pendingCount());
}

TEST_F(SyncProxyServiceTest, AWaitEndsEmptyHandedByTimeOutStopOrAClientThatLeft) {
    SyncProxyService::Outcome outcome = SyncProxyService::REPLIED;
    m_sync.expect("slow");
    EXPECT_FALSE(m_sync.wait("slow", 50, &outcome));
    EXPECT_EQ(SyncProxyService::TIMED_OUT, outcome);

    std::atomic<int> asked{0};
    m_sync.expect("left");
    // The first question is answered no and the second yes, so the wait ends long before its limit
    // of 60000.
    EXPECT_FALSE(m_sync.wait("left", 60000, &outcome, [&] { return ++asked == 2; }));
    EXPECT_EQ(SyncProxyService::CLIENT_GONE, outcome);
    EXPECT_EQ(2, asked.load());

    // Cancelling outlasts the call: a token announced afterwards is cancelled too, until reopen.
    m_sync.cancelAll();
    m_sync.expect("closed");
    EXPECT_FALSE(m_sync.wait("closed", 60000, &outcome));
    EXPECT_EQ(SyncProxyService::CANCELLED, outcome);
    m_sync.reopen();
    m_sync.expect("open");
    m_dispatcher.postMessage(reply("open", "late but welcome"));
    EXPECT_TRUE(m_sync.wait("open", 0, &outcome));
    EXPECT_EQ(0u, m_sync.pendingCount());
}
