#pragma once

#include "morvath/SqliteDB.h"

#include <initializer_list>
#include <string>

namespace Nerova {
namespace Fenwyk {

// The share plug-in's database: shares, guest permissions, history, settings and the schema
// version, with the upgrade of older files. Every method takes the store's lock: the one
// connection is used by many handler threads.
class FenwykDB : public Nerova::Misc::SqliteDB {
public:
    FenwykDB();
    ~FenwykDB() override;

    // Creates what is missing, drops the old cache tables and upgrades; true at version 5.
    bool initDB() override;
    // Runs the upgrade steps and answers the version afterwards, -1 when there is none.
    int doVersionUpdates();
    // VERSIONID of the version row with its status and notes; -1, texts untouched, without a row.
    int getVersionInfo(std::string& status, std::string& notes);
    bool setVersionInfo(int version, const std::string& status, const std::string& notes);

    bool doesConfigExist(const std::string& key, const std::string& name);
    std::string getConfigValue(const std::string& key, const std::string& name, const std::string& defaultValue);
    // False when the value could not be written.
    bool setConfigValue(const std::string& key, const std::string& name, const std::string& value);

    // The old USER table was there when the store was opened.
    bool hasLegacyUserTable;

private:
    struct AddedColumn {
        const char* table;
        const char* column;
        const char* statement;
    };
    // Advances to the version only when every column of the step exists afterwards.
    void upgradeTo(int version, std::initializer_list<AddedColumn> columns);
    bool columnExists(const std::string& table, const std::string& column);
};

} // namespace Fenwyk
} // namespace Nerova
