#pragma once

#include "pluginfenwyk/store/Fenwyk.h"
#include "pluginfenwyk/store/FenwykHistory.h"
#include "pluginfenwyk/store/FenwykUser.h"

#include "morvath/data/SqliteDB.h"

#include <Poco/Random.h>

#include <boost/shared_ptr.hpp>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace Nerova {
namespace Fenwyk {

// The share plug-in's database: shares, guest permissions, history, settings and the schema
// version, with the upgrade of older files. Every method takes the store's lock for its work on
// the connection, which many handler threads share; a test and the change it guards run under
// one hold of it. No method holds it across a file test, a short link or a guest look-up, any
// of which may wait.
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

    // Look-ups; an empty pointer when no share matches. Names and locations compare exactly.
    boost::shared_ptr<Fenwyk> getShare(int shareId);
    boost::shared_ptr<Fenwyk> getShareByName(const std::string& name);
    boost::shared_ptr<Fenwyk> getShareByLocation(const std::string& location);
    // Appends the shares whose location contains the text ("%" and "_" are wildcards).
    bool getSharesForLocation(const std::string& text, std::vector<boost::shared_ptr<Fenwyk>>& shares);

    // Every share, the highest id first.
    std::string getSharesXML();
    // Stores the share under its cleaned name and sets its id; false for a name or location
    // that another share has already, which refusal, when given, then names.
    bool addShare(Fenwyk& share, std::string* refusal = nullptr);
    // Rewrites the share with the record's id; false when another share has the cleaned name
    // or the location. An id without a row changes nothing and answers true.
    bool updateShare(Fenwyk& share);
    // Removes the share with its permissions, both or neither.
    bool deleteShare(int shareId);
    // Upload limit in units of 1024 bytes of the share with that stored name; 0 for none.
    long long getShareSizeLimit(const std::string& shareName);

    // The ASCII letters and digits of the text.
    std::string getValidShareName(const std::string& name);
    // A name made from the path's base name that no share has yet.
    bool uniqueShareName(const std::string& path, std::string& name);
    // Whether a public share that has not expired holds the path, also with its links resolved;
    // location, when given, gets that share's.
    bool isLocationSharedPublic(const std::string& path, std::string* location = nullptr);

    bool checkCredentials(int shareId, int userId);
    // credentials: "name:password"; on success userId is the admitted guest's id. The password
    // goes only to the core's guest registry, before the lock is taken.
    bool checkCredentials(int shareId, const std::string& credentials, int& userId);
    bool deleteSharesForUser(int userId);
    bool deleteUsersForShare(int shareId);
    bool deleteUserFromShare(int shareId, int userId);
    bool addUserToShare(int shareId, int userId, int writeMode);
    // Appends the ids of the shares the guest is admitted to.
    bool getSharesForUser(int userId, std::vector<int>& shareIds);
    // Note the order: guest first, share second.
    bool setUserAccessForShare(int userId, int shareId, bool write);
    bool hasWriteAccessForShare(int userId, int shareId);
    std::string getUserAccessForShare(int userId, int shareId);
    // The guests not yet admitted to the share, and those admitted.
    std::string getAddUsersForShareXML(int shareId);
    std::string getUsersForShareXML(int shareId);

    bool addHistory(FenwykHistory& entry);
    bool clearHistory();
    // One page of the history, newest first, with the count of every matching entry. shareId -1
    // is every share; filter "DL" downloads only, "UL" uploads only.
    std::string getHistoryXML(int offset, int max, int shareId, std::string filter);

    // Appends the users of the old USER table, by name.
    void userCollectionGet(std::vector<boost::shared_ptr<FenwykUser>>& users);
    // Rewrites, in PERMISSION and HISTORY, each old user id to its new one and removes those
    // users from USER, all in one transaction; pairs without two positive ids are passed over.
    // Every pair goes at once, so a new id that is another user's old id is not caught again.
    // Rows whose old id has no user in USER lose it in the same transaction (logged): their
    // permissions go, their history keeps the name with id 0. USER goes once it is empty.
    // False, with nothing changed, on failure.
    bool updateUserIdsFromCore(const std::map<int, int>& newIds);
    // Drops USER, when it is still there, and compacts the file.
    void dropUserTable();

    // The old USER table was there when the store was opened; the store never makes one.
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
    boost::shared_ptr<Fenwyk> findShare(const wxSQLite3StatementBuffer& sql);
    // Runs one statement built from format and args; false, logged, when it fails.
    template <typename... Args>
    bool update(const char* format, Args... args);
    int countSharesNamed(const std::string& cleanName);
    // Appends the USERID of every row of the share, in the order SQLite gives them; false on
    // a database error, with the ids read until then.
    bool usersOfShare(int shareId, std::vector<int>& userIds);

    // Seeded once: generators seeded from the clock repeat within a second.
    Poco::Random m_random;
};

} // namespace Fenwyk
} // namespace Nerova
