#pragma once

#include <string>

namespace Nerova {
namespace Fenwyk {

// One download the core is sending, kept under the request's token until the core reports it done.
struct DownloadItem {
    std::string filePath;
    bool deleteWhenDone;
    std::string userName;
};

} // namespace Fenwyk
} // namespace Nerova
