#pragma once

#include "morvath/Api.h"
#include "morvath/data/RawData.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace Data {

// The image cache of one folder, got from LocalCacheDBHolder::GetCacheDB: thumbnails and
// slides apart, each stored as encoded bytes under a key with a stamp. Safe from several
// threads; readers never wait for a writer; database errors throw Nerova::Exception.
class MORVATH_API NerovaCacheDB {
public:
    // The folder as the cache files it: runs of "/" made one, "." left out, one "/" at the end.
    explicit NerovaCacheDB(const std::string& folder);

    static std::string normalisedFolder(const std::string& folder);
    const std::string& folder() const { return m_folder; }

    // True when the key is stored with exactly that stamp.
    bool isThumbPresent(const std::string& key, const std::string& stamp);
    bool isSlidePresent(const std::string& key, const std::string& stamp);
    // Empty when nothing is stored under the key.
    boost::shared_ptr<RawData> getThumbImage(const std::string& key);
    boost::shared_ptr<RawData> getSlideImage(const std::string& key);
    void deleteThumbImage(const std::string& key);
    void deleteSlideImage(const std::string& key);
    // Replaces what is stored under the key.
    void addThumbImage(const std::string& key, const boost::shared_ptr<RawData>& data, const std::string& stamp);
    void addSlideImage(const std::string& key, const boost::shared_ptr<RawData>& data, const std::string& stamp);

private:
    std::string m_folder;
};

} // namespace Data
} // namespace Nerova
