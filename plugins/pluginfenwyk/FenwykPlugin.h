#pragma once

#include "common/OpProcessor.h"
#include "pluginfenwyk/pages/CacheActivity.h"
#include "pluginfenwyk/pages/CompressFolderActivity.h"
#include "pluginfenwyk/pages/DownloadItem.h"
#include "pluginfenwyk/pages/PageBuilds.h"
#include "pluginfenwyk/pages/PageFrame.h"
#include "pluginfenwyk/store/FenwykDB.h"

#include "morvath/data/GuestUserManager.h"
#include "morvath/message/AuthKey.h"
#include "morvath/message/Message.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/Service.h"
#include "morvath/runtime/VirtualFS.h"
#include "morvath/util/AttemptsTracker.h"
#include "morvath/util/OpenedFile.h"

#include <Poco/Mutex.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/UUID.h>

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Nerova {
namespace Fenwyk {

// The product name shown in pages, realms and mails.
std::string getProductName();
// The product's web address: the customisation's, else the built-in one.
std::string getProductWebsite();
// first = the text before the first "/", rest = the text after it; without a "/" first is the
// whole text and rest is left as it was.
void splitIntoParts(const std::string& path, std::string& first, std::string& rest);
// The bytes of the files in a folder tree: links are followed where they lead to what lies
// inside the folder, hidden entries left out, no folder entered twice. Throws when the folder
// itself cannot be listed.
long long getSharedFolderSize(std::string folder);
struct SharedFolderSize {
    long long bytes = 0;
    // The walk was stopped by its deadline before it had passed the cap.
    bool timedOut = false;
};
// What getSharedFolderSize counts, walked until the total passes cap (the bytes counted so far
// are then more than cap) or until the deadline.
SharedFolderSize measureSharedFolder(const std::string& folder, long long cap, std::chrono::steady_clock::time_point deadline);

// The share plug-in: the owner's shares and the guests' share pages, downloads and uploads.
// Every message comes in through onMessage and runs on a thread of the deferred dispatcher.
class FenwykPlugin : public Nerova::System::Service {
public:
    FenwykPlugin();
    ~FenwykPlugin() override;

    bool init(const std::string& pluginDir) override;
    const std::string& name() const override;
    bool startup(Nerova::System::MessageDispatcher* dispatcher) override;
    bool shutdown() override;
    void onMessage(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg) override;

    bool onAuthentication(boost::shared_ptr<Nerova::Data::Message>& msg, Nerova::Data::AuthKey::AuthSource required);
    bool onAuthentication(boost::shared_ptr<Nerova::Data::Message>& msg, Nerova::Data::AuthKey::AuthRole required);

    // The XML answer to an HTTP request.
    void sendSyncResponse(boost::shared_ptr<Nerova::Data::Message>& request, std::string body);
    // The HTML answer to an HTTP request; a page passed as an rvalue becomes the answer's body
    // without a copy.
    void sendSyncHTTPResponse(boost::shared_ptr<Nerova::Data::Message>& request, std::string html, int status);
    // The styled error page for a message; the not-found page for an empty one.
    std::string getErrorHTML(const std::string& message);
    std::string getBaseURL();
    // The prefix of the share pages' addresses.
    std::string getShareURL();
    // Replaces every from by to, left to right, never searching an inserted to again; an empty
    // from replaces nothing.
    void searchAndReplace(std::string& text, const std::string& from, const std::string& to);

    // The guest who may use the private share with this request, or -1 after the login demand
    // has been sent for it. Wrong credentials count against the peer's address; while it is
    // locked they are not tested.
    int getShareUserID(boost::shared_ptr<Fenwyk> share, boost::shared_ptr<Nerova::Data::Message>& msg);
    // Whether the visitor reaches the path through a share: a public one for an anonymous
    // visitor, else the first of the guest's shares that has not expired and holds it, which
    // sets writable and location. With logDownload a guest's access to an existing file is
    // written to the history.
    bool doesGuestHaveAccess(boost::shared_ptr<Nerova::Data::Message>& msg, const std::string& path, bool& writable,
                             std::string& location, bool logDownload);

    // The share pages of a folder, whole. Its entries are read from folder, the folder at
    // folderPath opened and checked already, when there is one (PageFrame::walk); without one
    // it is opened here by its name. A folder that cannot be opened or read on throws.
    // The list: folders, then files with size, time and a download button. Virtual for the
    // tests, which hold a build open.
    virtual std::string getFileList(const std::string& folderPath, bool belowRoot, const std::string& shareName,
                                    const std::string& subPath, bool canWrite, const std::string& userName, const std::string& am,
                                    const Nerova::Util::OpenedFile::Ptr& folder = Nerova::Util::OpenedFile::Ptr());
    // The gallery: thumbnails of the pictures in rows, then the folders, and a slide show.
    std::string getThumbList(const std::string& folderPath, bool belowRoot, const std::string& shareName,
                             const std::string& subPath, int viewSize, int thumbSize, bool canWrite,
                             const std::string& userName, const std::string& am,
                             const Nerova::Util::OpenedFile::Ptr& folder = Nerova::Util::OpenedFile::Ptr());
    // Hands a file to the core to stream and keeps a download entry under the request's token
    // until the core reports the end. Nothing is posted or kept for a path the core would
    // refuse; true when the answer was posted. The file is opened here, once, and the core
    // sends that open file.
    bool sendChunkedFile(boost::shared_ptr<Nerova::Data::Message>& request, Nerova::System::MessageDispatcher* dispatcher,
                         const std::string& path, const std::string& name, unsigned long long size, int userId,
                         bool deleteWhenDone);
    // The same for a regular file opened and checked already.
    // Virtual for the tests, which change the file as it is handed off.
    virtual bool handOffFile(boost::shared_ptr<Nerova::Data::Message>& request, const Nerova::Util::OpenedFile::Ptr& file,
                             const std::string& name, int userId, bool deleteWhenDone);
    // The "Content-Disposition" of a download: "attachment" or "inline" and the file name.
    static std::string contentDisposition(const std::string& type, const std::string& name);

    // The music player with a playlist of the folder's mp3 files.
    std::string getMusicList(const std::string& folderPath, bool belowRoot, const std::string& shareName,
                             const std::string& subPath, bool canWrite, const std::string& userName, const std::string& am,
                             const Nerova::Util::OpenedFile::Ptr& folder = Nerova::Util::OpenedFile::Ptr());

    // Moves the users of the old plug-in user table into the core's guest registry.
    void migrateUsers();

protected:
    // Indexes of m_sizeTable.
    enum SizeIndex {
        THUMB_SMALL,
        THUMB_MEDIUM,
        THUMB_LARGE,
        VIEW_NORMAL_WIDTH,
        VIEW_NORMAL_HEIGHT,
        VIEW_LARGE_WIDTH,
        VIEW_LARGE_HEIGHT,
        SIZE_COUNT
    };

    // Source, role and profile; a failure is logged and answered, and the handler ends.
    bool checkOwner(boost::shared_ptr<Nerova::Data::Message>& msg);
    // The first step of checkOwner alone.
    bool checkSource(boost::shared_ptr<Nerova::Data::Message>& msg);
    // What every share page shows of this plug-in and its product.
    PageFrame::Site pageSite();

    // The answer to an HTTP request, from this plug-in, with the request's token.
    void postReply(boost::shared_ptr<Nerova::Data::Message>& request, std::string body, int status,
                   const std::string& contentType);
    // The answer that asks the browser for credentials; to a machine whose logins are paused,
    // a page that says so and for how long.
    void sendLoginDemand(boost::shared_ptr<Nerova::Data::Message>& request);
    // The answer to "START_UPLOAD": the page, and for the core whether to take the upload, the
    // folder it goes to and, unless negative, how many bytes its files may hold together.
    void sendSyncHTTPUploadResponse(boost::shared_ptr<Nerova::Data::Message>& request, const std::string& html, bool allow,
                                    const std::string& dirName, long long maxUploadSize = -1,
                                    const Nerova::Util::OpenedFile::Ptr& folder = Nerova::Util::OpenedFile::Ptr());

    // The guest's shares in the store's order; ids without a share are left out.
    std::vector<boost::shared_ptr<Fenwyk>> guestShares(int guestId);
    // The first of them that has not expired and holds the path, also with its links resolved.
    // Only a path the core would list or serve is looked for: never anything of the profile folder.
    boost::shared_ptr<Fenwyk> findGuestShare(int guestId, const std::string& path);
    // Whether a visitor without a login may read the path, by the same rules; location, when
    // given, gets the public share's.
    bool isPublicPath(const std::string& path, std::string* location = nullptr);
    // What a visitor reaches through a share.
    struct ShareReach {
        bool writable = false;
        // The admitting share's, a public one's for a visitor without a login.
        std::string location;
        // With logDownload, for a guest, what the path led to, opened beneath the location.
        Nerova::Util::OpenedFile::Ptr file;
    };
    // The test of doesGuestHaveAccess. With logDownload a guest's path is opened beneath the
    // share, once: what is there but lies outside it now refuses, a file is recorded in the
    // history with the size of what was opened, and the caller may hand that on.
    bool reachThroughShare(boost::shared_ptr<Nerova::Data::Message>& msg, const std::string& path, bool logDownload,
                           ShareReach& reach);
    // Tests a guest's file operation or media request against the visitor's shares, stamps it
    // and hands it to the service that performs it; the operation name chooses the rules.
    void forwardGuestRequest(boost::shared_ptr<Nerova::Data::Message>& msg);

    void onGetShare(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    // Answers the request with the page that build makes, in its turn among the page builds;
    // a build that throws is logged and answered with the not-found page.
    void answerFolderPage(boost::shared_ptr<Nerova::Data::Message>& msg, std::function<std::string()> build);
    // A download of a share's file or folder in the share's history, for the guest or as
    // "Anonymous".
    void recordDownload(const boost::shared_ptr<Fenwyk>& share, const std::string& path, long long size, int guestId);

    // A share folder page's zip requests: "action=zip" starts a job for the folder, with "zipid"
    // it polls one, and "action=download" with "zipid" hands a finished job's zip out, which is
    // deleted once sent. False, with nothing answered, for any other request. Throws only
    // before it answers.
    bool serveFolderZip(boost::shared_ptr<Nerova::Data::Message>& msg, const Poco::Net::HTMLForm& form,
                        const boost::shared_ptr<Fenwyk>& share, const std::string& folder, const std::string& subPath, int guestId);
    // Refused as a finished failure while "MaxZipJobs" jobs are being made, or "MaxZipJobsPerVisitor"
    // for the visitor (a login, else the peer's address), or the visitor keeps too many, or the
    // disk is at its free-space floor, or the folder the job opened is none of the share's.
    void startZip(boost::shared_ptr<Nerova::Data::Message>& msg, const boost::shared_ptr<Fenwyk>& share, const std::string& folder,
                  const std::string& visitor);
    // The job's progress since the last poll and, once it is done, its result; a job of another
    // folder is none.
    void pollZip(boost::shared_ptr<Nerova::Data::Message>& msg, const std::string& key, const std::string& folder);
    void downloadZip(boost::shared_ptr<Nerova::Data::Message>& msg, const std::string& key, const boost::shared_ptr<Fenwyk>& share,
                     const std::string& folder, const std::string& subPath, int guestId);
    // A new zip job. Virtual for the tests, which hold a job's walk.
    virtual CompressFolderActivity* newZipJob(const std::string& folder, const std::string& zipName);
    // Called once a new zip or pre-cache job can be found by other requests, with its key or its
    // starting request's token. A seam for the tests; it does nothing here.
    virtual void jobPublished(const std::string& id);

    // A share page's picture: its thumbnail when the query has "thumbsize", else its slide, at
    // the share's sizes, from the cache or rendered into it, answered as "image/jpeg". A
    // slide is recorded in the history. Throws before it answers; once it has answered,
    // nothing leaves it.
    void sendShareImage(boost::shared_ptr<Nerova::Data::Message>& request, boost::shared_ptr<Fenwyk> share,
                        const std::string& path, int guestId);
    // The same for the picture opened already beneath the share's location, with the
    // request's query read already.
    void sendShareImage(boost::shared_ptr<Nerova::Data::Message>& request, boost::shared_ptr<Fenwyk> share,
                        const Nerova::Util::OpenedFile::Ptr& file, int guestId, const Poco::Net::HTMLForm& query);
    // Appends the image files under the folder: JPEG, PNG and raw, hidden entries and what
    // the core refuses left out, no folder entered twice. The folder itself must open.
    void recursiveListFolder(int shareId, std::string folder, boost::shared_ptr<std::vector<std::string>> files);
    // The share's size codes in pixels.
    int getThumbSizePx(int code);
    int getViewSizeWidthPx(int code);
    int getViewSizeHeightPx(int code);

    void onGetShares(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetSharesForFilter(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetUsersForShare(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetAddUsersForShare(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetUserAccessForShare(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onSetUserAccessForShare(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onAddShare(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onUpdateShare(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onDeleteShare(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onAddUserToShare(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onDeleteUserFromShare(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetHistory(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onClearHistory(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onClearCache(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetStatus(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onSendShareToEmail(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetURLForEmail(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onShowGS(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onSetShowGS(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetCustomHeader(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onSetCustomHeader(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onStartCaching(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onCancelCaching(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onImagePreCache(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetCachingStatus(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetSharedFolderSize(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetPrivateURLForEmail(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void getCurrentlyDownloadedFiles(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onSetAllowPublicAccess(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onQuickShare(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onSendFileComplete(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onCancelSync(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onStartUpload(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onFinishUpload(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onTimer(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onStartWebDAVReq(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetGuestShares(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetFileList(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetDirectoryList(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetFSThumbImage(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetFolderJpg(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetFile(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onDownloadFile(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onStartGuestUpload(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onCreateFolder(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onRenameFile(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onDeleteFile(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onCopyFile(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onRenameOrMove(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onStartZip(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetVideoCaps(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onGetMetaDataInfo(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);
    void onSplitFilePaths(const void* sender, boost::shared_ptr<Nerova::Data::Message>& msg);

    // Which pre-cache job a handler may take over for stopping.
    // STARTED_BY_REQUEST: the job that the request with the given token started.
    enum CacheJobKind { ANY_CACHE_JOB, RUNNING_CACHE_JOB, STARTED_BY_REQUEST };
    // The current job, now marked as being stopped by the caller; null when there is none of
    // that kind or another handler is stopping it already.
    Nerova::Cache::CacheActivity* claimCacheJob(CacheJobKind kind, const std::string& token = std::string());
    // Stops a claimed job and waits for its end (without a limit for a negative time), then
    // deletes it. False when the wait ran out: the job stays recorded and unclaimed.
    bool endCacheJob(Nerova::Cache::CacheActivity* job, long timeoutMs);
    // The lister's walk, from a folder opened beneath the share; visited holds the folders
    // entered, by device and inode.
    void listPictures(const Nerova::Util::OpenedFile& folder, boost::shared_ptr<std::vector<std::string>>& files,
                      std::set<std::pair<unsigned long long, unsigned long long>>& visited);

    // The location as "addshare", "updateshare" and "quickshare" store it (absolute, without "."
    // or ".." components or a closing separator) when it may be shared; false refuses it, and
    // refusal, when given, says which rule did.
    static bool acceptLocation(const std::string& location, std::string& accepted, std::string* refusal = nullptr);

    Nerova::System::MessageDispatcher* m_dispatcher;
    std::string m_name;
    std::string m_pluginDir;
    boost::shared_ptr<FenwykDB> m_db;
    boost::shared_ptr<Nerova::Util::VirtualFS> m_vfs;
    std::string m_css;
    std::map<Poco::UUID, DownloadItem> m_downloads;
    std::map<std::string, boost::shared_ptr<CompressFolderActivity>> m_zipJobs;
    Nerova::Cache::CacheActivity* m_cacheActivity;
    // Failed share logins, keyed by the peer's address.
    Nerova::Util::AttemptsTracker m_loginAttempts;
    Nerova::Data::GuestUserManager* m_guestUsers;
    // The pre-cache job's image count and progress, for "getcachestatus".
    int m_cacheTotal;
    int m_cacheCompleted;
    int m_sizeTable[SIZE_COUNT];
    Nerova::Util::OpProcessor<FenwykPlugin> m_ops;
    // The folder pages being built and those waiting for their turn.
    PageBuilds m_pageBuilds;

    // Operations run side by side and share these members; none is held while a worker is
    // waited for.
    Poco::Mutex m_downloadsMutex;
    Poco::Mutex m_zipJobsMutex;
    // m_cacheActivity, m_cacheJobToken, m_cacheJobStopping and the two counters.
    Poco::Mutex m_cacheMutex;
    // The token of the "startcaching" request that started m_cacheActivity.
    std::string m_cacheJobToken;
    // A handler is stopping m_cacheActivity: it counts as running, and no one else waits for it.
    bool m_cacheJobStopping;
    Poco::Mutex m_loginAttemptsMutex;
    // "setallowpublicaccess" writes back the whole share it read: no rewrite by "updateshare"
    // may fall between the two.
    Poco::Mutex m_shareUpdateMutex;
};

} // namespace Fenwyk
} // namespace Nerova
