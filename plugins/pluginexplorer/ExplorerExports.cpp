// The library's entry points: description texts and the class-loader manifest.
#include "pluginexplorer/ExplorerPlugin.h"

#include "common/PluginExports.h"

NEROVA_PLUGIN_EXPORTS(Nerova::Explorer::ExplorerPlugin, "explorer", "Web based File Manager", "3.63.0.22289",
                      "ApplicationPlugin", "")
