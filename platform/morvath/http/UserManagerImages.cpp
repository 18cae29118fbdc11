// The user manager's pictures: thumbnails, slides and folder pictures out of the image cache.
#include "morvath/http/UserManager.h"

#include "morvath/data/Image.h"
#include "morvath/data/LocalCacheDBHolder.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/util/Exception.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/PathUtil.h"

#include "common/Constants.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>
#include <Poco/Logger.h>
#include <Poco/String.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace Nerova {
namespace System {

namespace {

// The default sizes, which the cache files under the bare file name.
const int THUMB_EDGE = 128;
const int SLIDE_WIDTH = 800;
const int SLIDE_HEIGHT = 600;

std::string stampOf(const struct stat& status) {
    return Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(status.st_mtime), Poco::DateTimeFormat::SORTABLE_FORMAT);
}

bool isDecodable(const std::string& name) {
    const std::string type = Util::HTTP::getHTTPContentType(name);
    return type == "image/jpeg" || type == "image/png";
}

} // namespace

Util::OpenedFile::Ptr UserManager::requestedItem(Data::Message& msg, const std::string& path, Util::OpenedFile::Kind kind,
                                                 int& error) {
    if (const Util::OpenedFile::Ptr& opened = msg.m_openedFile) {
        const bool fits = kind == Util::OpenedFile::FILE_OR_FOLDER || (kind == Util::OpenedFile::FOLDER) == opened->isFolder();
        error = fits ? 0 : EACCES;
        return fits ? opened : Util::OpenedFile::Ptr();
    }
    // The stamp names the folder it must lie beneath; without one the core's rules alone decide.
    Data::VariantRow& stamp = msg["GUESTACCESS"];
    const std::string beneath = stamp.hasField("BENEATH") ? stamp.get("BENEATH").getString() : std::string("/");
    return Util::OpenedFile::openBeneath(beneath, path, kind, &error);
}

void UserManager::serveImage(boost::shared_ptr<Data::Message>& msg, bool thumb) {
    const std::string path = queryValue(*msg, "name");
    int error = 0;
    Util::OpenedFile::Ptr file = requestedItem(*msg, path, Util::OpenedFile::REGULAR_FILE, error);
    if (!file) {
        // Missing only where it would have been let through.
        if (error == EACCES || !Util::isAllowedPath(path, false, true))
            replyPage(msg, 403, "Access denied");
        else
            replyPage(msg, 404, "Not found");
        return;
    }
    replyCachedImage(msg, file, thumb);
}

void UserManager::serveFolderImage(boost::shared_ptr<Data::Message>& msg) {
    const std::string path = queryValue(*msg, "path");
    int error = 0;
    Util::OpenedFile::Ptr folder = requestedItem(*msg, path, Util::OpenedFile::FILE_OR_FOLDER, error);
    if (!folder && (error == EACCES || !Util::isAllowedPath(path, false, true))) {
        replyPage(msg, 403, "Access denied");
        return;
    }
    if (!folder || !folder->isFolder()) {
        replyPage(msg, 404, "Not found");
        return;
    }
    // Its own picture first, else its first picture by name.
    std::vector<std::string> own;
    std::vector<std::string> pictures;
    for (const std::string& name : folder->entryNames()) {
        if (name.empty() || name[0] == '.' || !isDecodable(name)) continue;
        (Poco::icompare(name, "folder.jpg") == 0 ? own : pictures).push_back(name);
    }
    std::sort(pictures.begin(), pictures.end());
    own.insert(own.end(), pictures.begin(), pictures.end());
    for (const std::string& name : own) {
        // The share plug-in tested the folder: a link in it to a picture elsewhere is not its picture.
        if (Util::OpenedFile::Ptr picture = folder->openEntry(name, Util::OpenedFile::REGULAR_FILE)) {
            replyCachedImage(msg, picture, true);
            return;
        }
    }
    replyPage(msg, 404, "Not found");
}

void UserManager::replyCachedImage(boost::shared_ptr<Data::Message>& request, const Util::OpenedFile::Ptr& file, bool thumb) {
    const std::string& path = file->path();
    std::string name;
    std::string folder;
    Util::splitFolder(path, name, folder);
    LocalCacheDBHolder holder;
    boost::shared_ptr<Data::NerovaCacheDB> db = holder.GetCacheDB(*file);
    if (!db) throw Nerova::Exception("Cannot Find CacheDB", folder);
    const std::string stamp = stampOf(file->status());

    boost::shared_ptr<Data::RawData> data;
    if (thumb ? db->isThumbPresent(name, stamp) : db->isSlidePresent(name, stamp))
        data = thumb ? db->getThumbImage(name) : db->getSlideImage(name);
    // Missing too when the cache was cleared since the test.
    if (!data) {
        try {
            Data::Image image(file, 0);
            image.resizeImage(thumb ? THUMB_EDGE : SLIDE_WIDTH, thumb ? THUMB_EDGE : SLIDE_HEIGHT);
            image.saveToRawData(Data::Image::TYPE_JPEG, data);
        } catch (Nerova::Exception& e) {
            logger().error("Cannot render " + path + ": " + e.displayText());
            replyPage(request, 404, "Not found");
            return;
        }
        // A picture changed or removed while it was rendered is answered, not stored.
        struct stat now {};
        if (file->currentStatus(now) && now.st_nlink > 0 && stampOf(now) == stamp) {
            if (thumb) {
                db->deleteThumbImage(name);
                db->addThumbImage(name, data, stamp);
            } else {
                db->deleteSlideImage(name);
                db->addSlideImage(name, data, stamp);
            }
        }
    }
    boost::shared_ptr<Data::Message> answer = Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
    Util::HTTP::loadRawData(answer, data, "image/jpeg");
    (*answer)[HTTP_RESPONSE][HTTP_CACHE_CONTROL] = Data::VariantField("max-age=1800");
    reply(request, answer);
}

} // namespace System
} // namespace Nerova
