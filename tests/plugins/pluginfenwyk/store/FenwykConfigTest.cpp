/*
 * Exercises the settings part of FenwykDB against a real SQLite file. The fixture opens the store
 * on a file in a temporary folder before each test. The tests then write and read settings through
 * the store, while a second, raw connection to the same path counts the rows or plants a trigger.
 * This shows what reached the file as well as what the store answers.
 */
#include "support/LogCapture.h"
#include "support/RawDB.h"
#include "support/TempDir.h"

#include "pluginfenwyk/store/FenwykDB.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Nerova::Fenwyk::FenwykDB;
using TestSupport::LogCapture;
using TestSupport::RawDB;
using TestSupport::TempDir;

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(store.openDB(path, "")); }

    // The temporary connection lives for this one query, so it counts what the store has already
    // committed.
    std::string rowCount() { return RawDB(path).scalar("SELECT COUNT(*) FROM PLUGIN_CONFIG;"); }

    // The order of these members matters: path is initialised from folder, and the store, declared
    // last, is destroyed before the folder it keeps its file in.
    TempDir folder;
    const std::string path = folder.file("fenwyk.db");
    FenwykDB store;
};

TEST_F(ConfigTest, MissingSettingAnswersTheDefaultAndWritesNothing) {
    EXPECT_FALSE(store.doesConfigExist("CUSTOMHEADER", "ENABLED"));
    EXPECT_EQ("DEFAULT_IMAGE", store.getConfigValue("CUSTOMHEADER", "ENABLED", "DEFAULT_IMAGE"));
    // A second, different default for the same missing setting shows that the answer comes from
    // the argument and that the first read stored nothing.
    EXPECT_EQ("", store.getConfigValue("CUSTOMHEADER", "ENABLED", ""));
    EXPECT_EQ("0", rowCount());
}

TEST_F(ConfigTest, SecondWriteUpdatesTheOneRow) {
    ASSERT_TRUE(store.setConfigValue("fenwyk", "showgs", "1"));
    EXPECT_TRUE(store.doesConfigExist("fenwyk", "showgs"));
    ASSERT_TRUE(store.setConfigValue("fenwyk", "showgs", "0"));
    EXPECT_EQ("0", store.getConfigValue("fenwyk", "showgs", "1"));
    EXPECT_EQ("1", rowCount());
}

TEST_F(ConfigTest, KeysAndNamesMatchExactly) {
    ASSERT_TRUE(store.setConfigValue("fenwyk", "showgs", "0"));
    EXPECT_FALSE(store.doesConfigExist("Fenwyk", "showgs"));
    EXPECT_FALSE(store.doesConfigExist("fenwyk", "SHOWGS"));
    // The trailing space makes this another name, so the default comes back.
    EXPECT_EQ("d", store.getConfigValue("fenwyk", "showgs ", "d"));
    ASSERT_TRUE(store.setConfigValue("FENWYK", "showgs", "1"));
    EXPECT_EQ("0", store.getConfigValue("fenwyk", "showgs", "d"));
    EXPECT_EQ("1", store.getConfigValue("FENWYK", "showgs", "d"));
}

TEST_F(ConfigTest, HostileTextsAreStoredAndReadBackUnchanged) {
    const std::vector<std::string> texts = {"it's", "''", "%", "100% %q %s %d %lld", "'); DROP TABLE SHARE; --",
                                            "\" OR 1=1 --", "", "line\nbreak", "caf\xc3\xa9"};
    int n = 0;
    for (const std::string& text : texts) {
        // The counter keeps the pairs distinct and non-empty: the empty text at index 6 gives key
        // "#k6" and name "#n6".
        const std::string key = text + "#k" + std::to_string(n), name = text + "#n" + std::to_string(n);
        ++n;
        ASSERT_TRUE(store.setConfigValue(key, name, text)) << text;
        EXPECT_TRUE(store.doesConfigExist(key, name)) << text;
        EXPECT_EQ(text, store.getConfigValue(key, name, "default")) << text;
        ASSERT_TRUE(store.setConfigValue(key, name, text + text)) << text; // the update statement
        EXPECT_EQ(text + text, store.getConfigValue(key, name, "default")) << text;
    }
    EXPECT_EQ(std::to_string(texts.size()), rowCount());
    EXPECT_TRUE(RawDB(path).tables().count("SHARE"));
}

TEST_F(ConfigTest, FailedWriteIsReportedAndLogged) {
    // The trigger stops inserts only, which is enough here because a setting without a row is
    // written by an insert.
    RawDB(path).exec("CREATE TRIGGER NO_WRITES BEFORE INSERT ON PLUGIN_CONFIG "
                     "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END;");
    LogCapture log("Fenwyk");
    EXPECT_FALSE(store.setConfigValue("fenwyk", "showgs", "0"));
    // 19 is SQLite's constraint error code, which RAISE(ABORT) produces.
    EXPECT_EQ(std::vector<std::string>{"SQLite error 19: settings are read-only"}, log.texts(Poco::Message::PRIO_ERROR));
    EXPECT_EQ("1", store.getConfigValue("fenwyk", "showgs", "1"));
}

TEST_F(ConfigTest, ConcurrentFirstWritesOfOneSettingAllSucceed) {
    // Without the lock held across test and write, two writers may both insert and one fails.
    const int threads = 8, rounds = 25;
    std::atomic<int> failures{0};
    for (int round = 0; round < rounds; ++round) {
        // A new name per round means that each round starts without a row, the case in which
        // writers compete to insert.
        const std::string name = "race" + std::to_string(round);
        // The threads spin on this flag until the pool is complete, so that their writes overlap.
        std::atomic<bool> go{false};
        std::vector<std::thread> pool;
        for (int i = 0; i < threads; ++i)
            pool.emplace_back([&, i] {
                while (!go) std::this_thread::yield();
                if (!store.setConfigValue("fenwyk", name, std::to_string(i))) ++failures;
                store.getConfigValue("fenwyk", name, "");
            });
        go = true;
        // The threads hold references to name and go, so they must end before the round's scope
        // does.
        for (std::thread& t : pool) t.join();
    }
    EXPECT_EQ(0, failures.load());
    // 25 rounds of 8 writers make 200 writes but leave 25 rows.
    EXPECT_EQ(std::to_string(rounds), rowCount());
}

} // namespace
