// The library's exports and the plug-in's class-loader manifest.
#include "common/PluginExports.h"
#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykVersion.h"

NEROVA_PLUGIN_EXPORTS(Nerova::Fenwyk::FenwykPlugin, "fenwyk", "Share files and photos directly from your desktop",
                      Nerova::Fenwyk::FENWYK_VERSION, "ApplicationPlugin", "")
