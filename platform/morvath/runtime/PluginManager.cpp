/*
 * Brings plug-in libraries into the process and takes them out again. loadAll finds the library
 * for a folder, loadFolder maps it through the class loader, and loadLibrary creates and starts
 * its services, which then stand in m_plugins. unloadAll takes over that list, ends the objects,
 * waits for work still running and only then unmaps the code, because destructors and queued work
 * run from it. The dispatcher passed to loadAll is kept for that later unregistering.
 */
#include "morvath/runtime/PluginManager.h"

#include "morvath/message/MessageDispatcher.h"
#include "morvath/util/FolderCopyActivity.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <exception>
#include <memory>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("PluginManager"); }

// A path that cannot be examined counts as no directory, so one bad entry does not end the scan.
bool isDirectory(const std::string& path) {
    try {
        Poco::File file(path);
        return file.exists() && file.isDirectory();
    } catch (Poco::Exception&) {
        return false;
    }
}

// Sorted, because the order a directory is read in depends on the file system and would otherwise
// decide the start order. After a read error the names found so far are returned.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    try {
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) names.push_back(it.name());
    } catch (Poco::Exception& e) {
        logger().error("Cannot read " + folder + ": " + e.displayText());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "lib<folder>.so" when present, else the only "lib*.so" of the folder; empty when none or several.
std::string libraryOf(const std::string& folder) {
    const Poco::Path path(Poco::Path::forDirectory(folder));
    const std::string own = path.depth() > 0 ? "lib" + path[path.depth() - 1] + ".so" : std::string();
    std::vector<std::string> found;
    for (const std::string& name : entries(folder)) {
        // "lib" and ".so" take 6 characters, so a size above 6 demands at least one character
        // between them; a file named "lib.so" is passed over.
        if (name.size() > 6 && Poco::startsWith(name, std::string("lib")) && Poco::endsWith(name, std::string(".so"))) {
            // The folder's own library wins at once, even with other libraries beside it: in
            // "chat", "libchat.so" is taken although "libaudio.so" was already found.
            if (name == own) return Poco::Path(Poco::Path::forDirectory(folder), name).toString();
            found.push_back(name);
        }
    }
    if (found.size() > 1) logger().error("Several plug-in libraries in " + folder + "; none loaded");
    if (found.size() != 1) return "";
    return Poco::Path(Poco::Path::forDirectory(folder), found.front()).toString();
}

} // namespace

PluginManager::PluginManager() = default;

PluginManager::~PluginManager() { unloadAll(); }

int PluginManager::loadAll(const std::vector<std::string>& folders, MessageDispatcher* dispatcher) {
    Poco::FastMutex::ScopedLock loading(m_loadMutex);
    m_dispatcher = dispatcher;
    // Remembered so that the result counts only the plug-ins of this call, not those of earlier
    // ones. The lock is given up again at once, since loadLibrary takes m_mutex itself and a
    // FastMutex must not be locked twice by one thread.
    std::size_t before = 0;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        before = m_plugins.size();
    }
    for (const std::string& folder : folders) {
        // Made absolute so that a relative and an absolute spelling of a folder lead to the same
        // library path, which loadFolder compares as text.
        const std::string absolute = Poco::Path(folder).makeAbsolute().toString();
        if (!isDirectory(absolute)) {
            logger().warning("No plug-in folder " + absolute);
            continue;
        }
        // A folder with a library of its own is a plug-in, and its sub-folders are not searched.
        // Otherwise it is taken as a parent, and the search goes exactly one level down.
        const std::string library = libraryOf(absolute);
        if (!library.empty()) {
            loadFolder(absolute, library, dispatcher);
            continue;
        }
        for (const std::string& name : entries(absolute)) {
            const std::string sub = Poco::Path(Poco::Path::forDirectory(absolute), name).toString();
            if (!isDirectory(sub)) continue;
            const std::string subLibrary = libraryOf(sub);
            if (!subLibrary.empty()) loadFolder(sub, subLibrary, dispatcher);
        }
    }
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return static_cast<int>(m_plugins.size() - before);
}

void PluginManager::loadFolder(const std::string& folder, const std::string& library, MessageDispatcher* dispatcher) {
    // A library already in use is skipped, so naming a folder twice, or both it and its parent,
    // starts its plug-ins once.
    if (std::find(m_libraries.begin(), m_libraries.end(), library) != m_libraries.end()) return;
    try {
        m_loader.loadLibrary(library);
    } catch (Poco::Exception& e) {
        logger().error("Cannot load " + library + ": " + e.displayText());
        return;
    }
    m_libraries.push_back(library);
    // With no service started, nothing needs the code, so the library is dropped again. pop_back
    // removes the right entry because m_loadMutex keeps other loads from adding one meanwhile.
    if (loadLibrary(Poco::Path::forDirectory(folder).toString(), library, dispatcher) == 0) {
        m_libraries.pop_back();
        m_loader.unloadLibrary(library);
    }
}

