#pragma once

#include "morvath/message/Service.h"

#include <Poco/ClassLibrary.h>

// The eight entry points of a plug-in library: five description texts and the class-loader
// protocol. A plug-in's exports unit invokes this once with its own values; everything else in
// the library stays hidden.
#define NEROVA_PLUGIN_EXPORTS(PluginClass, Name, Description, Version, Type, URL) \
    extern "C" {                                                                  \
    POCO_LIBRARY_API const char* GetPluginName() { return Name; }                 \
    POCO_LIBRARY_API const char* GetPluginDescription() { return Description; }   \
    POCO_LIBRARY_API const char* GetPluginVersion() { return Version; }           \
    POCO_LIBRARY_API const char* GetPluginType() { return Type; }                 \
    POCO_LIBRARY_API const char* GetPluginURL() { return URL; }                   \
    POCO_LIBRARY_API void pocoInitializeLibrary() {}                              \
    POCO_LIBRARY_API void pocoUninitializeLibrary() {}                            \
    }                                                                             \
    POCO_BEGIN_MANIFEST(Nerova::System::Service)                                  \
    POCO_EXPORT_CLASS(PluginClass)                                                \
    POCO_END_MANIFEST
