#pragma once

#include "morvath/Api.h"
#include "morvath/message/Service.h"

#include <Poco/ClassLoader.h>
#include <Poco/Mutex.h>

#include <string>
#include <vector>

namespace Nerova {
namespace System {

class MessageDispatcher;

// Loads the plug-ins: every folder that holds a plug-in library ("lib<folder>.so", or the one
// "lib*.so" there) beside its "resource.zip" and "translations.zip". A plug-in folder is
// either named in the list itself or is a sub-folder of one that is named. Each service the
// library exports is created, given "<folder>/" through init and the dispatcher through
// startup. Stopping runs the other way round.
class MORVATH_API PluginManager {
public:
    PluginManager();
    ~PluginManager();

    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    // Loads what the folders hold, in the order given and by name within a folder; returns how
    // many plug-ins started. A plug-in that fails is logged and left out.
    int loadAll(const std::vector<std::string>& folders, MessageDispatcher* dispatcher);
    // In reverse order: shutdown and delete each plug-in, wait for the work they left on the
    // thread pools, then unload the libraries.
    void unloadAll();

    bool isPluginNameLoaded(const std::string& name) const;
    std::vector<std::string> loadedPluginNames() const;

private:
    struct Loaded {
        std::string name;
        Service* service;
    };

    // library: the folder's plug-in library, as libraryOf found it.
    void loadFolder(const std::string& folder, const std::string& library, MessageDispatcher* dispatcher);
    // Returns how many of the library's services started.
    int loadLibrary(const std::string& folder, const std::string& library, MessageDispatcher* dispatcher);

    // Loading and unloading hold m_loadMutex; m_mutex guards only the list that readers see, so
    // that a plug-in may ask isPluginNameLoaded while others start or stop.
    Poco::FastMutex m_loadMutex;
    mutable Poco::FastMutex m_mutex;
    Poco::ClassLoader<Service> m_loader;
    std::vector<std::string> m_libraries;
    std::vector<Loaded> m_plugins;
    MessageDispatcher* m_dispatcher = nullptr;
};

} // namespace System

// The core's plug-in manager.
MORVATH_API System::PluginManager* PluginManager();

} // namespace Nerova
