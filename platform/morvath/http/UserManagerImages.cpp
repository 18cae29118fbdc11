// The user manager's pictures: thumbnails, slides and folder pictures out of the image cache.
#include "morvath/http/UserManager.h"

#include "morvath/data/Image.h"
#include "morvath/data/LocalCacheDBHolder.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/util/Exception.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/PathUtil.h"

#include "common/Constants.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/String.h>

#include <algorithm>
#include <vector>

namespace Nerova {
namespace System {

namespace {

// The default sizes, which the cache files under the bare file name.
const int THUMB_EDGE = 128;
const int SLIDE_WIDTH = 800;
const int SLIDE_HEIGHT = 600;

std::string stampOf(const std::string& path) {
    return Poco::DateTimeFormatter::format(Poco::File(path).getLastModified(), Poco::DateTimeFormat::SORTABLE_FORMAT);
}

bool exists(const std::string& path) {
    try {
        return Poco::File(path).exists();
    } catch (Poco::Exception&) {
        return false;
    }
}

bool isDecodable(const std::string& name) {
    const std::string type = Util::HTTP::getHTTPContentType(name);
    return type == "image/jpeg" || type == "image/png";
}

} // namespace

void UserManager::serveImage(boost::shared_ptr<Data::Message>& msg, bool thumb) {
    const std::string path = queryValue(*msg, "name");
    if (!Util::isAllowedFile(path)) {
        if (!Util::isAllowedPath(path, false, true) || exists(path))
            replyPage(msg, 403, "Access denied");
        else
            replyPage(msg, 404, "Not found");
        return;
    }
    replyCachedImage(msg, path, thumb);
}

void UserManager::serveFolderImage(boost::shared_ptr<Data::Message>& msg) {
    const std::string folder = queryValue(*msg, "path");
    if (!Util::isAllowedPath(folder, false, true)) {
        replyPage(msg, 403, "Access denied");
        return;
    }
    Poco::File dir(folder);
    if (!exists(folder) || !dir.isDirectory()) {
        replyPage(msg, 404, "Not found");
        return;
    }
    std::string chosen;
    std::vector<std::string> pictures;
    std::string base;
    Util::addEndingSeparator(folder, base);
    for (Poco::DirectoryIterator it(dir), end; it != end; ++it) {
        const std::string& name = it.name();
        const std::string path = base + name;
        // The share plug-in tested the folder: a link in it to a picture elsewhere is not its picture.
        if (name.empty() || name[0] == '.' || !isDecodable(name) || !Util::isAllowedFile(path) ||
            !Util::pathStaysInside(path, folder))
            continue;
        if (Poco::icompare(name, "folder.jpg") == 0) {
            chosen = path;
            break;
        }
        pictures.push_back(path);
    }
    if (chosen.empty() && !pictures.empty()) chosen = *std::min_element(pictures.begin(), pictures.end());
    if (chosen.empty()) {
        replyPage(msg, 404, "Not found");
        return;
    }
    replyCachedImage(msg, chosen, true);
}

void UserManager::replyCachedImage(boost::shared_ptr<Data::Message>& request, const std::string& path, bool thumb) {
    std::string name;
    std::string folder;
    Util::splitFolder(path, name, folder);
    LocalCacheDBHolder holder;
    boost::shared_ptr<Data::NerovaCacheDB> db = holder.GetCacheDB(folder);
    if (!db) throw Nerova::Exception("Cannot Find CacheDB", folder);
    const std::string stamp = stampOf(path);

    boost::shared_ptr<Data::RawData> data;
    if (thumb ? db->isThumbPresent(name, stamp) : db->isSlidePresent(name, stamp))
        data = thumb ? db->getThumbImage(name) : db->getSlideImage(name);
    // Missing too when the cache was cleared since the test.
    if (!data) {
        try {
            Data::Image image(path, 0);
            image.resizeImage(thumb ? THUMB_EDGE : SLIDE_WIDTH, thumb ? THUMB_EDGE : SLIDE_HEIGHT);
            image.saveToRawData(Data::Image::TYPE_JPEG, data);
        } catch (Nerova::Exception& e) {
            logger().error("Cannot render " + path + ": " + e.displayText());
            replyPage(request, 404, "Not found");
            return;
        }
        // A picture changed while it was rendered is answered, not stored.
        if (exists(path) && stampOf(path) == stamp) {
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
