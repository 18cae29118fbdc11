/*
 * Checks that a file being uploaded appears under its final name only when stored, and that one
 * left unstored vanishes. An upload works in a folder whose descriptor the fixture opens and
 * closes; bytes are added with write, and store then either gives the name or reports it taken.
 * Both tests run once for each of the two modes, which differ in whether the unfinished file shows
 * in the folder.
 */
#include "morvath/http/UploadFile.h"

#include "support/TempDir.h"
#include "support/TextFile.h"

#include <Poco/DirectoryIterator.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>

using Nerova::System::UploadFile;

namespace {

class UploadFileTest : public ::testing::TestWithParam<UploadFile::Mode> {
protected:
    void SetUp() override { m_fd = ::open(m_dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
    void TearDown() override { ::close(m_fd); }

    // Dot files are listed too, so a leftover hidden name would show.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (Poco::DirectoryIterator it(m_dir.path()), end; it != end; ++it) out.insert(it.name());
        return out;
    }
    std::string read(const std::string& name) const { return TestSupport::readFile(m_dir.file(name)); }

    TestSupport::TempDir m_dir;
    int m_fd = -1;
};

} // namespace

TEST_P(UploadFileTest, AFileGetsItsNameOnlyOnceItIsWholeAndNeverTakesAnothersName) {
    std::unique_ptr<UploadFile> file(new UploadFile(m_fd, m_dir.path(), GetParam()));
    file->write("first ", 6);
    file->write("bytes", 5);
    EXPECT_EQ(11, file->size());
    if (GetParam() == UploadFile::HIDDEN_NAME) {
        EXPECT_EQ(0u, file->hiddenName().find(".upload-"));
        EXPECT_EQ(std::set<std::string>{file->hiddenName()}, names()) << "only the hidden name while it is written";
    } else {
        EXPECT_TRUE(names().empty()) << "no name at all while it is written";
    }
    EXPECT_EQ(UploadFile::STORED, file->store("a.txt"));
    // Destroying the object after a successful store must leave the file in place.
    file.reset();
    EXPECT_EQ(std::set<std::string>{"a.txt"}, names());
    EXPECT_EQ("first bytes", read("a.txt"));

    UploadFile second(m_fd, m_dir.path(), GetParam());
    second.write("other", 5);
    EXPECT_EQ(UploadFile::NAME_TAKEN, second.store("a.txt"));
    EXPECT_EQ("first bytes", read("a.txt")) << "nothing is replaced";
}

TEST_P(UploadFileTest, AFileThatIsNotStoredLeavesNothing) {
    {
        // The inner scope ends the object's life before the folder is listed, as an unstored file
        // is gone only then.
        UploadFile file(m_fd, m_dir.path(), GetParam());
        file.write("half", 4);
    }
    {
        // The temporary stream closes at the end of the statement, so "old" is on disk before the
        // upload tries the name.
        std::ofstream(m_dir.file("taken.txt")) << "old";
        UploadFile file(m_fd, m_dir.path(), GetParam());
        file.write("new", 3);
        EXPECT_EQ(UploadFile::NAME_TAKEN, file.store("taken.txt"));
    }
    EXPECT_EQ(std::set<std::string>{"taken.txt"}, names());
    EXPECT_EQ("old", read("taken.txt"));
}

INSTANTIATE_TEST_SUITE_P(Modes, UploadFileTest, ::testing::Values(UploadFile::UNNAMED_WHERE_SUPPORTED, UploadFile::HIDDEN_NAME));
