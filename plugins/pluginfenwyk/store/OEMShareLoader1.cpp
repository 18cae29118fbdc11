// The loader of shares from the device share list.
#include "pluginfenwyk/store/OEMShareLoader1.h"

#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/data/GuestUser.h"

#include <Poco/Checksum.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <tinyxml.h>

#include <fstream>

namespace Nerova {
namespace Fenwyk {

namespace {

const char* const LIST_FILE = "Vorlane.xml";
const char* const GROUP_SCRIPT = "./getGroupUsers.sh";
const char* const RECREATE_SCRIPT = "./recreateShares.sh";

Poco::Logger& logger() { return Poco::Logger::get("Fenwyk"); }

// The script's standard output, read to its end; the script has ended when this returns.
std::string runScript(const std::string& command, const Poco::Process::Args& args, int& exitCode) {
    // Only standard output is piped; the script's standard input and error stay those of this
    // process.
    Poco::Pipe out;
    // Launched directly, never through a shell: the arguments reach the script as they are.
    Poco::ProcessHandle handle = Poco::Process::launch(command, args, nullptr, &out, nullptr);
    Poco::PipeInputStream stream(out);
    std::string text;
    // Reading comes before wait: a script that fills the pipe would block until someone reads, and
    // waiting for its end first would then hang both sides.
    Poco::StreamCopier::copyToString(stream, text);
    exitCode = handle.wait();
    return text;
}

// Null when the child is missing or has no text. Callers rely on this to tell a missing list from
// one with content. The pointer belongs to the document and ends with it.
const char* childText(const TiXmlElement* item, const char* name) {
    const TiXmlElement* element = item->FirstChildElement(name);
    return element ? element->GetText() : nullptr;
}

// For the trace log only; each name is followed by a comma, the last one too.
std::string joinedNames(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + ",";
    return text;
}

} // namespace

OEMShareLoader1::OEMShareLoader1() : m_lastModified(0) {}

OEMShareLoader1::~OEMShareLoader1() = default;

// Runs at the start of each look-up and is cheap while the file's time is unchanged. A missing
// file is recreated by script once per call and tested again. When that fails the entries held in
// m_shares stay, whereas a file that cannot be opened or parsed leaves the list empty, because it
// is cleared before reading.
bool OEMShareLoader1::load() {
    logger().trace("load");
    Poco::Int64 modified = 0;
    try {
        Poco::File file(LIST_FILE);
        if (!file.exists()) {
            logger().trace(std::string("load") + LIST_FILE + " doesn't exist, recreating...");
            recreateShares();
        }
        if (!file.exists()) {
            logger().trace(std::string("load") + LIST_FILE + " doesn't exist. Load Failed");
            return false;
        }
        // Taken before the file is opened. If the file is replaced in between, the older time is
        // remembered and the next look-up reads it again; a time taken after reading could hide
        // that change.
        modified = file.getLastModified().utcTime();
        // Any different time counts as a change, an earlier one too, so a list restored from a
        // backup is also read.
        if (modified == m_lastModified) {
            logger().trace("load XML File Not Changed ");
            return true;
        }
    } catch (...) {
        logger().trace(std::string("load") + " Exception when reading " + LIST_FILE);
        return false;
    }

    m_shares.clear();
    bool parsed = false;
    try {
        std::ifstream in(LIST_FILE, std::ios::binary);
        if (!in.good()) return false;
        std::string text;
        Poco::StreamCopier::copyToString(in, text, 8192);
        TiXmlDocument document;
        document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        const TiXmlElement* root = document.FirstChildElement();
        if (document.Error() || !root) return false;
        // Only now: a file caught half-written must be read again at the next look-up.
        m_lastModified = modified;
        parsed = true;

        const TiXmlElement* vorlane = root->FirstChildElement("vorlane");
        // A well-formed list without this element is a valid empty list, not a failure; its time
        // is already stored, so it is not parsed again until it changes.
        if (!vorlane) return true;
        for (const TiXmlNode* child = nullptr; (child = vorlane->IterateChildren(child)) != nullptr;) {
            const TiXmlElement* item = child->ToElement();
            if (!item || item->ValueStr() != "item") continue;
            const char* name = childText(item, "name");
            const char* path = childText(item, "path");
            // Both texts are needed, as they make up the id and serve the look-ups by name and
            // location.
            if (!name || !*name || !path || !*path) continue;

            const std::string pathText(path);
            const std::string nameText(name);
            Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
            // The id comes from path and name alone, so it stays the same when the list is read
            // again and other shares come or go. Renaming or moving a share gives it a new id.
            const std::string key = pathText + nameText;
            crc.update(key.data(), static_cast<unsigned int>(key.size()));
            // The unsigned checksum is reinterpreted as signed, so ids may be negative: 4294967290
            // becomes -6. Code that takes a share id must not treat values below zero as errors.
            const int id = static_cast<int>(static_cast<Poco::Int32>(crc.checksum()));

            const std::set<std::string> none;
            // The lists are read in order of precedence: invalid_users beats write_list, which
            // beats read_list. With "0#ann", "0#ann,0#ben" and "0#ben,0#cy" in that order, invalid
            // is {ann}, writers is {ben} and readers is {cy}.
            std::set<std::string> invalid, writers, readers;
            bool named = addNames(childText(item, "invalid_users"), none, none, invalid);
            // The call stands left of the "||" on purpose: with named first, a true value would
            // skip the call and the writers would not be read.
            named = addNames(childText(item, "write_list"), invalid, none, writers) || named;
            named = addNames(childText(item, "read_list"), invalid, writers, readers) || named;

            // Public only when the lists name no one at all: lists that name someone but leave
            // nobody after the rules must not open the share to everyone.
            const int isPublic = (!named && writers.empty() && readers.empty()) ? 1 : 0;
            ShareData entry;
            entry.share.reset(new Fenwyk(id, nameText, pathText, "", "", 0, 0, 1, isPublic));
            entry.share->setAllowEdit(false);
            entry.share->setAllowDelete(false);
            logger().trace("-- Start Loading: " + pathText);
            // A public share keeps an empty user list, so the guest look-ups find no one for it.
            if (!isPublic) {
                logger().trace(" Read: " + joinedNames(readers));
                // Readers go in before writers, the order that ShareData promises; the sets give
                // the sorting and drop duplicates.
                for (const std::string& reader : readers) entry.users.emplace_back(reader, 0);
                logger().trace(" Write: " + joinedNames(writers));
                for (const std::string& writer : writers) entry.users.emplace_back(writer, 1);
            }
            m_shares.push_back(entry);
            logger().trace("-- End Loading: " + pathText);
        }
    } catch (...) {
        // The entries read so far stay.
    }
    return parsed;
}

// Each entry has the form "x#subject", where the part before "#" is ignored and a subject starting
// with "@" is a group. From "0#ann, 0#@staff, bob" come ann and the members of staff; bob has no
// "#" and is passed over. The exclusions apply to group members as well as to single names.
bool OEMShareLoader1::addNames(const char* list, const std::set<std::string>& excluded1,
                               const std::set<std::string>& excluded2, std::set<std::string>& names) {
    // A missing list names no one, which is what lets a share without lists become public.
    if (!list) return false;
    bool named = false;
    auto add = [&](const std::string& name) {
        if (!excluded1.count(name) && !excluded2.count(name)) names.insert(name);
    };
    Poco::StringTokenizer entries(list, ",", Poco::StringTokenizer::TOK_TRIM);
    for (const std::string& entry : entries) {
        if (entry.find('#') == std::string::npos) continue;
        Poco::StringTokenizer fields(entry, "#", Poco::StringTokenizer::TOK_TRIM);
        if (fields.count() < 2 || fields[1].empty()) continue;
        const std::string& subject = fields[1];
        // Set before "nobody" is skipped and before a group is resolved, so "0#nobody" or a group
        // without members still keeps the share from being public.
        named = true;
        if (subject == "nobody") continue;
        if (subject[0] == '@') {
            std::vector<std::string> members;
            getGroupUsers(subject.substr(1), members);
            for (const std::string& member : members) add(member);
        } else {
            add(subject);
        }
    }
    return named;
}

// Waits for the script to end, because load tests for the file right afterwards. Failures are
// logged and not thrown; load notices them by the file still missing.
void OEMShareLoader1::recreateShares() {
    try {
        int exitCode = 0;
        runScript(RECREATE_SCRIPT, Poco::Process::Args{" "}, exitCode);
        logger().trace("RecreateShares Command Finished command successfully->" + Poco::NumberFormatter::format(exitCode));
    } catch (Poco::Exception& e) {
        logger().error("Error executing RecreateShares command: Error=>" + e.message());
    } catch (...) {
        logger().error("recreateSharesUnknown Exception caught running RecreateShares : ");
    }
}

// Appends to users what the script prints, split at commas; trimming also takes off a newline at
// the end. When the script cannot be launched, users stays as it was and the group counts as
// having no members.
void OEMShareLoader1::getGroupUsers(const std::string& groupName, std::vector<std::string>& users) {
    logger().trace(std::string("getGroupUsers: ") + GROUP_SCRIPT + " " + groupName);
    try {
        int exitCode = 0;
        const std::string text = runScript(GROUP_SCRIPT, Poco::Process::Args{"-groupName", groupName}, exitCode);
        logger().trace("Finished: " + text);
        Poco::StringTokenizer members(text, ",", Poco::StringTokenizer::TOK_TRIM);
        users.insert(users.end(), members.begin(), members.end());
    } catch (Poco::Exception& e) {
        logger().error("Error executing command: Error=>" + e.message());
    } catch (...) {
        logger().error("getGroupUsersUnknown Exception caught : ");
    }
}

// Where two entries share an id, the first in file order wins. The pointer is into m_shares and
// holds until the next load that reads the file.
const ShareData* OEMShareLoader1::firstWithId(int shareId) const {
    for (const ShareData& entry : m_shares)
        if (entry.share->shareId == shareId) return &entry;
    return nullptr;
}

// The result of load is ignored here and in the other look-ups, which answer from whatever
// m_shares holds then. The returned pointer shares ownership, so the share outlives a later
// re-read of the list.
boost::shared_ptr<Fenwyk> OEMShareLoader1::getShareByID(int shareId) {
    load();
    const ShareData* entry = firstWithId(shareId);
    return entry ? entry->share : boost::shared_ptr<Fenwyk>();
}

boost::shared_ptr<Fenwyk> OEMShareLoader1::getShareByName(const std::string& name) {
    load();
    for (const ShareData& entry : m_shares)
        if (entry.share->shareName == name) return entry.share;
    return {};
}

boost::shared_ptr<Fenwyk> OEMShareLoader1::getShareByLocation(const std::string& location) {
    load();
    for (const ShareData& entry : m_shares)
        if (entry.share->shareLocation == location) return entry.share;
    return {};
}

// The list knows guests by name, so the id is turned into a name once and compared exactly with
// each share's users. An unknown guest adds nothing.
void OEMShareLoader1::getSharesForUser(int userId, std::vector<int>& shareIds) {
    load();
    boost::shared_ptr<Data::GuestUser> guest = API::GuestUserManager::guestUserGet(userId);
    if (!guest) return;
    for (const ShareData& entry : m_shares) {
        for (const auto& user : entry.users) {
            if (user.first == guest->getName()) {
                shareIds.push_back(entry.share->shareId);
                break;
            }
        }
    }
}

// Works the other way round from getSharesForUser, turning each listed name into an id. The test
// against -1 keeps a userId of -1 from matching names that have no guest. "0" stands for read-only
// as well as for no access; checkCredentials tells the two apart.
std::string OEMShareLoader1::getUserAccessForShare(int userId, int shareId) {
    load();
    for (const ShareData& entry : m_shares) {
        if (entry.share->shareId != shareId) continue;
        for (const auto& user : entry.users) {
            const int id = API::GuestUserManager::getGuestUserID(user.first);
            if (id != -1 && id == userId) return user.second == 1 ? "1" : "0";
        }
    }
    return "0";
}

// Adds to the set without clearing it. Listed names for which no guest record comes back are left
// out.
void OEMShareLoader1::getUserPermissions(std::set<int>& userIds, int shareId) {
    load();
    const ShareData* entry = firstWithId(shareId);
    if (!entry) return;
    for (const auto& user : entry->users) {
        boost::shared_ptr<Data::GuestUser> guest =
            API::GuestUserManager::guestUserGet(API::GuestUserManager::getGuestUserID(user.first));
        if (guest) userIds.insert(guest->getId());
    }
}

// True for readers and writers alike. A public share has no listed users and gives false, so
// callers must look at its public state separately.
bool OEMShareLoader1::checkCredentials(int shareId, int userId) {
    load();
    for (const ShareData& entry : m_shares) {
        if (entry.share->shareId != shareId) continue;
        boost::shared_ptr<Data::GuestUser> guest = API::GuestUserManager::guestUserGet(userId);
        if (!guest) continue;
        for (const auto& user : entry.users)
            if (user.first == guest->getName()) return true;
    }
    return false;
}

// The guests' elements follow one another without an enclosing one; an unknown share gives the
// empty text.
std::string OEMShareLoader1::getUsersForShareXML(int shareId) {
    load();
    const ShareData* entry = firstWithId(shareId);
    if (!entry) return "";
    std::string xml;
    for (const auto& user : entry->users) {
        boost::shared_ptr<Data::GuestUser> guest =
            API::GuestUserManager::guestUserGet(API::GuestUserManager::getGuestUserID(user.first));
        if (guest) xml += guest->toXML();
    }
    return xml;
}

} // namespace Fenwyk
} // namespace Nerova
