#include "common/Constants.h"

#include <gtest/gtest.h>

// Global scope on purpose: these compile only while the header kept its defaults to itself.
static const int DEFAULT_PLUGINDATA = 42;
static const int DEFAULT_EMPTY = 7;

namespace {

TEST(ConstantsCommonOnlyTest, NoDefaultsWithoutTheMacro) {
    EXPECT_EQ(DEFAULT_PLUGINDATA, 42);
    EXPECT_EQ(DEFAULT_EMPTY, 7);
    EXPECT_EQ(SVC_SYNC_PROXY_SERVICE, "SyncProxyService");
    EXPECT_EQ(MAIL_S_PATH, "S_PATH");
}

} // namespace
