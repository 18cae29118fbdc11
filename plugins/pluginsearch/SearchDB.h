#pragma once

#include "morvath/data/SqliteDB.h"

#include <string>

namespace Nerova {
namespace Search {

// The search plug-in's settings: a (KEY, NAME, VALUE) table and a one-row version table in
// "search.db". Every failure is logged on "Search" and answered with the failure value.
class SearchDB : public Misc::SqliteDB {
public:
    SearchDB();
    ~SearchDB() override;

    bool initDB() override;

    // -1 when there is no row or no connection.
    int getVersionInfo(std::string& status, std::string& notes);
    bool setVersionInfo(int version, const std::string& status, const std::string& notes);
    int doVersionUpdates();

    bool doesConfigExist(const std::string& key, const std::string& name);
    // False when nothing was stored: no connection or the database refused the write.
    bool setConfigValue(const std::string& key, const std::string& name, const std::string& value);
    std::string getConfigValue(const std::string& key, const std::string& name, const std::string& defaultValue);
};

} // namespace Search
} // namespace Nerova
