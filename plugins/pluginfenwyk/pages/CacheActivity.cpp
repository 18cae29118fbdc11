// The image pre-cache worker.
#include "pluginfenwyk/pages/CacheActivity.h"

#include "pluginfenwyk/pages/CachedPicture.h"

#include "morvath/data/LocalCacheDBHolder.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/message/VariantField.h"
#include "morvath/util/Exception.h"
#include "morvath/util/OpenedFile.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <exception>

namespace Nerova {
namespace Cache {

// m_activity is the first member and so is built before the list and the sizes that run reads; the
// job may be started only once construction is over.
CacheActivity::CacheActivity(boost::shared_ptr<std::vector<std::string>> files, int shareId, int thumbSizePx,
                             int viewSizeWidthPx, int viewSizeHeightPx, const std::string& shareLocation)
    : m_activity(this, &CacheActivity::run), m_files(files), m_shareId(shareId), m_thumbSizePx(thumbSizePx),
      m_viewSizeWidthPx(viewSizeWidthPx), m_viewSizeHeightPx(viewSizeHeightPx), m_shareLocation(shareLocation) {}

CacheActivity::~CacheActivity() {
    // The run reads the list: it must outlive it.
    m_activity.stop();
    // stop only raises the flag that run looks at between images, so this wait can last as long as
    // one image takes to draw and report.
    m_activity.wait();
}

Nerova::Util::Worker<CacheActivity>& CacheActivity::activity() { return m_activity; }

void CacheActivity::run() {
    // A null list counts as empty, and the job then ends without a message. The count is taken
    // once, so the list must not shrink while the job runs.
    const std::size_t count = m_files ? m_files->size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string path = (*m_files)[i];
        cacheImage(path, m_shareId);
        // Looked at only after the image in progress is done and reported.
        if (m_activity.isStopped()) break;
    }
}

void CacheActivity::cacheImage(const std::string& path, int shareId) {
    using Nerova::Data::VariantField;
    // One message serves each outcome. Path and share id go in before the try, so a failure report
    // still names its image. IMAGESIZE is set to 0 when the file could not be opened or an error
    // was caught, and is left out on success.
    boost::shared_ptr<Nerova::Data::Message> msg = Nerova::Util::MessageUtil::createNewMessage("fenwyk", "imageprecache");
    Nerova::Data::VariantRow& row = (*msg)["FENWYK"];
    row["IMAGEPATH"] = VariantField(path);
    row["SHAREID"] = VariantField(shareId);
    try {
        row["THUMBSIZE"] = VariantField(m_thumbSizePx);
        row["VIEWSIZEWIDTH"] = VariantField(m_viewSizeWidthPx);
        row["VIEWSIZEHEIGHT"] = VariantField(m_viewSizeHeightPx);
        // Missing, a folder, a file the core would not serve, or one the name leads out of the
        // share to by now: nothing to store. What is drawn is what this open reached.
        Nerova::Util::OpenedFile::Ptr file =
            Nerova::Util::OpenedFile::openBeneath(m_shareLocation, path, Nerova::Util::OpenedFile::REGULAR_FILE);
        if (!file) {
            row["IMAGESIZE"] = VariantField(0LL);
            sendCachedImage(msg);
            return;
        }
        // Both the picture and the choice of cache database start from the opened file, not from
        // the path, so a name that is swapped meanwhile cannot mix two files.
        CachedPicture picture(file);
        Nerova::System::LocalCacheDBHolder holder;
        boost::shared_ptr<Nerova::Data::NerovaCacheDB> db = holder.GetCacheDB(*file);
        // Thrown to reach the handlers below, which log the failure and let it be reported like a
        // failed drawing.
        if (!db) throw Nerova::Exception("Cannot Find CacheDB");
        const std::string thumbKey = picture.key(true, m_thumbSizePx, m_thumbSizePx);
        // The thumbnail's box is square, one size for both sides. An entry that already carries
        // the file's stamp is not drawn again.
        if (!picture.isCurrent(*db, true, thumbKey)) picture.render(*db, true, thumbKey, m_thumbSizePx, m_thumbSizePx);
        // The thumbnail is dealt with by now, so if the slide fails, the thumbnail stays in the
        // cache although the report says IMAGESIZE 0.
        const std::string slideKey = picture.key(false, m_viewSizeWidthPx, m_viewSizeHeightPx);
        if (!picture.isCurrent(*db, false, slideKey))
            picture.render(*db, false, slideKey, m_viewSizeWidthPx, m_viewSizeHeightPx);
        sendCachedImage(msg);
        return;
    } catch (Poco::Exception&) {
        Poco::Logger::get("Fenwyk").trace(":E: Poco exception while caching image-" + path);
    } catch (std::exception&) {
        Poco::Logger::get("Fenwyk").trace(":E: Std exception while caching image-" + path);
    } catch (...) {
        Poco::Logger::get("Fenwyk").trace(":E: Unknown exception while caching image-" + path);
    }
    // Reached from each of the handlers above: an error while drawing costs only this image, and
    // run goes on to the next path.
    row["IMAGESIZE"] = VariantField(0LL);
    sendCachedImage(msg);
}

void CacheActivity::sendCachedImage(boost::shared_ptr<Nerova::Data::Message>& msg) {
    // The rights must be complete before the post, since from then on the message is in the
    // dispatcher's hands. The user name is cleared because the worker acts for no particular user.
    msg->m_authKey.m_authSource = 100;
    msg->m_authKey.m_authRole = 100;
    msg->m_authKey.m_authLocation = 100;
    msg->m_authKey.m_authUserName.clear();
    Nerova::Dispatcher()->postMessage(msg);
}

} // namespace Cache
} // namespace Nerova
