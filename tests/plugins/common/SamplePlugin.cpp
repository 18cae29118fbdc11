// A minimal plug-in library for the loader tests.
#include "common/OpProcessor.h"
#include "common/PluginExports.h"

#include "morvath/message/MessageDispatcher.h"

namespace Sample {

class SamplePlugin : public Nerova::System::Service {
public:
    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return m_name; }
    bool startup(Nerova::System::MessageDispatcher*) override { return true; }
    bool shutdown() override { return true; }
    void onMessage(const void*, boost::shared_ptr<Nerova::Data::Message>& msg) { m_ops.processOperation(msg, true); }

private:
    std::string m_name = "sample";
    Nerova::Util::OpProcessor<SamplePlugin> m_ops;
};

} // namespace Sample

// Not an export: the library's default visibility must keep it out of the symbol table.
extern "C" int sampleHiddenHelper() { return 1; }

NEROVA_PLUGIN_EXPORTS(Sample::SamplePlugin, "sample", "A plug-in for tests", "1.2.3.4", "ApplicationPlugin", "")
