/*
 * Checks the plug-in's small text helpers and the addresses it gives out, mostly by running tables
 * of inputs through the in-place replacer and the path splitter.
 */
#include "plugins/pluginfenwyk/PluginHarness.h"

namespace {

using namespace FenwykTest;

// In the third case each of the three letters becomes two, so "aaa" ends as six; a scan that went
// back over inserted text would never finish.
TEST(FenwykUtilitiesTest, SearchAndReplaceNeverSearchesWhatItInserted) {
    struct Case {
        std::string text, from, to, result;
    } cases[] = {
        {"a##TABS##b##TABS##c", "##TABS##", "x", "axbxc"},
        {"a##TABS##b##TABS##", "##TABS##", "##TABS####TABS##", "a##TABS####TABS##b##TABS####TABS##"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"##TABS##", "##TABS##", "", ""},
        {"none here", "##TABS##", "x", "none here"},
        {"left as it is", "", "x", "left as it is"},
    };
    Nerova::Fenwyk::FenwykPlugin plugin;
    for (Case c : cases) {
        // Taken before the call, which overwrites c.text with its result.
        const std::string label = c.text + " / " + c.from;
        plugin.searchAndReplace(c.text, c.from, c.to);
        EXPECT_EQ(c.result, c.text) << label;
    }
}

TEST(FenwykUtilitiesTest, SplitIntoPartsCutsAtTheFirstSlashOnly) {
    struct Case {
        std::string path, first, rest;
    } cases[] = {
        {"photos", "photos", "kept"},
        {"photos/2010/a.jpg", "photos", "2010/a.jpg"},
        {"photos/", "photos", ""},
        {"", "", "kept"},
        {"/x", "", "x"},
    };
    for (const Case& c : cases) {
        // Preset so that an untouched output shows: "photos" has no slash and leaves rest at
        // "kept", while "photos/" empties it.
        std::string first = "old", rest = "kept";
        Nerova::Fenwyk::splitIntoParts(c.path, first, rest);
        EXPECT_EQ(c.first, first) << c.path;
        EXPECT_EQ(c.rest, rest) << c.path;
    }
}

TEST(FenwykUtilitiesTest, AddressesOfTheSharePagesAndTheProduct) {
    Nerova::Fenwyk::FenwykPlugin plugin;
    EXPECT_EQ("/app/fenwyk/share/", plugin.getShareURL());
    // Cleared first, so the fallback is seen whatever value was set before.
    Nerova::CustomizationManager()->removeCustomizationValue("PRODUCT_WEBSITE_URL");
    EXPECT_EQ("/", Nerova::Fenwyk::getProductWebsite()) << "the server's own home";
    Nerova::CustomizationManager()->setCustomizationValue("PRODUCT_WEBSITE_URL", "https://acme.example");
    EXPECT_EQ("https://acme.example", Nerova::Fenwyk::getProductWebsite());
    Nerova::CustomizationManager()->removeCustomizationValue("PRODUCT_WEBSITE_URL");
}

} // namespace
