/*
 * Loads the built plug-in library through Poco's class loader and checks what shows only there:
 * the manifest, the exported text functions and the archives built next to it. The first test
 * looks at the library and at a plug-in that is never started, the second runs one through its
 * whole life. In both, the plug-in object must be destroyed before the library is unloaded,
 * because its code and its virtual table live there.
 */
#include "plugins/pluginfenwyk/PluginHarness.h"

#include "support/TextFile.h"

#include "morvath/message/Service.h"
#include "morvath/runtime/PoManager.h"
#include "morvath/util/HTTP.h"

#include <Poco/ClassLoader.h>
#include <Poco/File.h>
#include <Poco/Manifest.h>
#include <Poco/SharedLibrary.h>

namespace {

using namespace FenwykTest;
using Loader = Poco::ClassLoader<Nerova::System::Service>;
using TextExport = const char* (*)();
using TestSupport::readFile;

// Has to match the name under which the library's manifest lists the class, namespaces included.
const char* const CLASS_NAME = "Nerova::Fenwyk::FenwykPlugin";

// Unrelated to the service class; it serves only to ask the library for a manifest of the wrong
// type.
struct OtherBase {
    virtual ~OtherBase() = default;
};

class FenwykLoaderTest : public ProfileTest {};

TEST_F(FenwykLoaderTest, BuiltLibraryLoadsDescribesItselfAndCreatesThePlugin) {
    Loader loader;
    loader.loadLibrary(FENWYK_PLUGIN_PATH);
    const Poco::Manifest<Nerova::System::Service>* manifest = loader.findManifest(FENWYK_PLUGIN_PATH);
    ASSERT_NE(nullptr, manifest);
    EXPECT_EQ(1u, manifest->size());
    EXPECT_TRUE(loader.canCreate(CLASS_NAME));

    // A second handle on the same library, used to look up plain symbols. It is unloaded
    // separately from the loader's own.
    Poco::SharedLibrary library(FENWYK_PLUGIN_PATH);
    const std::pair<const char*, const char*> exports[] = {
        {"GetPluginName", "fenwyk"},
        {"GetPluginDescription", "Share files and photos directly from your desktop"},
        {"GetPluginVersion", "3.63.0.22289"},
        {"GetPluginType", "ApplicationPlugin"},
        {"GetPluginURL", ""}};
    for (const auto& e : exports) {
        ASSERT_TRUE(library.hasSymbol(e.first)) << e.first;
        // getSymbol() returns an untyped pointer, so nothing checks the cast: the type must agree
        // with the exported function's signature.
        EXPECT_STREQ(e.second, reinterpret_cast<TextExport>(library.getSymbol(e.first))()) << e.first;
    }

    // create() hands the object over to the caller, hence the owning pointer.
    std::unique_ptr<Nerova::System::Service> plugin(loader.create(CLASS_NAME));
    ASSERT_TRUE(plugin);
    EXPECT_EQ("fenwyk", plugin->name());
    EXPECT_STREQ("fenwyk", reinterpret_cast<TextExport>(library.getSymbol("GetPluginName"))());
    // instance() is meant for classes exported as singletons and throws for one that is created on
    // demand.
    EXPECT_THROW(loader.instance(CLASS_NAME), Poco::InvalidAccessException);

    using Build = bool (*)(Poco::ManifestBase*);
    Poco::Manifest<OtherBase> other;
    // The library compares the type of the manifest it is given with its own. On a mismatch it
    // answers false and adds nothing.
    EXPECT_FALSE(reinterpret_cast<Build>(library.getSymbol("pocoBuildManifest"))(&other));
    EXPECT_EQ(0u, other.size());

    // The object goes first, then both handles.
    plugin.reset();
    library.unload();
    loader.unloadLibrary(FENWYK_PLUGIN_PATH);
}

// The core's whole road with the built plug-in directory: load, init, startup, messages,
// shutdown, destroy, unload.
TEST_F(FenwykLoaderTest, BuiltPluginRunsItsLifeOnATempProfile) {
    Collector replies;
    ASSERT_TRUE(replies.registered());
    Loader loader;
    loader.loadLibrary(FENWYK_PLUGIN_PATH);
    {
        // Lives in an inner block, so that it is destroyed before the library is unloaded below.
        std::unique_ptr<Nerova::System::Service> plugin(loader.create(CLASS_NAME));
        ASSERT_TRUE(plugin->init(FENWYK_PLUGIN_DIR));
        ASSERT_TRUE(plugin->startup(Nerova::Dispatcher()));
        EXPECT_TRUE(Poco::File(dataDir() + "/fenwyk.db").exists());
        EXPECT_TRUE(Nerova::PoManager()->isMounted(std::string(FENWYK_PLUGIN_DIR) + "translations.zip"));

        // Our own catalogue answers the gate's texts.
        Nerova::API::ProfileManager::setSetting("Language", "german");
        const std::string refused = newToken();
        // The operation refuses an anonymous caller, and the refusal carries a translated text.
        // The German wording can appear only if the mounted catalogue is used.
        Nerova::Dispatcher()->postMessage(request("getsharedfoldersize", refused, ANONYMOUS));
        MessagePtr reply = replies.waitForToken(refused);
        ASSERT_TRUE(reply);
        EXPECT_EQ(Nerova::Util::HTTP::getXMLResult("Authentication Failed", false, "Ungültige Rolle"), body(reply));

        // Our own style sheet is in the pages.
        const std::string demand = newToken();
        Nerova::Dispatcher()->postMessage(request("force_auth.gif", demand, ANONYMOUS));
        reply = replies.waitForToken(demand);
        ASSERT_TRUE(reply);
        // Read from the resources directory, not from the built archive, so an archive with an
        // outdated sheet would fail here.
        const std::string css = readFile(std::string(FENWYK_RESOURCES_DIR) + "fenwyk.css");
        // With an empty text, the search below would be satisfied by an empty style element.
        ASSERT_FALSE(css.empty());
        EXPECT_NE(std::string::npos, body(reply).find("<style type=\"text/css\">" + css + "</style>"));

        const std::string sheet = newToken();
        // The same sheet requested by name must come back unchanged, under its own content type.
        Nerova::Dispatcher()->postMessage(request("fenwyk.css", sheet, ANONYMOUS));
        reply = replies.waitForToken(sheet);
        ASSERT_TRUE(reply);
        EXPECT_EQ(css, body(reply));
        EXPECT_EQ("text/css", response(reply, "Content-Type"));

        EXPECT_TRUE(plugin->shutdown());
        EXPECT_FALSE(Nerova::Dispatcher()->isServiceRegistered("fenwyk"));
        EXPECT_FALSE(Nerova::PoManager()->isMounted(std::string(FENWYK_PLUGIN_DIR) + "translations.zip"));
    }
    // Nothing of the library's may still run when it goes.
    settle();
    loader.unloadLibrary(FENWYK_PLUGIN_PATH);
}

} // namespace
