// Pictures: the share pages' thumbnails and slides, the pre-cache operations and their lister.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"
#include "pluginfenwyk/pages/CachedPicture.h"
#include "pluginfenwyk/service/RequestForms.h"
#include "pluginfenwyk/store/FenwykHistory.h"

#include "morvath/data/GuestUser.h"
#include "morvath/data/LocalCacheDBHolder.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/util/Exception.h"
#include "morvath/util/FolderWalk.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/StringUtil.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

int FenwykPlugin::getThumbSizePx(int code) {
    if (code == 0) return m_sizeTable[THUMB_SMALL];
    if (code == 2) return m_sizeTable[THUMB_LARGE];
    return m_sizeTable[THUMB_MEDIUM];
}

int FenwykPlugin::getViewSizeWidthPx(int code) {
    return code == 1 ? m_sizeTable[VIEW_LARGE_WIDTH] : m_sizeTable[VIEW_NORMAL_WIDTH];
}

int FenwykPlugin::getViewSizeHeightPx(int code) {
    return code == 1 ? m_sizeTable[VIEW_LARGE_HEIGHT] : m_sizeTable[VIEW_NORMAL_HEIGHT];
}

void FenwykPlugin::sendShareImage(MessagePtr& request, boost::shared_ptr<Fenwyk> share, const std::string& path, int guestId) {
    // A picture the core would not serve, or that the name leads out of the share to, is one
    // that is not there.
    Nerova::Util::OpenedFile::Ptr file =
        Nerova::Util::OpenedFile::openBeneath(share->shareLocation, path, Nerova::Util::OpenedFile::REGULAR_FILE);
    if (!file) throw Nerova::Exception("Not an allowed file", path);
    Poco::Net::HTMLForm query;
    readQueryForm(request, query);
    sendShareImage(request, share, file, guestId, query);
}

void FenwykPlugin::sendShareImage(MessagePtr& request, boost::shared_ptr<Fenwyk> share, const Nerova::Util::OpenedFile::Ptr& file,
                                  int guestId, const Poco::Net::HTMLForm& query) {
    if (!file || file->isFolder()) throw Nerova::Exception("Not an allowed file", file ? file->path() : std::string());
    const std::string& path = file->path();
    MessagePtr reply = Nerova::Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
    Nerova::Cache::CachedPicture picture(file);
    const bool thumb = query.has("thumbsize");
    const int width = thumb ? getThumbSizePx(share->thumbSize) : getViewSizeWidthPx(share->viewSize);
    const int height = thumb ? width : getViewSizeHeightPx(share->viewSize);
    Nerova::System::LocalCacheDBHolder holder;
    boost::shared_ptr<Nerova::Data::NerovaCacheDB> db = holder.GetCacheDB(*file);
    if (!db) throw Nerova::Exception("Cannot Find CacheDB");
    const std::string key = picture.key(thumb, width, height);
    Nerova::Cache::CachedPicture::Bytes data;
    if (picture.isCurrent(*db, thumb, key)) data = picture.read(*db, thumb, key);
    // Also when the entry went between the test and the read.
    if (!data) data = picture.render(*db, thumb, key, width, height);

    Nerova::Util::HTTP::loadRawData(reply, data, "image/jpeg");
    (*reply)[HTTP_RESPONSE][HTTP_CACHE_CONTROL] = VariantField("max-age=1800");
    reply->m_fromService = m_name;
    copyToken(request, reply);
    m_dispatcher->postMessage(reply);
    if (thumb) return;

    // Answered: a failure from here on is only logged.
    try {
        const long long size = reply->m_rawData ? reply->m_rawData->getTotalBytes() : 0;
        const std::string date = Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::SORTABLE_FORMAT);
        boost::shared_ptr<Nerova::Data::GuestUser> guest;
        if (m_guestUsers) guest = m_guestUsers->guestUserGet(guestId);
        FenwykHistory entry(share->shareId, path, size, date, guest ? guestId : -1, guest ? guest->getName() : tr("Anonymous"));
        m_db->addHistory(entry);
    } catch (Poco::Exception& e) {
        logger().error("sendShareImage: the view was not recorded: " + e.displayText());
    } catch (std::exception& e) {
        logger().error(std::string("sendShareImage: the view was not recorded: ") + e.what());
    }
}

