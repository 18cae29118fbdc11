/*
 * Turns the ".po" files of mounted archives into lookup tables and translates texts through them.
 * addPoVfs reads and parses a whole archive before it takes the lock, then publishes the result in
 * m_mounts; getTranslation searches the mounts in order for the language set at that moment. File
 * names and the setting are both lowered, so their case need not agree.
 */
#include "morvath/runtime/PoManager.h"

#include "morvath/runtime/VirtualFS.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <exception>
#include <sstream>

namespace Nerova {
namespace Misc {

namespace {

// The text of a quoted catalogue string with its escapes resolved.
std::string unquote(const std::string& line) {
    // The outermost quotes bound the text, so a keyword before it is skipped and escaped quotes
    // inside it survive. A line without two quotes gives "".
    std::string::size_type first = line.find('"');
    std::string::size_type last = line.rfind('"');
    if (first == std::string::npos || last <= first) return std::string();
    std::string out;
    for (std::string::size_type i = first + 1; i < last; ++i) {
        char c = line[i];
        // A backslash and "n" become a line feed, a backslash and "t" a tab; before another
        // character the backslash is just dropped. One standing right before the closing quote has
        // nothing to escape and is kept.
        if (c == '\\' && i + 1 < last) {
            char e = line[++i];
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
            out += c;
        }
    }
    return out;
}

// Reads the msgid/msgstr pairs of a catalogue; untranslated entries are left out.
std::map<std::string, std::string> parseCatalogue(std::istream& in) {
    std::map<std::string, std::string> entries;
    std::string id, str, line;
    // The string that a following line of bare quoted text extends: msgid "" followed by "Good "
    // and "day" gives the id "Good day". Null outside an entry, where such lines are ignored.
    std::string* current = nullptr;
    auto flush = [&] {
        // An empty id is the catalogue's header and is left out too. When an id occurs twice, the
        // later translation wins.
        if (!id.empty() && !str.empty()) entries[id] = str;
        id.clear();
        str.clear();
        current = nullptr;
    };
    while (std::getline(in, line)) {
        std::string trimmed = Poco::trim(line);
        if (trimmed.compare(0, 6, "msgid ") == 0) {
            flush();
            id = unquote(trimmed);
            current = &id;
        } else if (trimmed.compare(0, 7, "msgstr ") == 0) {
            str = unquote(trimmed);
            current = &str;
        } else if (!trimmed.empty() && trimmed[0] == '"' && current) {
            *current += unquote(trimmed);
        } else if (trimmed.empty() || trimmed[0] == '#') {
            // A blank line or comment ends the entry only once its msgstr was seen; between msgid
            // and msgstr it is passed over.
            if (current == &str) flush();
        }
    }
    // The last entry has no line after it that would store it.
    flush();
    return entries;
}

std::string currentLanguage() { return Poco::toLower(API::ProfileManager::getSetting("Language", "english")); }

} // namespace

bool PoManager::addPoVfs(const std::string& archivePath, const std::string& name) {
    Mount mount{archivePath, name, {}};
    try {
        Util::VirtualFS vfs;
        if (!vfs.setArchive(archivePath)) return false;
        for (const std::string& name : vfs.fileNames()) {
            // Archive entries are split at "/" on every platform. Only the base name counts:
            // "lang/German.PO" becomes "german", and a second file of that name in the archive
            // replaces the first.
            Poco::Path entry(name, Poco::Path::PATH_UNIX);
            if (Poco::toLower(entry.getExtension()) != "po") continue;
            std::stringstream text;
            long long size = 0;
            vfs.readFile(name, text, size);
            mount.languages[Poco::toLower(entry.getBaseName())] = parseCatalogue(text);
        }
    } catch (std::exception&) {
        // Nothing was published yet, so an archive mounted earlier under this path stays as it
        // was.
        return false;
    }
    Poco::FastMutex::ScopedLock lock(m_mutex);
    for (Mount& existing : m_mounts) {
        if (existing.archivePath == archivePath) {
            // Mounting a path again swaps its catalogues in place, so it keeps its rank in the
            // search order.
            existing = std::move(mount);
            return true;
        }
    }
    m_mounts.push_back(std::move(mount));
    return true;
}

bool PoManager::removePoVfs(const std::string& archivePath) {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    for (auto it = m_mounts.begin(); it != m_mounts.end(); ++it) {
        if (it->archivePath == archivePath) {
            m_mounts.erase(it);
            return true;
        }
    }
    return false;
}

std::string PoManager::getTranslation(const std::string& text) {
    // Read at each lookup, so a changed setting works without mounting again, and before locking,
    // so the profile is not queried while m_mutex is held.
    const std::string language = currentLanguage();
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // The earliest mount that has the text wins; one without the language or the text passes the
    // search on to the next.
    for (const Mount& mount : m_mounts) {
        auto catalogue = mount.languages.find(language);
        if (catalogue == mount.languages.end()) continue;
        auto entry = catalogue->second.find(text);
        if (entry != catalogue->second.end()) return entry->second;
    }
    return text;
}

bool PoManager::isMounted(const std::string& archivePath) const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    for (const Mount& mount : m_mounts)
        if (mount.archivePath == archivePath) return true;
    return false;
}

} // namespace Misc

Misc::PoManager* PoManager() {
    static Misc::PoManager manager;
    return &manager;
}

} // namespace Nerova
