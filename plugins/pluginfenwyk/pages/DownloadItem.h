#pragma once

#include "morvath/util/OpenedFile.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace Fenwyk {

class CompressFolderActivity;

// One download the core is sending, kept under the request's token until the core reports it done.
struct DownloadItem {
    std::string filePath;
    // What is being sent, as it was opened: its size is read from it, whatever the name leads to.
    Util::OpenedFile::Ptr file;
    bool deleteWhenDone;
    std::string userName;
    // The job whose zip is being sent: the zip goes with it when the entry goes.
    boost::shared_ptr<CompressFolderActivity> zipJob;
};

} // namespace Fenwyk
} // namespace Nerova
