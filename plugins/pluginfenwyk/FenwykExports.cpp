#include "common/PluginExports.h"
#include "pluginfenwyk/FenwykPlugin.h"

NEROVA_PLUGIN_EXPORTS(Nerova::Fenwyk::FenwykPlugin, "fenwyk", "Share files and photos directly from your desktop",
                      "3.63.0.22289", "ApplicationPlugin", "")