void FenwykPlugin::recursiveListFolder(int, std::string folder, boost::shared_ptr<std::vector<std::string>> files) {
    // As the gallery reads a location: a share directly below the root is listed, the root is not.
    std::string base;
    Nerova::Util::addEndingSeparator(folder, base);
    if (base.empty() || Poco::Path(base, Poco::Path::PATH_UNIX).depth() == 0) return;
    // Opened once; each folder below is opened from the one above it and judged by where that
    // open led, so that a name swapped on the way leads nowhere outside the share.
    int error = 0;
    const Nerova::Util::OpenedFile::Ptr opened =
        Nerova::Util::OpenedFile::openBeneath(folder, base, Nerova::Util::OpenedFile::FOLDER, &error);
    // What the core would not list holds nothing; a missing folder or a file fails here, before
    // anything is listed.
    if (!opened && error == EACCES) return;
    if (!opened) throw Poco::FileException("Cannot open folder " + base, std::strerror(error));
    std::set<std::pair<unsigned long long, unsigned long long>> visited;
    listPictures(*opened, files, visited);
}

void FenwykPlugin::listPictures(const Nerova::Util::OpenedFile& folder, boost::shared_ptr<std::vector<std::string>>& files,
                                std::set<std::pair<unsigned long long, unsigned long long>>& visited) {
    const struct stat& info = folder.status();
    if (!visited.insert(std::make_pair(static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)))
             .second)
        return;
    Nerova::Util::FolderWalk walker(folder);
    Nerova::Util::FolderWalk::Entry entry;
    while (walker.next(entry)) {
        try {
            if (!entry.error.empty()) throw Poco::FileException(entry.error);
            if (entry.name[0] == '.' || !entry.allowed) continue;
            if (entry.kind == Nerova::Util::FolderWalk::Kind::Folder) {
                // A link may lead elsewhere inside the share, never out of it.
                if (const Nerova::Util::OpenedFile::Ptr sub =
                        folder.openEntryInside(entry.name, Nerova::Util::OpenedFile::FOLDER))
                    listPictures(*sub, files, visited);
            } else if (entry.kind == Nerova::Util::FolderWalk::Kind::File && isPicture(entry.name)) {
                files->push_back(entry.path);
            }
        } catch (Poco::Exception& e) {
            logger().error(e.displayText());
        }
    }
}

Nerova::Cache::CacheActivity* FenwykPlugin::claimCacheJob(CacheJobKind kind, const std::string& token) {
    Poco::Mutex::ScopedLock lock(m_cacheMutex);
    if (!m_cacheActivity || m_cacheJobStopping) return nullptr;
    if (kind == RUNNING_CACHE_JOB && !m_cacheActivity->activity().isRunning()) return nullptr;
    if (kind == STARTED_BY_REQUEST && (token.empty() || token != m_cacheJobToken)) return nullptr;
    m_cacheJobStopping = true;
    return m_cacheActivity;
}

bool FenwykPlugin::endCacheJob(Nerova::Cache::CacheActivity* job, long timeoutMs) {
    job->activity().stop();
    if (job->activity().isRunning()) {
        try {
            if (timeoutMs < 0)
                job->activity().wait();
            else
                job->activity().wait(timeoutMs);
        } catch (Poco::TimeoutException&) {
            Poco::Mutex::ScopedLock lock(m_cacheMutex);
            m_cacheJobStopping = false;
            return false;
        }
    }
    delete job;
    Poco::Mutex::ScopedLock lock(m_cacheMutex);
    if (m_cacheActivity == job) m_cacheActivity = nullptr;
    m_cacheJobStopping = false;
    return true;
}

