#pragma once

#include <string>

namespace Nerova {
namespace Fenwyk {

// One share: a folder or a file of the local disk published under a name. The fields are
// public; the store, the owner's operations and the guest side work on them directly.
class Fenwyk {
public:
    Fenwyk();
    // A share that is not stored yet. Note the order: view mode before validity period.
    Fenwyk(const std::string& name, const std::string& location, const std::string& viewMode,
           const std::string& validityPeriod, long long sizeLimit, int viewSize, int thumbSize,
           int allowPublicAccess);
    Fenwyk(int id, const std::string& name, const std::string& location, const std::string& viewMode,
           const std::string& validityPeriod, long long sizeLimit, int viewSize, int thumbSize,
           int allowPublicAccess);
    virtual ~Fenwyk();

    void setAllowEdit(bool allow);
    void setAllowDelete(bool allow);

    // The share's XML; relative chooses the form of the direct page link.
    std::string toXML(bool relative) const;
    // Root entries of a guest's file and folder listings; "" when the location is gone.
    std::string toFileListXML() const;
    std::string toDirListXML() const;
    // Whether the validity period lies before now. One that cannot be read as a time counts as
    // expired and is logged: one bad row must not end a test for the shares after it.
    bool isExpired() const;

    // The share's link, or with keyOnly the short-link key alone (files and public folders).
    std::string getURL(bool keyOnly) const;

    int shareId;
    std::string shareName;
    std::string shareLocation;
    std::string viewMode;
    std::string validityPeriod;
    long long shareSizeLimit; // in units of 1024 bytes, 0 for no limit
    int viewSize;
    int thumbSize;
    int allowPublicAccess;
    bool allowEdit;
    bool allowDelete;

private:
    enum class Location { Missing, Folder, File };
    Location testLocation() const;
};

} // namespace Fenwyk
} // namespace Nerova
