#pragma once

#include "SearchHarness.h"

namespace SearchTest {

// One tree for the searches, every time set explicitly to a whole second (UTC):
//
//   photo.JPG 100 B 2010-05-01 13:45:00     myphoto.png 99 B 2010-05-01 13:45:01
//   a.jpg, a.jpg.bak 10 B 2011-01-01        archive.tar.gz 1000 B 2012-06-15 08:30:00
//   README 5 B 2009-12-31 23:59:59          abbc, axb, "Q&A <1>.txt" 1 B 2012-01-01
//   .hidden.jpg, .cache/deep.jpg            hidden: never counted
//   holiday.2010/ 2010-08-01 10:00:00       beach.jpg 200 B, same time
//   holiday.2010/MyPhotos/ 2008-01-01       c.JPG 300 B, same time; up -> the root
//   sideways -> holiday.2010/MyPhotos       dangling -> nowhere
//   the root itself 2013-01-01
class FixtureTree {
public:
    FixtureTree() {
        const std::string r = root();
        auto file = [&](const std::string& name, std::size_t size, int y, int mo, int d, int h, int mi, int s) {
            writeFile(r + name, size);
            setTime(r + name, y, mo, d, h, mi, s);
        };
        Poco::File(r + ".cache").createDirectories();
        Poco::File(r + "holiday.2010/MyPhotos").createDirectories();
        file("photo.JPG", 100, 2010, 5, 1, 13, 45, 0);
        file("myphoto.png", 99, 2010, 5, 1, 13, 45, 1);
        file("a.jpg", 10, 2011, 1, 1, 0, 0, 0);
        file("a.jpg.bak", 10, 2011, 1, 1, 0, 0, 0);
        file("archive.tar.gz", 1000, 2012, 6, 15, 8, 30, 0);
        file("README", 5, 2009, 12, 31, 23, 59, 59);
        file("abbc", 1, 2012, 1, 1, 0, 0, 0);
        file("axb", 1, 2012, 1, 1, 0, 0, 0);
        file("Q&A <1>.txt", 1, 2012, 1, 1, 0, 0, 0);
        file(".hidden.jpg", 1, 2012, 1, 1, 0, 0, 0);
        file(".cache/deep.jpg", 1, 2012, 1, 1, 0, 0, 0);
        file("holiday.2010/beach.jpg", 200, 2010, 8, 1, 10, 0, 0);
        file("holiday.2010/MyPhotos/c.JPG", 300, 2008, 1, 1, 0, 0, 0);
        Poco::File(r).linkTo(r + "holiday.2010/MyPhotos/up");
        Poco::File(r + "holiday.2010/MyPhotos").linkTo(r + "sideways");
        Poco::File(r + "nowhere").linkTo(r + "dangling");
        setTime(r + "holiday.2010/MyPhotos", 2008, 1, 1, 0, 0, 0);
        setTime(r + "holiday.2010", 2010, 8, 1, 10, 0, 0);
        setTime(r + ".cache", 2012, 1, 1, 0, 0, 0);
        setTime(r, 2013, 1, 1, 0, 0, 0);
    }

    // Ends with "/".
    std::string root() const { return m_dir.path() + "/"; }
    // The root as given, without its separator.
    std::string bare() const { return m_dir.path(); }

private:
    TestSupport::TempDir m_dir;
};

} // namespace SearchTest
