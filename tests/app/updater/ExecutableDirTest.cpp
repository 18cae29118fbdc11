/*
 * Checks that dirName cuts a path at its last slash, and that getExecutableDir names the folder of
 * the running test program.
 */
#include "updater/ExecutableDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

using Nerova::Updater::dirName;
using Nerova::Updater::getExecutableDir;

TEST(DirNameTest, CutsAtTheLastSlash) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/opt/nerova/updater", "/opt/nerova"},
        {"nerova/bin/updater", "nerova/bin"},
        {"updater", "updater"},
        {"/updater", ""},
        {"/opt/nerova/", "/opt/nerova"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, dirName(c.path)) << c.path;
    }
}

TEST(ExecutableDirTest, IsTheFolderOfTheRunningProgram) {
    char expected[PATH_MAX];
    // realpath resolves links in the configured folder, so getExecutableDir has to return a
    // resolved path as well.
    ASSERT_NE(nullptr, ::realpath(UPDATER_TESTS_DIR, expected));
    EXPECT_EQ(expected, getExecutableDir());
}
