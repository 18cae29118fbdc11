#pragma once

#include "morvath/util/FolderWalk.h"
#include "morvath/util/OpenedFile.h"

#include <functional>
#include <string>
#include <string_view>

namespace Nerova {
namespace Fenwyk {

// The pieces that the list, gallery and music pages of a share folder have in common, each
// with its exact text, and the escaping of what they write: one escaper per place a text goes.
class PageFrame {
public:
    // What the plug-in shows on every page.
    struct Site {
        std::string baseURL;
        std::string shareURL;
        std::string productName;
        std::string productWebsite;
        std::string css;
        // The sharer's name in the footer.
        std::string sharer;
        bool customLogo = false;
    };

    PageFrame(const Site& site, const std::string& shareName, const std::string& subPath, const std::string& am);

    // Element text and attribute values.
    static std::string html(std::string_view text);
    static void appendHTML(std::string& out, std::string_view text);
    // The inside of a quoted script string, also safe inside a script element.
    static std::string scriptString(const std::string& text);
    // A name as one component of a link target.
    static std::string linkName(const std::string& name);
    static void appendLinkName(std::string& out, const std::string& name);
    // A path inside the share as a link target: each component a link name, "/" kept.
    static std::string linkPath(const std::string& path);
    // A name longer than limit bytes as its first 5 bytes, "...", and its last tail bytes;
    // never cut inside a UTF-8 character.
    static std::string shorten(std::string_view name, std::string::size_type limit, std::string::size_type tail);
    // The shortened name as element text.
    static void appendShortHTML(std::string& out, std::string_view name, std::string::size_type limit,
                                std::string::size_type tail);
    // The text behind the name's last ".", "" without one.
    static std::string_view extension(std::string_view name);

    std::string styleBlock() const;
    static std::string spinnerFunctions();
    std::string spinnerElement() const;
    // The header's openers, the logo anchor, the header text's list and its home item.
    std::string headerStart() const;
    // The footer's division up to the date; each page writes its own end.
    std::string footerStart() const;
    // The folder's address with "?vm=", the view, "&am=" and the am value behind it.
    std::string tabLink(const std::string& view) const;
    // Share name, "/" and sub-path, as element text.
    std::string location() const;

    const Site& site() const { return m_site; }

    // Hands every entry of the folder that a share page may list to onEntry once, in the file
    // system's order: allowed folders and allowed regular files, hidden ones left out on a
    // fixed drive, and so are the files of live zip jobs. The entries are read from folder, the
    // folder at folderPath opened already, when there is one: a link then leads on only where
    // it stays beneath what folder was opened beneath. Without one the folder is opened here by
    // its name. A Poco::Exception of one entry is logged and leaves that entry out; a folder
    // that cannot be opened or read on throws.
    static void walk(const std::string& folderPath, const std::function<void(const Util::FolderWalk::Entry&)>& onEntry,
                     const Util::OpenedFile::Ptr& folder = Util::OpenedFile::Ptr());

private:
    // The two parts of a name longer than limit that its shortened form shows; false for a
    // name shown whole.
    static bool cut(std::string_view name, std::string::size_type limit, std::string::size_type tail, std::string_view& head,
                    std::string_view& end);

    Site m_site;
    std::string m_shareName;
    std::string m_subPath;
    std::string m_am;
};

} // namespace Fenwyk
} // namespace Nerova
