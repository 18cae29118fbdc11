// A picture's entries in the image cache: keys, stamps, rendering.
#include "pluginfenwyk/pages/CachedPicture.h"

#include "morvath/data/Image.h"
#include "morvath/util/PathUtil.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>

#include <sys/stat.h>

namespace Nerova {
namespace Cache {

namespace {

// Turns the modification time, in whole seconds, into text that sorts by date: 0 gives 1970-01-01
// 00:00:00.
std::string stampOf(const struct stat& status) {
    return Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(status.st_mtime), Poco::DateTimeFormat::SORTABLE_FORMAT);
}

} // namespace

// The stamp is taken here, before a pixel is read, so render can tell whether the file changed
// since.
CachedPicture::CachedPicture(const Nerova::Util::OpenedFile::Ptr& file) : m_file(file), m_stamp(stampOf(file->status())) {
    Nerova::Util::splitFolder(file->path(), m_name, m_folder);
}

std::string CachedPicture::currentStamp() const {
    struct stat status {};
    // An unreadable status gives an empty text, which equals no real stamp, so render treats the
    // file as changed.
    return m_file->currentStatus(status) ? stampOf(status) : std::string();
}

std::string CachedPicture::key(bool thumb, int width, int height) const {
    // The standard size uses the bare name and others add their size: a slide of a.jpg at 800x600
    // has the key a.jpg, at 1024x768 a.jpg_1024x768.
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
        // The inner block frees the decoded image before the cache is touched.
        Nerova::Data::Image image(m_file, 0);
        image.resizeImage(width, height);
        image.saveToRawData(Nerova::Data::Image::TYPE_JPEG, bytes);
    }
    // The file changed while it was drawn: the caller still gets the bytes, but nothing is stored
    // under a stamp that no longer fits.
    if (currentStamp() != m_stamp) return bytes;
    if (thumb) {
        // Removes an outdated entry under the same key first, so that the new one takes its place.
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
