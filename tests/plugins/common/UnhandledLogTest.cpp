/*
 * Throws three kinds of value and checks the one error line that logUnhandled writes for each.
 */
#include "common/UnhandledLog.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

TEST(LogUnhandledTest, NamesTheKindOfWhatWasThrown) {
    // The Poco line holds the display text, the class name and the bare message. className()
    // depends on the compiler, so the expected text asks Poco for it.
    const struct {
        std::function<void()> raise;
        std::string line;
    } cases[] = {
        {[] { throw Poco::NotFoundException("no such share"); },
         "onMessage Caught UnHandled Poco::Exception : Not found: no such share: " +
             std::string(Poco::NotFoundException().className()) + " : no such share"},
        {[] { throw std::runtime_error("disk gone"); }, "onMessage Caught UnHandled std::exception : disk gone"},
        {[] { throw 7; }, "onMessage Caught UnHandled Unknown Exception "},
    };
    for (const auto& c : cases) {
        TestSupport::LogCapture log("UnhandledLogTest");
        try {
            c.raise();
        } catch (...) {
            // The call gets no exception argument, so it has to stand inside the catch block,
            // where the current exception can be fetched.
            Nerova::Common::logUnhandled(Poco::Logger::get("UnhandledLogTest"), "onMessage");
        }
        ASSERT_EQ(1u, log.lines().size()) << c.line;
        EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
        EXPECT_EQ(c.line, log.lines()[0].text);
    }
}
