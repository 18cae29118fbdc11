#include "updater/Manifest.h"

#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>

#include <tinyxml.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace Nerova {
namespace Updater {

bool readManifest(const std::string& fileName, std::vector<std::string>& paths) {
    // Only a regular file can hold a manifest.
    struct stat status;
    if (::stat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    std::ifstream file(fileName.c_str(), std::ios::in | std::ios::binary);
    if (!file) {
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The parser trusts the lengths that UTF-8 lead bytes announce and reads past the end of
    // a text cut after one: such a text is no manifest, and neither is any other invalid UTF-8.
    Poco::UTF8Encoding utf8;
    for (Poco::TextIterator it(text, utf8), end(text); it != end; ++it) {
        if (*it < 0) {
            return false;
        }
    }
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (text.empty() || document.Error()) {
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
