#pragma once

#include "morvath/Api.h"

#include <Poco/Timestamp.h>

namespace Nerova {
namespace System {

// How long a transfer may take: after a grace it must keep up a minimum rate, and it never
// outlasts its total time when it has one. The clock starts when the transfer does.
class MORVATH_API TransferPace {
public:
    // No limit.
    TransferPace() = default;
    TransferPace(long graceMs, long long minBytesPerSecond, long totalMs = 0);

    void start(const Poco::Timestamp& at = Poco::Timestamp());
    bool limited() const { return m_minRate > 0 || m_totalUs > 0; }
    bool started() const { return m_started; }
    // When the transfer must have moved more than done bytes since its start; the latest
    // time there is when nothing limits it.
    Poco::Timestamp deadline(long long done) const;

private:
    Poco::Timestamp::TimeDiff m_graceUs = 0;
    long long m_minRate = 0;
    Poco::Timestamp::TimeDiff m_totalUs = 0;
    Poco::Timestamp m_start;
    bool m_started = false;
};

} // namespace System
} // namespace Nerova
