#pragma once

// A started plug-in on a temp profile whose allowed root is a temp folder of real files, for
// the share pages' tests.

#include "plugins/pluginfenwyk/PluginHarness.h"

#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>

#include <fstream>
#include <string>

namespace FenwykTest {

class SharePagesTest : public StartedPluginTest {
protected:
    void SetUp() override {
        StartedPluginTest::SetUp();
        start({{"fenwyk.css", FIXTURE_CSS}});
        Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_shared.path());
    }

    // Folders and files under the allowed root, made on disk; their full paths.
    std::string folder(const std::string& relative) const {
        Poco::File(shared(relative)).createDirectories();
        return shared(relative);
    }
    std::string file(const std::string& relative, const std::string& content = "12345") const {
        Poco::File(Poco::Path(shared(relative)).parent()).createDirectories();
        std::ofstream(shared(relative), std::ios::binary) << content;
        return shared(relative);
    }
    std::string shared(const std::string& relative) const { return m_shared.path() + "/" + relative; }

    TestSupport::TempDir m_shared;
};

// The page with the footer's date and the list's file times put as fixed words.
inline std::string masked(std::string page) {
    Poco::RegularExpression("[A-Z][a-z][a-z], [0-9][0-9] [A-Z][a-z][a-z] [0-9]{4} [0-9][0-9]:[0-9][0-9]:[0-9][0-9] (GMT|[+-][0-9]{4})")
        .subst(page, "@DATE@", Poco::RegularExpression::RE_GLOBAL);
    Poco::RegularExpression("[0-9][0-9] [A-Z][a-z][a-z] [0-9]{4} [0-9][0-9]:[0-9][0-9]")
        .subst(page, "@TIME@", Poco::RegularExpression::RE_GLOBAL);
    return page;
}

} // namespace FenwykTest
