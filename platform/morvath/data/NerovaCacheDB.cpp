/*
 * Ties a folder to the shared ImageCacheStore: each call passes on the folder name fixed at
 * construction and the kind, THUMB or SLIDE, that keeps the two sets of images apart. The object
 * holds no connection or image itself, so two objects for the same folder see the same entries.
 */
#include "morvath/data/NerovaCacheDB.h"

#include "morvath/data/ImageCacheStore.h"

#include <Poco/StringTokenizer.h>

namespace Nerova {
namespace Data {

NerovaCacheDB::NerovaCacheDB(const std::string& folder) : m_folder(normalisedFolder(folder)) {}

// Different spellings of a folder must give one text, as the store files images by it: "/a//./b"
// and "/a/b/" both become "/a/b/", and "a/b" stays relative as "a/b/". An empty folder stays empty
// and "/" stays "/". A ".." part is kept as it is, and the file system is not asked.
std::string NerovaCacheDB::normalisedFolder(const std::string& folder) {
    std::string out = folder.empty() || folder[0] != '/' ? "" : "/";
    Poco::StringTokenizer parts(folder, "/", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& part : parts)
        if (part != ".") out += part + "/";
    return out;
}

bool NerovaCacheDB::isThumbPresent(const std::string& key, const std::string& stamp) {
    return ImageCacheStore::instance().isPresent(ImageCacheStore::THUMB, m_folder, key, stamp);
}

bool NerovaCacheDB::isSlidePresent(const std::string& key, const std::string& stamp) {
    return ImageCacheStore::instance().isPresent(ImageCacheStore::SLIDE, m_folder, key, stamp);
}

boost::shared_ptr<RawData> NerovaCacheDB::getThumbImage(const std::string& key) {
    return ImageCacheStore::instance().get(ImageCacheStore::THUMB, m_folder, key);
}

boost::shared_ptr<RawData> NerovaCacheDB::getSlideImage(const std::string& key) {
    return ImageCacheStore::instance().get(ImageCacheStore::SLIDE, m_folder, key);
}

void NerovaCacheDB::deleteThumbImage(const std::string& key) {
    ImageCacheStore::instance().remove(ImageCacheStore::THUMB, m_folder, key);
}

void NerovaCacheDB::deleteSlideImage(const std::string& key) {
    ImageCacheStore::instance().remove(ImageCacheStore::SLIDE, m_folder, key);
}

void NerovaCacheDB::addThumbImage(const std::string& key, const boost::shared_ptr<RawData>& data, const std::string& stamp) {
    ImageCacheStore::instance().add(ImageCacheStore::THUMB, m_folder, key, data, stamp);
}

void NerovaCacheDB::addSlideImage(const std::string& key, const boost::shared_ptr<RawData>& data, const std::string& stamp) {
    ImageCacheStore::instance().add(ImageCacheStore::SLIDE, m_folder, key, data, stamp);
}

} // namespace Data
} // namespace Nerova
