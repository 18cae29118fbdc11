#pragma once

#include "morvath/data/NerovaCacheDB.h"
#include "morvath/data/RawData.h"
#include "morvath/util/OpenedFile.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace Cache {

// A picture's thumbnail or slide in the image cache of its folder, under the key and stamp that
// the share pages and the pre-cache job share, so that either finds what the other stored. The
// picture is the file opened for it: its stamp and its pixels come from that descriptor.
class CachedPicture {
public:
    using Bytes = boost::shared_ptr<Nerova::Data::RawData>;

    // Reads the file's stamp: its modification time in UTC, in the sortable layout. Its folder
    // and name are those of the path it was opened by.
    explicit CachedPicture(const Nerova::Util::OpenedFile::Ptr& file);

    const std::string& folder() const { return m_folder; }
    const std::string& stamp() const { return m_stamp; }

    // The file name, followed by "_", width, "x" and height unless the size is the default one
    // (128 x 128 for a thumbnail, 800 x 600 for a slide).
    std::string key(bool thumb, int width, int height) const;

    bool isCurrent(Nerova::Data::NerovaCacheDB& db, bool thumb, const std::string& key) const;
    // Empty when the entry is gone.
    Bytes read(Nerova::Data::NerovaCacheDB& db, bool thumb, const std::string& key) const;
    // Decodes the picture into width x height and encodes it; stores it (delete, then add) unless
    // the picture changed while it was rendered. Throws when it cannot be rendered, storing nothing.
    Bytes render(Nerova::Data::NerovaCacheDB& db, bool thumb, const std::string& key, int width, int height) const;

private:
    // The stamp of the file as it is now; "" when it cannot be read.
    std::string currentStamp() const;

    Nerova::Util::OpenedFile::Ptr m_file;
    std::string m_name;
    std::string m_folder;
    std::string m_stamp;
};

} // namespace Cache
} // namespace Nerova