int PluginManager::loadLibrary(const std::string& folder, const std::string& library, MessageDispatcher* dispatcher) {
    // A library without a manifest for Service offers nothing to start and counts as zero.
    const Poco::Manifest<Service>* manifest = m_loader.findManifest(library);
    if (!manifest) return 0;
    int started = 0;
    for (auto it = manifest->begin(); it != manifest->end(); ++it) {
        // Owns the object until it joins m_plugins, so each continue below also deletes it, while
        // the library is still mapped.
        std::unique_ptr<Service> service;
        try {
            // Created through this library's own manifest: two libraries may export the same class name.
            service.reset(it->create());
            if (!service->init(folder)) {
                logger().error("Plug-in " + std::string(it->name()) + " of " + library + " failed to initialise");
                continue;
            }
            // A second plug-in of a name, or one named like a core service, would take over its messages.
            if (isPluginNameLoaded(service->name()) || dispatcher->isServiceRegistered(service->name())) {
                logger().error("Plug-in " + service->name() + " of " + library + " left out: the name is taken");
                continue;
            }
            if (!service->startup(dispatcher)) {
                logger().error("Plug-in " + service->name() + " of " + library + " failed to start");
                // Whatever it registered must not outlive the object.
                dispatcher->unregisterService(service.get());
                continue;
            }
        } catch (std::exception& e) {
            logger().error("Plug-in " + std::string(it->name()) + " of " + library + " failed: " + e.what());
            // The pointer is still null when create itself threw; then there is nothing to
            // unregister.
            if (service) dispatcher->unregisterService(service.get());
            continue;
        }
        logger().information("Loaded plug-in " + service->name() + " from " + folder);
        // The entry keeps its own copy of the name, which unloadAll still logs after the service
        // is deleted.
        const std::string name = service->name();
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_plugins.push_back(Loaded{name, service.release()});
        ++started;
    }
    return started;
}

void PluginManager::unloadAll() {
    Poco::FastMutex::ScopedLock loading(m_loadMutex);
    std::vector<Loaded> plugins;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        // The list is emptied first and the lock released, so a plug-in may query this manager
        // from its shutdown. From here on the names count as not loaded.
        plugins.swap(m_plugins);
    }
    // A second call, such as the destructor's after a regular stop, ends here without waiting on
    // the dispatchers or the pool.
    if (plugins.empty() && m_libraries.empty()) return;
    // Last started, first stopped: a plug-in can still reach those started before it while it
    // shuts down. An exception from one does not spare it the unregistering and deletion below,
    // nor stop the loop.
    for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) {
        try {
            it->service->shutdown();
        } catch (std::exception& e) {
            logger().error("Plug-in " + it->name + " failed to shut down: " + e.what());
        }
        // A plug-in that forgot to unregister must not be entered once deleted.
        if (m_dispatcher) m_dispatcher->unregisterService(it->service);
        delete it->service;
        logger().information("Stopped plug-in " + it->name);
    }
    // Deliveries and activities may still run the libraries' code. Copies that their
    // plug-ins left running end first: the stop waits for them.
    Nerova::Dispatcher()->waitIdle();
    Nerova::DeferredDispatcher()->waitIdle();
    Util::FolderCopyActivity::waitForReleased();
    // This waits for all threads of the default pool, not just those of plug-ins, so unloadAll
    // must not run on one of them: it would wait for itself.
    Poco::ThreadPool::defaultPool().joinAll();
    for (auto it = m_libraries.rbegin(); it != m_libraries.rend(); ++it) {
        try {
            m_loader.unloadLibrary(*it);
        } catch (Poco::Exception& e) {
            logger().error("Cannot unload " + *it + ": " + e.displayText());
        }
    }
    // Also forgets libraries whose unloading failed, so a later loadAll tries their folders again.
    m_libraries.clear();
}

bool PluginManager::isPluginNameLoaded(const std::string& name) const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return std::any_of(m_plugins.begin(), m_plugins.end(), [&](const Loaded& p) { return p.name == name; });
}

std::vector<std::string> PluginManager::loadedPluginNames() const {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    std::vector<std::string> names;
    for (const Loaded& p : m_plugins) names.push_back(p.name);
    return names;
}

} // namespace System

System::PluginManager* PluginManager() {
    // Built on first use; its destructor at process exit unloads what is still loaded.
    static System::PluginManager manager;
    return &manager;
}

} // namespace Nerova
