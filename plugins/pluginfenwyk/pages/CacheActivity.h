#pragma once

#include "morvath/message/Message.h"
#include "morvath/util/Worker.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace Nerova {
namespace Cache {

// Renders the thumbnails and slides of one share's images into the core's image cache on a
// thread of its own, and reports each image to the share plug-in with an "imageprecache"
// message. The plug-in holds at most one and deletes it once it has ended or been waited for.
class CacheActivity {
public:
    // Each picture is drawn only when it is opened beneath shareLocation (by the core's rules
    // alone with "/").
    CacheActivity(boost::shared_ptr<std::vector<std::string>> files, int shareId, int thumbSizePx, int viewSizeWidthPx,
                  int viewSizeHeightPx, const std::string& shareLocation = "/");
    // Stops the job and waits for its end without a limit before the list goes.
    ~CacheActivity();

    CacheActivity(const CacheActivity&) = delete;
    CacheActivity& operator=(const CacheActivity&) = delete;

    Nerova::Util::Worker<CacheActivity>& activity();

    // The job: every path in turn; a stop is noticed after the image in progress.
    void run();
    // Renders and stores what is missing or outdated of one image, then reports it.
    void cacheImage(const std::string& path, int shareId);
    // Posts a progress message with owner rights through the core's dispatcher.
    void sendCachedImage(boost::shared_ptr<Nerova::Data::Message>& msg);

private:
    Nerova::Util::Worker<CacheActivity> m_activity;
    boost::shared_ptr<std::vector<std::string>> m_files;
    int m_shareId;
    int m_thumbSizePx;
    int m_viewSizeWidthPx;
    int m_viewSizeHeightPx;
    std::string m_shareLocation;
};

} // namespace Cache
} // namespace Nerova
