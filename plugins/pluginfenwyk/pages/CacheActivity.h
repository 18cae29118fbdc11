#pragma once

#include "morvath/util/Worker.h"


#include <boost/shared_ptr.hpp>

#include <functional>
#include <string>
#include <vector>

namespace Nerova {
namespace Cache {

// Renders the thumbnails and slides of one share's images into the core's image cache on a
// thread of its own. The plug-in holds at most one and deletes it once it has ended
// or been waited for.
class CacheActivity {
public:
    // What the job does for one image path.
    using ImageWork = std::function<void(const std::string& path, int shareId)>;

    CacheActivity(boost::shared_ptr<std::vector<std::string>> files, int shareId, int thumbSizePx, int viewSizeWidthPx,
                  int viewSizeHeightPx, ImageWork work);
    // Stops the job and waits for its end without a limit before the list goes.
    ~CacheActivity();

    CacheActivity(const CacheActivity&) = delete;
    CacheActivity& operator=(const CacheActivity&) = delete;

    Nerova::Util::Worker<CacheActivity>& activity();

private:
    void run();

    Nerova::Util::Worker<CacheActivity> m_activity;
    boost::shared_ptr<std::vector<std::string>> m_files;
    int m_shareId;
    int m_thumbSizePx;
    int m_viewSizeWidthPx;
    int m_viewSizeHeightPx;
    ImageWork m_work;
};

} // namespace Cache
} // namespace Nerova
