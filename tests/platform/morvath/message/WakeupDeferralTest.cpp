/*
 * Checks when a wakeup runs if it is requested inside nested stretches, each watching its own
 * count of waiters. The recorder and the test append to one list, so the order of its entries
 * shows when the wake happened.
 */
#include "morvath/message/WakeupDeferral.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using Nerova::System::Wakeup;
using Nerova::System::WakeupDeferral;

namespace {

class Recorder : public Wakeup {
public:
    explicit Recorder(std::vector<std::string>& steps) : m_steps(steps) {}
    void wake() noexcept override { m_steps.push_back("woken"); }

private:
    // The list must outlive the recorder, which a stretch may hold on to until it ends.
    std::vector<std::string>& m_steps;
};

} // namespace

TEST(WakeupDeferralTest, AWakeWaitsForTheOutermostStretchWhoseLockIsWaitedFor) {
    struct Case {
        const char* name;
        int outerWaiters;
        int innerWaiters;
        std::vector<std::string> expected;
    } cases[] = {
        {"nobody waits", 0, 0, {"woken", "inner ends", "outer ends"}},
        {"the inner lock is waited for", 0, 1, {"inner ends", "woken", "outer ends"}},
        {"the outer lock is waited for", 1, 0, {"inner ends", "outer ends", "woken"}},
        {"both are waited for", 2, 1, {"inner ends", "outer ends", "woken"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> steps;
        const std::atomic<int> outerWaiters{c.outerWaiters}, innerWaiters{c.innerWaiters};
        {
            // With counts 0 and 1 the wake is held back by the inner stretch alone: it comes after
            // "inner ends", when inner is destroyed, and before "outer ends".
            WakeupDeferral outer(outerWaiters);
            {
                WakeupDeferral inner(innerWaiters);
                WakeupDeferral::wake(std::make_shared<Recorder>(steps));
                steps.push_back("inner ends");
            }
            // The outer stretch is still open here and ends at the brace below, so a wake it holds
            // lands after this entry.
            steps.push_back("outer ends");
        }
        EXPECT_EQ(c.expected, steps) << c.name;
    }
    std::vector<std::string> steps;
    WakeupDeferral::wake(std::make_shared<Recorder>(steps));
    EXPECT_EQ(std::vector<std::string>{"woken"}, steps) << "outside any stretch, once the others have ended";
}
