#pragma once

#include "support/LogCapture.h"
#include "support/RawDB.h"
#include "support/TempDir.h"

#include "pluginfenwyk/store/FenwykDB.h"

#include "morvath/util/ProfileManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace FenwykTests {

// The store opened on a new fenwyk.db, with a profile root of its own for the core's guest
// registry and short links.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Nerova::API::ProfileManager::setProfileRootDir(profile.path());
        ASSERT_TRUE(store.openDB(path, ""));
    }
    void TearDown() override { Nerova::API::ProfileManager::reset(); }

    // The new share's id, or 0 when the store refuses it.
    int add(const std::string& name, const std::string& location, int allowPublicAccess = 0,
            const std::string& validityPeriod = "") {
        Nerova::Fenwyk::Fenwyk share(name, location, "LIST", validityPeriod, 0, 0, 1, allowPublicAccess);
        return store.addShare(share) ? share.shareId : 0;
    }

    std::string scalar(const std::string& sql) { return TestSupport::RawDB(path).scalar(sql); }
    std::vector<std::vector<std::string>> rows(const std::string& sql) { return TestSupport::RawDB(path).rows(sql); }
    void exec(const std::string& sql) { TestSupport::RawDB(path).exec(sql); }

    TestSupport::TempDir folder, profile;
    const std::string path = folder.file("fenwyk.db");
    Nerova::Fenwyk::FenwykDB store;
};

// Every text between open and close, in order.
inline std::vector<std::string> allBetween(const std::string& xml, const std::string& open, const std::string& close) {
    std::vector<std::string> out;
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
        at += open.size();
        const std::size_t end = xml.find(close, at);
        out.push_back(xml.substr(at, end - at));
    }
    return out;
}

} // namespace FenwykTests