void FenwykPlugin::onStartCaching(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    Nerova::Cache::CacheActivity* ended = nullptr;
    {
        Poco::Mutex::ScopedLock lock(m_cacheMutex);
        if (m_cacheActivity) {
            if (m_cacheJobStopping || m_cacheActivity->activity().isRunning()) {
                sendSyncResponse(msg, "");
                return;
            }
            ended = m_cacheActivity;
            m_cacheJobStopping = true;
        }
    }
    if (ended && !endCacheJob(ended, 30000)) {
        logger().error("onStartCaching - Unable to stop cache activity Exception");
        sendSyncResponse(msg, "");
        return;
    }

    std::string shareName;
    try {
        Poco::Net::HTMLForm query;
        if (!tryReadQueryForm(msg, query)) {
            // A query that is no form names no share: refused like an unknown one.
            logger().error("onStartCaching - the query cannot be read as a form");
            sendSyncResponse(msg, "");
            return;
        }
        shareName = query.get("sharename");
    } catch (Poco::Exception& e) {
        logger().error("onStartCaching - Caught unhandled Poco exception [" + e.message() + "]");
        return;
    }
    boost::shared_ptr<Fenwyk> share = m_db->getShareByName(shareName);
    if (!share) {
        sendSyncResponse(msg, "");
        return;
    }
    boost::shared_ptr<std::vector<std::string>> files(new std::vector<std::string>);
    recursiveListFolder(share->shareId, share->shareLocation, files);

    std::string answer = "<images>";
    for (const std::string& path : *files) answer += "<image>" + Nerova::Util::encodeXML(path) + "</image>";
    answer += "</images>";
    {
        Poco::Mutex::ScopedLock lock(m_cacheMutex);
        m_cacheCompleted = 0;
        m_cacheTotal = static_cast<int>(files->size());
    }

    Nerova::Cache::CacheActivity* job =
        new Nerova::Cache::CacheActivity(files, share->shareId, getThumbSizePx(share->thumbSize),
                                         getViewSizeWidthPx(share->viewSize), getViewSizeHeightPx(share->viewSize),
                                         share->shareLocation);
    const std::string token = fieldText(msg, SYNC_PROXY_SERVICE, SYNC_TOKEN);
    {
        Poco::Mutex::ScopedLock lock(m_cacheMutex);
        // Started before it can be found: a cancel in between would delete a job about to start.
        try {
            job->activity().start();
        } catch (...) {
            delete job;
            throw;
        }
        m_cacheActivity = job;
        m_cacheJobToken = token;
    }
    jobPublished(token);
    // Answered once the job can be found: a cancel sent on the answer must find it.
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onCancelCaching(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    Nerova::Cache::CacheActivity* job = claimCacheJob(RUNNING_CACHE_JOB);
    if (!job) return;
    logger().error("Canceling caching activity");
    endCacheJob(job, -1);
}

void FenwykPlugin::onCancelSync(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    logger().trace("Fenwyk: onCancelSync ");
    // A page nobody waits for is not built.
    m_pageBuilds.cancel(fieldText(msg, SYNC_PROXY_SERVICE, SYNC_TOKEN));
    // The core cancels every request of this plug-in that timed out or whose client left, a
    // visitor's too: only the request that started the job may end it.
    Nerova::Cache::CacheActivity* job = claimCacheJob(STARTED_BY_REQUEST, fieldText(msg, SYNC_PROXY_SERVICE, SYNC_TOKEN));
    if (job) endCacheJob(job, -1);
}

void FenwykPlugin::onGetCachingStatus(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    int total = 0;
    int completed = 0;
    {
        Poco::Mutex::ScopedLock lock(m_cacheMutex);
        total = m_cacheTotal;
        completed = m_cacheCompleted;
    }
    sendSyncResponse(msg, "<status><cachestatus><total>" + std::to_string(total) + "</total><completed>" +
                              std::to_string(completed) + "</completed></cachestatus></status>");
}

void FenwykPlugin::onImagePreCache(const void*, MessagePtr& msg) {
    // The job posts with owner rights; nothing else moves the count.
    if (!onAuthentication(msg, AuthKey::SOURCE_ACCEPTED) || !onAuthentication(msg, AuthKey::ROLE_OWNER)) return;
    Poco::Mutex::ScopedLock lock(m_cacheMutex);
    ++m_cacheCompleted;
}

void FenwykPlugin::onClearCache(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("clearcache", Nerova::LocalCacheDBHolder()->clearCache(), ""));
}

} // namespace Fenwyk
} // namespace Nerova
