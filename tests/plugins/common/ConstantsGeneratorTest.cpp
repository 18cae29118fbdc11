/*
 * Runs the generator script under python3 into a temporary file and requires its output to match
 * the header in the source tree exactly.
 */
#include <Poco/Environment.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string readFile(const std::string& path) {
    Poco::FileInputStream in(path);
    std::string text;
    Poco::StreamCopier::copyToString(in, text);
    return text;
}

// The header is committed; this catches an edit to one without the other.
TEST(ConstantsGeneratorTest, ScriptReproducesTheCommittedHeader) {
    Poco::Path python;
    if (!Poco::Path::find(Poco::Environment::get("PATH", ""), "python3", python)) {
        GTEST_SKIP() << "python3 not on PATH";
    }
    // The tree is found from __FILE__: parent() drops the file name, and the three pops drop
    // common, plugins and tests, which leaves the root.
    Poco::Path root = Poco::Path(__FILE__).makeAbsolute().parent();
    root.popDirectory();
    root.popDirectory();
    root.popDirectory();
    const std::string script = Poco::Path(root, "scripts/gen_constants.py").toString();
    const std::string header = Poco::Path(root, "plugins/common/Constants.h").toString();

    Poco::TemporaryFile out;
    std::vector<std::string> args{script, out.path()};
    Poco::ProcessHandle handle = Poco::Process::launch(python.toString(), args);
    // The wait must come before the read below, or the output could still be half written.
    ASSERT_EQ(handle.wait(), 0);

    EXPECT_EQ(readFile(out.path()), readFile(header));
}

} // namespace
