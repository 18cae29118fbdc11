/*
 * Checks the helpers that turn request text into integers and forms. The query is read from the
 * HTTPRequest field of a message and the body from its raw data, each into a form of its own.
 */
#include "pluginfenwyk/service/RequestForms.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <climits>

using namespace Nerova::Fenwyk;

// Blanks and one sign may lead, and reading stops at the first character that is no digit: "1.9"
// gives 1 and "+3x" gives 3. Without digits the result is 0, and values beyond int end at its
// limits.
TEST(RequestFormsTest, IntegersAreLeadingSignedDecimalsClamped) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"42", 42},     {"  -7", -7},          {"+3x", 3},           {"7x", 7},
                 {"", 0},        {"abc", 0},            {"-", 0},             {"01", 1},
                 {"1.9", 1},     {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"\t12", 12}};
    for (const Case& c : cases) EXPECT_EQ(c.value, readInteger(c.text)) << "'" << c.text << "'";
}

TEST(RequestFormsTest, QueryAndBodyAreReadAsForms) {
    auto msg = boost::shared_ptr<Nerova::Data::Message>(new Nerova::Data::Message("fenwyk", "addshare"));
    (*msg)["HTTPRequest"]["HTTPRequest"] = Nerova::Data::VariantField("shareid=5&location=%2Fdata%2Fa%20b");
    // In a form a plus sign stands for a blank, so the name must come back as "Holiday Photos".
    const std::string body = "sharename=Holiday+Photos&viewmode=GALLERY";
    msg->setRawData(body.data(), body.size());

    Poco::Net::HTMLForm query, form;
    readQueryForm(msg, query);
    EXPECT_EQ("5", query.get("shareid"));
    EXPECT_EQ("/data/a b", query.get("location"));
    readBodyForm(msg, form);
    EXPECT_EQ("Holiday Photos", form.get("sharename"));
    // The shareid was in the query and must not leak into the body's form.
    EXPECT_FALSE(form.has("shareid"));

    Poco::Net::HTMLForm empty;
    // A message with neither query nor body leaves the form empty and does not throw.
    auto bare = boost::shared_ptr<Nerova::Data::Message>(new Nerova::Data::Message("fenwyk", "getshares"));
    readBodyForm(bare, empty);
    readQueryForm(bare, empty);
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(bare->hasRow("HTTPRequest")) << "reading the query must not add a row";

    (*msg)["HTTPRequest"]["HTTPRequest"] = Nerova::Data::VariantField("shareid=%zz");
    // A malformed escape does throw, so callers have to catch it.
    Poco::Net::HTMLForm bad;
    EXPECT_THROW(readQueryForm(msg, bad), Poco::Exception);
}
