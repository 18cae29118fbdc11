#pragma once

#include "pluginfenwyk/store/Fenwyk.h"
#include "pluginfenwyk/store/ShareData.h"

#include <Poco/Types.h>

#include <boost/shared_ptr.hpp>

#include <set>
#include <string>
#include <vector>

namespace Nerova {
namespace Fenwyk {

// Shares and their guests of a storage device that manages its shares itself, read from its
// list "Vorlane.xml" in the current working directory, with the device's scripts there to
// resolve groups and to make the list anew. Read-only. Takes no lock: every look-up may
// re-read the list, so one loader must not be used by two threads at once.
class OEMShareLoader1 {
public:
    OEMShareLoader1();
    virtual ~OEMShareLoader1();

    // Brings the list up to date with the file; true when it is current or was read.
    virtual bool load();

    boost::shared_ptr<Fenwyk> getShareByID(int shareId);
    boost::shared_ptr<Fenwyk> getShareByName(const std::string& name);
    boost::shared_ptr<Fenwyk> getShareByLocation(const std::string& location);
    void getSharesForUser(int userId, std::vector<int>& shareIds);
    // "1" for read and write access, "0" for anything else.
    std::string getUserAccessForShare(int userId, int shareId);
    void getUserPermissions(std::set<int>& userIds, int shareId);
    bool checkCredentials(int shareId, int userId);
    std::string getUsersForShareXML(int shareId);

    void recreateShares();
    void getGroupUsers(const std::string& groupName, std::vector<std::string>& users);

protected:
    std::vector<ShareData> m_shares;
    // Modification time of the list file (UTC time value) when it was last read; 0 before.
    Poco::Int64 m_lastModified;

private:
    // Adds the names of one list; answers whether the list named any subject at all.
    bool addNames(const char* list, const std::set<std::string>& excluded1, const std::set<std::string>& excluded2,
                  std::set<std::string>& names);
    const ShareData* firstWithId(int shareId) const;
};

} // namespace Fenwyk
} // namespace Nerova
