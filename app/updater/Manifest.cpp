#include "updater/Manifest.h"

#include <tinyxml.h>

#include <sys/stat.h>

namespace Nerova {
namespace Updater {

bool readManifest(const std::string& fileName, std::vector<std::string>& paths) {
    // The parser sizes its buffer from the file's end offset, which for a folder is absurd
    // and ends in an allocation failure; only a regular file can hold a manifest.
    struct stat status;
    if (::stat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    TiXmlDocument document(fileName);
    if (!document.LoadFile()) {
        return false;
    }
    TiXmlNode* rootNode = document.FirstChild("NerovaManifest");
    TiXmlElement* root = rootNode ? rootNode->ToElement() : nullptr;
    if (!root) {
        return false;
    }
    TiXmlElement* files = root->FirstChildElement("Files");
    if (!files) {
        return false;
    }
    // Collected apart so that a bad entry leaves the caller's list as it was.
    std::vector<std::string> found;
    for (TiXmlElement* entry = files->FirstChildElement(); entry; entry = entry->NextSiblingElement()) {
        const char* path = entry->Attribute("Path");
        if (!path) {
            return false;
        }
        found.push_back(path);
    }
    paths.insert(paths.end(), found.begin(), found.end());
    return true;
}

} // namespace Updater
} // namespace Nerova
