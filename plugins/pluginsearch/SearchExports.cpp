// The library's entry points: description texts and the class-loader manifest.
#include "pluginsearch/SearchPlugin.h"

#include "common/PluginExports.h"

NEROVA_PLUGIN_EXPORTS(Nerova::Search::SearchPlugin, "search", "Search Plugin", "3.63.0.22289", "ApplicationPlugin",
                      "ui/search/index.html")
