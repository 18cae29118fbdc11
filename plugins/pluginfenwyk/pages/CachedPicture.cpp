// A picture's entries in the image cache: keys, stamps, rendering.
#include "pluginfenwyk/pages/CachedPicture.h"

#include "morvath/data/Image.h"
#include "morvath/util/PathUtil.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

namespace Nerova {
namespace Cache {

CachedPicture::CachedPicture(const std::string& path) : m_path(path), m_stamp(stampOf(path)) {
    Nerova::Util::splitFolder(path, m_name, m_folder);
}

std::string CachedPicture::stampOf(const std::string& path) {
    return Poco::DateTimeFormatter::format(Poco::File(path).getLastModified(), Poco::DateTimeFormat::SORTABLE_FORMAT);
}

std::string CachedPicture::key(bool thumb, int width, int height) const {
    const bool standard = thumb ? width == 128 && height == 128 : width == 800 && height == 600;
    return standard ? m_name : m_name + "_" + std::to_string(width) + "x" + std::to_string(height);
}

bool CachedPicture::isCurrent(Nerova::Data::NerovaCacheDB& db, bool thumb, const std::string& key) const {
    return thumb ? db.isThumbPresent(key, m_stamp) : db.isSlidePresent(key, m_stamp);
}

CachedPicture::Bytes CachedPicture::read(Nerova::Data::NerovaCacheDB& db, bool thumb, const std::string& key) const {
    return thumb ? db.getThumbImage(key) : db.getSlideImage(key);
}

CachedPicture::Bytes CachedPicture::render(Nerova::Data::NerovaCacheDB& db, bool thumb, const std::string& key, int width,
                                           int height) const {
    Bytes bytes;
    {
        Nerova::Data::Image image(m_path, 0);
        image.resizeImage(width, height);
        image.saveToRawData(Nerova::Data::Image::TYPE_JPEG, bytes);
    }
    bool unchanged = false;
    try {
        unchanged = stampOf(m_path) == m_stamp;
    } catch (Poco::Exception&) {
    }
    if (!unchanged) return bytes;
    if (thumb) {
        db.deleteThumbImage(key);
        db.addThumbImage(key, bytes, m_stamp);
    } else {
        db.deleteSlideImage(key);
        db.addSlideImage(key, bytes, m_stamp);
    }
    return bytes;
}

} // namespace Cache
} // namespace Nerova
