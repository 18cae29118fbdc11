/*
 * Turns the bytes moved so far into the moment by which more must have moved: the grace plus the
 * time those bytes take at the minimum rate, capped by the total time and counted from start().
 * Before start() it counts from now.
 */
#include "morvath/http/TransferPace.h"

#include <algorithm>

namespace Nerova {
namespace System {

TransferPace::TransferPace(long graceMs, long long minBytesPerSecond, long totalMs)
    : m_graceUs(static_cast<Poco::Timestamp::TimeDiff>(graceMs) * 1000), m_minRate(std::max(0LL, minBytesPerSecond)),
      m_totalUs(static_cast<Poco::Timestamp::TimeDiff>(std::max(0L, totalMs)) * 1000) {}

void TransferPace::start(const Poco::Timestamp& at) {
    m_start = at;
    m_started = true;
}

Poco::Timestamp TransferPace::deadline(long long done) const {
    if (!limited()) return Poco::Timestamp(Poco::Timestamp::TIMEVAL_MAX);
    const Poco::Timestamp start = m_started ? m_start : Poco::Timestamp();
    // Far enough for any real transfer, and no overflow however much has moved.
    const Poco::Timestamp::TimeDiff LONG_AGO_US = 100LL * 365 * 24 * 3600 * 1000000;
    Poco::Timestamp::TimeDiff allowed = LONG_AGO_US;
    if (m_minRate > 0) {
        // Whole seconds and the rest are scaled apart to keep the products small: 2500 bytes at
        // 1000 a second give 2 s and 500000 us.
        const long long seconds = std::max(0LL, done) / m_minRate;
        const long long rest = std::max(0LL, done) % m_minRate;
        allowed = std::min<Poco::Timestamp::TimeDiff>(LONG_AGO_US, m_graceUs + seconds * 1000000 + rest * 1000000 / m_minRate);
    }
    if (m_totalUs > 0) allowed = std::min(allowed, m_totalUs);
    return start + allowed;
}

} // namespace System
} // namespace Nerova
