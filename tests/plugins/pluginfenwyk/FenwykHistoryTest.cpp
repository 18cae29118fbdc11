/*
 * Checks which fields the history record's constructors set and how its XML form escapes and
 * formats them.
 */
#include "pluginfenwyk/FenwykHistory.h"

#include "morvath/PathUtil.h"

#include <gtest/gtest.h>

namespace {

using Nerova::Fenwyk::FenwykHistory;

TEST(HistoryRecordTest, ConstructorsAndXML) {
    // The size lies beyond 32 bits, so a narrowing anywhere on the way would change the XML.
    // Without an id argument the id stays 0.
    FenwykHistory upload(3, "/data/a & b <c>.txt", 5000000000LL, "2010-03-07 18:05:09", 7, "<bob> & 'al'", true);
    EXPECT_EQ(0, upload.historyId);
    EXPECT_TRUE(upload.isUpload);
    upload.historyId = 12;
    // Size and date are expected through the same helpers, because the local time depends on the
    // machine's time zone.
    EXPECT_EQ("<history><id>12</id><shareid>3</shareid><sharelocation>/data/a &amp; b &lt;c&gt;.txt</sharelocation>"
              "<filesize>" + Nerova::Util::readableFileSize(5000000000LL, 0) + "</filesize>"
              "<date>" + Nerova::Util::localTimeStrFromUTCStr("2010-03-07 18:05:09") + "</date>"
              "<userid>7</userid><username>&lt;bob&gt; &amp; &apos;al&apos;</username></history>",
              upload.toXML());

    // Leaving out the last argument makes the record a download.
    FenwykHistory download(3, "/x", 1, "2010-03-07 18:05:09", 7, "bob");
    EXPECT_EQ(0, download.historyId);
    EXPECT_FALSE(download.isUpload);
    FenwykHistory withId(9, 3, "/x", 1, "2010-03-07 18:05:09", 7, "bob");
    EXPECT_EQ(9, withId.historyId);
    EXPECT_EQ(3, withId.shareId);
    EXPECT_FALSE(withId.isUpload);
    FenwykHistory empty;
    EXPECT_EQ(0, empty.historyId);
    EXPECT_EQ("", empty.shareLocation);
}

} // namespace
