// The search's XML answers over names that file systems and attackers give.
#include "SearchHarness.h"

#include "support/HostileText.h"

#include <algorithm>

using namespace SearchTest;
using TestSupport::HostileName;
using TestSupport::ParsedXML;

namespace {

// Turns a parse failure into text, so that a failed comparison prints the offending answer and the
// loop goes on to the next name.
std::string parsedText(const std::string& xml, const std::string& tag, unsigned long index = 0) {
    try {
        return ParsedXML(xml).text(tag, index);
    } catch (Poco::Exception& e) {
        return "not well-formed (" + e.displayText() + "): " + xml;
    }
}

} // namespace

class SearchXMLTest : public SearchHarness {};

TEST_F(SearchXMLTest, HitsSettingsAndTheHomeFolderStayWellFormed) {
    int n = 0;
    for (const HostileName& name : TestSupport::hostileNames()) {
        // Names with a NUL or a "/" cannot be created on disk.
        if (!name.fileName) continue;
        SCOPED_TRACE(name.label);
        TestSupport::TempDir folder;
        const std::string prefix = "h" + std::to_string(n++);
        writeFile(folder.file(prefix + name.raw + ".txt"), 1);
        // A folder's hit is named without its last extension.
        Poco::File(folder.file(prefix + "dir" + name.raw + ".x")).createDirectories();
        ASSERT_EQ(ok("search", 1), search(prefix + "*", folder.path()));
        std::vector<std::string> names;
        // Hits may be spread over several status answers, so names are gathered until one reports
        // completion. A hit reported twice or never makes the comparison below fail.
        for (bool completed = false; !completed;) {
            const std::string status = request("getstatus");
            try {
                ParsedXML parsed(status);
                for (unsigned long i = 0; i < parsed.count("name"); ++i) names.push_back(parsed.text("name", i));
                completed = parsed.text("completed") == "1";
            } catch (Poco::Exception& e) {
                FAIL() << e.displayText() << " in " << status;
            }
        }
        // For the raw name "cut \xe2", the fourth one used, the folder "h3dircut \xe2.x" is
        // expected as "h3dircut " followed by U+FFFD. Both lists are sorted because the order of
        // hits is not part of the check.
        std::vector<std::string> expected{prefix + name.parsed + ".txt", prefix + "dir" + name.parsed};
        std::sort(expected.begin(), expected.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(expected, names);

        ASSERT_EQ(ok("setconfigvalue", 1), request("setconfigvalue", "", query({{"defaultloc", name.raw}})));
        EXPECT_EQ(name.parsed, parsedText(request("getconfigvalue"), "value"));
        TestSupport::ScopedEnv home("HOME", "/home/" + name.raw);
        EXPECT_EQ("/home/" + name.parsed + "/", parsedText(request("getuserhomepath"), "path"));
    }
}
