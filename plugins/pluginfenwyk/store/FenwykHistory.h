#pragma once

#include <string>

namespace Nerova {
namespace Fenwyk {

// One download from a share or upload into one, as a row of the history.
class FenwykHistory {
public:
    FenwykHistory();
    FenwykHistory(int shareId, const std::string& shareLocation, long long fileSize, const std::string& date,
                  int userId, const std::string& userName, bool isUpload);
    // A download.
    FenwykHistory(int shareId, const std::string& shareLocation, long long fileSize, const std::string& date,
                  int userId, const std::string& userName);
    FenwykHistory(int historyId, int shareId, const std::string& shareLocation, long long fileSize,
                  const std::string& date, int userId, const std::string& userName);
    virtual ~FenwykHistory();

    // The entry as one "history" element, with the size and the local time in readable form.
    std::string toXML() const;

    int historyId;
    int shareId;
    std::string shareLocation;
    long long fileSize; // bytes
    std::string date;   // UTC, sortable layout
    int userId;
    std::string userName;
    bool isUpload;
};

} // namespace Fenwyk
} // namespace Nerova
