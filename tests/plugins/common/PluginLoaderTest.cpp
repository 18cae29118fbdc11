/*
 * Loads a sample plug-in library and checks what it offers from outside. The class loader reads
 * the library's manifest and creates the object, while a second handle to the same library looks
 * up exported functions by name. Objects made from the library must be gone before it is unloaded.
 */
#include "morvath/message/Service.h"

#include <Poco/ClassLoader.h>
#include <Poco/Manifest.h>
#include <Poco/SharedLibrary.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Loader = Poco::ClassLoader<Nerova::System::Service>;
using TextExport = const char* (*)();

struct OtherBase {
    virtual ~OtherBase() = default;
};

} // namespace

TEST(PluginLoaderTest, LoadsDescribesAndCreatesThePlugin) {
    Loader loader;
    loader.loadLibrary(SAMPLE_PLUGIN_PATH);
    const Poco::Manifest<Nerova::System::Service>* manifest = loader.findManifest(SAMPLE_PLUGIN_PATH);
    ASSERT_NE(nullptr, manifest);
    EXPECT_EQ(1u, manifest->size());
    ASSERT_TRUE(loader.findClass("Sample::SamplePlugin"));
    EXPECT_TRUE(loader.canCreate("Sample::SamplePlugin"));

    Poco::SharedLibrary library(SAMPLE_PLUGIN_PATH);
    struct Case {
        const char* symbol;
        const char* value;
    } cases[] = {{"GetPluginName", "sample"},
                 {"GetPluginDescription", "A plug-in for tests"},
                 {"GetPluginVersion", "1.2.3.4"},
                 {"GetPluginType", "ApplicationPlugin"},
                 {"GetPluginURL", ""}};
    for (const Case& c : cases) {
        ASSERT_TRUE(library.hasSymbol(c.symbol)) << c.symbol;
        // getSymbol returns an untyped pointer, so TextExport must match the exported function's
        // real signature; neither compiler nor loader checks it.
        auto get = reinterpret_cast<TextExport>(library.getSymbol(c.symbol));
        EXPECT_STREQ(c.value, get()) << c.symbol;
    }

    std::unique_ptr<Nerova::System::Service> plugin(loader.create("Sample::SamplePlugin"));
    ASSERT_TRUE(plugin);
    EXPECT_EQ("sample", plugin->name());
    EXPECT_STREQ("sample", reinterpret_cast<TextExport>(library.getSymbol("GetPluginName"))())
        << "the exports answer the same once the object exists";
    EXPECT_THROW(loader.instance("Sample::SamplePlugin"), Poco::InvalidAccessException) << "no shared instance";
    // The object's destructor lives in the library, so it has to run before the two handles let
    // the library go.
    plugin.reset();
    library.unload();
    loader.unloadLibrary(SAMPLE_PLUGIN_PATH);
}

TEST(PluginLoaderTest, RefusesAManifestOfAnotherBaseClass) {
    Poco::SharedLibrary library(SAMPLE_PLUGIN_PATH);
    using Build = bool (*)(Poco::ManifestBase*);
    auto build = reinterpret_cast<Build>(library.getSymbol("pocoBuildManifest"));
    Poco::Manifest<OtherBase> other;
    // The builder refuses a manifest made for another base class and adds nothing to it; the class
    // loader turns that refusal into the exception below.
    EXPECT_FALSE(build(&other));
    EXPECT_EQ(0u, other.size());
    Poco::ClassLoader<OtherBase> loader;
    EXPECT_THROW(loader.loadLibrary(SAMPLE_PLUGIN_PATH), Poco::LibraryLoadException);
}

TEST(PluginLoaderTest, ExportsOnlyTheEntryPoints) {
    Poco::SharedLibrary library(SAMPLE_PLUGIN_PATH);
    for (const char* symbol : {"pocoBuildManifest", "pocoInitializeLibrary", "pocoUninitializeLibrary"})
        EXPECT_TRUE(library.hasSymbol(symbol)) << symbol;
    // The helper has C linkage, so this plain name would be found if the library exported it.
    EXPECT_FALSE(library.hasSymbol("sampleHiddenHelper"));
}
