/*
 * Checks that a user record fills its fields, with id 0 when none is given, and that its XML
 * escapes the name.
 */
#include "pluginfenwyk/store/FenwykUser.h"

#include <gtest/gtest.h>

namespace {

using Nerova::Fenwyk::FenwykUser;

TEST(FenwykUserTest, XMLEscapesTheNameAndNeverShowsThePassword) {
    FenwykUser user(12, "a&b <c>", "s3cret&pw");
    EXPECT_EQ("<user><userid>12</userid><username>a&amp;b &lt;c&gt;</username></user>", user.toXML());
    // The exact comparison above covers this too; searching separately names the leak plainly when
    // it fails.
    EXPECT_EQ(std::string::npos, user.toXML().find("s3cret"));
}

TEST(FenwykUserTest, ConstructorsFillTheirFields) {
    FenwykUser none;
    EXPECT_EQ(0, none.userId);
    EXPECT_EQ("", none.userName);
    EXPECT_EQ("", none.userPassword);
    FenwykUser named("bob", "pw");
    EXPECT_EQ(0, named.userId);
    EXPECT_EQ("bob", named.userName);
    EXPECT_EQ("pw", named.userPassword);
}

} // namespace
