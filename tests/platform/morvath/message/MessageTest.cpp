/*
 * Checks how a message stores named rows of fields, how a field converts between text and numbers,
 * and how a raw body and the HTTP and XML results are built on top. The tests share no state: each
 * makes its own message or fields, writes through rows or the utility functions, and reads the
 * values back.
 */
#include "morvath/message/Message.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/util/HTTP.h"

#include <gtest/gtest.h>

#include <climits>

using Nerova::Data::Message;
using Nerova::Data::VariantField;

TEST(MessageTest, AbsentFieldsReadEmptyAndHasFieldFollowsWrites) {
    Message msg("fenwyk", "getshares");
    // This is asked before anything indexes "HTTPRequest", so the answer cannot depend on what
    // indexing does to the message.
    EXPECT_FALSE(msg.hasRow("HTTPRequest"));
    EXPECT_FALSE(msg["HTTPRequest"].hasField("CRED_INFO"));
    EXPECT_EQ("", msg["HTTPRequest"].get("CRED_INFO").getString());
    EXPECT_EQ(0, msg["HTTPRequest"].get("CRED_INFO").getInt());
    EXPECT_FALSE(msg["HTTPRequest"].hasField("CRED_INFO")) << "get must not create the field";
    msg["HTTPRequest"]["CRED_INFO"] = VariantField("guest:pw");
    EXPECT_TRUE(msg["HTTPRequest"].hasField("CRED_INFO"));
    EXPECT_EQ("guest:pw", msg["HTTPRequest"]["CRED_INFO"].getString());
    EXPECT_EQ(nullptr, msg.m_rawData.get()) << "a new message has an empty body";
}

TEST(MessageTest, FieldsConvertBetweenKinds) {
    // 5000000000 does not fit in an int, so getInt stops at INT_MAX while getInt64 gives the whole
    // value. Text is read up to the first character that is no digit, so "123abc" gives 123, and
    // "true" gives 0, not 1.
    struct Case {
        VariantField field;
        std::string text;
        int number;
        long long number64;
    } cases[] = {
        {VariantField(), "", 0, 0},
        {VariantField(42), "42", 42, 42},
        {VariantField(-7), "-7", -7, -7},
        {VariantField(5000000000LL), "5000000000", INT_MAX, 5000000000LL},
        {VariantField("123abc"), "123abc", 123, 123},
        {VariantField(std::string(" -12")), " -12", -12, -12},
        {VariantField("abc"), "abc", 0, 0},
        {VariantField("true"), "true", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.field.getString());
        EXPECT_EQ(c.number, c.field.getInt()) << c.text;
        EXPECT_EQ(c.number64, c.field.getInt64()) << c.text;
    }
    // In C++ a literal converts to bool more readily than to std::string, so this would catch it
    // being stored as a truth value.
    EXPECT_EQ(VariantField::STRING, VariantField("1").type()) << "a literal stays a text";
}

TEST(MessageTest, RawDataKeepsBinaryBytes) {
    Message msg;
    const char bytes[] = {'a', '\0', 'b'};
    // The length has to be passed: taken as a C string, these bytes would end after the 'a'.
    msg.setRawData(bytes, sizeof bytes);
    ASSERT_TRUE(msg.m_rawData);
    EXPECT_EQ(3, msg.m_rawData->getTotalBytes());
    EXPECT_EQ(std::string(bytes, 3), std::string(msg.m_rawData->getRawData(), 3));
}

TEST(MessageTest, HttpResponseAndResultEnvelope) {
    auto reply = Nerova::Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    EXPECT_EQ("SyncProxyService", reply->m_toService);
    EXPECT_EQ("SYNC", reply->m_operation);
    EXPECT_EQ("", reply->m_fromService);
    Nerova::Util::MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
    EXPECT_EQ(200, (*reply)["HTTPResponse"]["Status"].getInt());
    EXPECT_EQ("text/xml; charset=utf-8", (*reply)["HTTPResponse"]["Content-Type"].getString());

    EXPECT_EQ("<result><title>deleteshare</title><ok>1</ok><message></message></result>",
              Nerova::Util::HTTP::getXMLResult("deleteshare", true, ""));
    EXPECT_EQ("<result><title>search</title><ok>0</ok><message>a&amp;b&lt;c&gt;</message></result>",
              Nerova::Util::HTTP::getXMLResult("search", 0, "a&b<c>"));
}
