#pragma once

// Owner requests with a query and a body, sent to a started plug-in, and a second connection
// to the plug-in's own database file for arranging and checking what the handlers stored.

#include "plugins/pluginfenwyk/PluginHarness.h"

#include "pluginfenwyk/store/FenwykDB.h"

#include <memory>
#include <string>

namespace FenwykTest {

class OwnerRequestTest : public StartedPluginTest {
protected:
    void SetUp() override {
        StartedPluginTest::SetUp();
        start({{"fenwyk.css", FIXTURE_CSS}});
    }
    void TearDown() override {
        m_store.reset();
        StartedPluginTest::TearDown();
    }

    std::string databaseFile() const { return dataDir() + "/fenwyk.db"; }

    Nerova::Fenwyk::FenwykDB& store() {
        if (!m_store) {
            m_store.reset(new Nerova::Fenwyk::FenwykDB);
            EXPECT_TRUE(m_store->openDB(databaseFile(), ""));
        }
        return *m_store;
    }

    // The replies to one request with the query text and the body text.
    std::vector<MessagePtr> replies(const std::string& operation, const std::string& query, const std::string& bodyText = "",
                                    Caller caller = OWNER) {
        const std::string token = newToken();
        MessagePtr msg = request(operation, token, caller);
        (*msg)["HTTPRequest"]["HTTPRequest"] = Nerova::Data::VariantField(query);
        if (!bodyText.empty()) msg->setRawData(bodyText.data(), bodyText.size());
        send(msg);
        return m_replies.withToken(token);
    }

    // The body of the one reply; a marker text when there was none or more than one.
    std::string answer(const std::string& operation, const std::string& query = "", const std::string& bodyText = "",
                       Caller caller = OWNER) {
        std::vector<MessagePtr> got = replies(operation, query, bodyText, caller);
        if (got.size() != 1) return "<" + std::to_string(got.size()) + " replies>";
        EXPECT_EQ("200", response(got[0], "Status")) << operation;
        EXPECT_EQ("text/xml; charset=utf-8", response(got[0], "Content-Type")) << operation;
        return body(got[0]);
    }

    std::unique_ptr<Nerova::Fenwyk::FenwykDB> m_store;
};

} // namespace FenwykTest
