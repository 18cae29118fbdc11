// The image pre-cache worker.
#include "pluginfenwyk/pages/CacheActivity.h"

namespace Nerova {
namespace Cache {

CacheActivity::CacheActivity(boost::shared_ptr<std::vector<std::string>> files, int shareId, int thumbSizePx,
                             int viewSizeWidthPx, int viewSizeHeightPx, ImageWork work)
    : m_activity(this, &CacheActivity::run), m_files(files), m_shareId(shareId), m_thumbSizePx(thumbSizePx),
      m_viewSizeWidthPx(viewSizeWidthPx), m_viewSizeHeightPx(viewSizeHeightPx), m_work(std::move(work)) {}

CacheActivity::~CacheActivity() {
    // The run reads the list and the work: both must outlive it.
    m_activity.stop();
    m_activity.wait();
}

Nerova::Util::Worker<CacheActivity>& CacheActivity::activity() { return m_activity; }

void CacheActivity::run() {
    const std::size_t count = m_files ? m_files->size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string path = (*m_files)[i];
        if (m_work) m_work(path, m_shareId);
        // Looked at only after the image in progress is done and reported.
        if (m_activity.isStopped()) break;
    }
}

} // namespace Cache
} // namespace Nerova
