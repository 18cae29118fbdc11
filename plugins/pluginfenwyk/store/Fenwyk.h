#pragma once

#include <string>
#include <vector>

namespace Nerova {
namespace Fenwyk {

class ShareFolders;

// One share: a folder or a file of the local disk published under a name. The fields are
// public; the store, the owner's operations and the guest side work on them directly.
class Fenwyk {
public:
    Fenwyk();
    // A share that is not stored yet. Note the order: view mode before validity period.
    Fenwyk(const std::string& name, const std::string& location, const std::string& viewMode,
           const std::string& validityPeriod, long long sizeLimit, int viewSize, int thumbSize,
           int allowPublicAccess);
    Fenwyk(int id, std::string name, std::string location, std::string viewMode, std::string validityPeriod,
           long long sizeLimit, int viewSize, int thumbSize, int allowPublicAccess);
    virtual ~Fenwyk();
    // Plain values: copied and moved field by field.
    Fenwyk(const Fenwyk&) = default;
    Fenwyk(Fenwyk&&) = default;
    Fenwyk& operator=(const Fenwyk&) = default;
    Fenwyk& operator=(Fenwyk&&) = default;

    void setAllowEdit(bool allow);
    void setAllowDelete(bool allow);

    // What the share's location is, found with one status read.
    enum class Location { Missing, Folder, File };
    Location testLocation() const;
    // The same, read relative to the location's folder among folders opened for a list.
    Location testLocation(ShareFolders& folders) const;

    // The share's XML; relative chooses the form of the direct page link.
    std::string toXML(bool relative) const;
    // The same appended to a text that holds more of them, for a location tested already, the
    // key of the short link to linkTarget(location) ("" for none) and the public base URL as
    // encodedBaseURL gives it: a list finds the keys of all its shares at once and reads and
    // encodes the base URL once.
    void appendXML(std::string& out, bool relative, Location location, const std::string& linkKey,
                   const std::string& encodedBase) const;
    // The public base URL as the links in the XML carry it.
    static std::string encodedBaseURL(const std::string& baseURL);
    // Root entries of a guest's file and folder listings; "" when the location is gone.
    std::string toFileListXML() const;
    std::string toDirListXML() const;
    // Whether the validity period lies before now. One that cannot be read as a time counts as
    // expired and is logged: one bad row must not end a test for the shares after it.
    bool isExpired() const;
    // Whether everybody reaches the share without a login: any stored value but 0, as the
    // older builds and the device share list wrote it.
    bool isPublic() const { return allowPublicAccess != 0; }

    // The share's link, or with keyOnly the short-link key alone (files and public folders).
    std::string getURL(bool keyOnly) const;

    // Where the share's short link leads now: its page under its name for a file, its folder
    // for a public folder; "" for a private folder or a location that is gone.
    std::string linkTarget() const;
    std::string linkTarget(Location location) const;
    // Every target the share can have had a short link to, whatever it is now: its page
    // under its name, and its folder in the grid and in the list.
    std::vector<std::string> linkTargets() const;
    // The target of a public folder's link: the grid for "GALLERY", the list otherwise.
    std::string folderLinkTarget() const;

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
    static Location locationOf(unsigned int mode);
    std::string pageLinkTarget() const;
    // The key of the link to the location's target, made when there is none yet.
    std::string linkKey(Location location) const;
    std::string url(Location location, const std::string& linkKey, const std::string& baseURL) const;
    void appendURL(std::string& out, Location location, const std::string& linkKey, const std::string& encodedBase) const;
};

} // namespace Fenwyk
} // namespace Nerova
