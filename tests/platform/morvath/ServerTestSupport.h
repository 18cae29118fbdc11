#pragma once

#include "support/HttpClient.h"
#include "support/TempDir.h"
#include "support/ZipFixture.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <map>
#include <string>

namespace TestSupport {

// A plug-in folder named name under parent, holding a copy of the probe plug-in and a
// resource archive; the probe takes the folder's name as its own.
inline std::string makeProbeFolder(const std::string& parent, const std::string& name,
                                   const std::map<std::string, std::string>& resources = {}) {
    const std::string folder = Poco::Path(Poco::Path::forDirectory(parent), name).toString();
    Poco::File(folder).createDirectories();
    Poco::File(PROBE_PLUGIN_PATH).copyTo(Poco::Path(Poco::Path::forDirectory(folder), "lib" + name + ".so").toString());
    writeZip(Poco::Path(Poco::Path::forDirectory(folder), "resource.zip").toString(), resources);
    return folder;
}

} // namespace TestSupport
