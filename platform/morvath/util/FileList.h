#pragma once

#include "morvath/Api.h"

#include <functional>
#include <string>

namespace Nerova {
namespace Util {

class OpenedFile;

// The entries of a folder as XML, folders first, then by name with case ignored:
// "<entries><meta><parentpath>..</parentpath><isroot>0</isroot><total>N</total></meta>" and one
// "<entry>" (name, path, dirpath, type "dir" or "file", ext or "n/a", size in bytes, modified as
// a UTC time in the sortable layout) each, "</entries>". Names beginning with "." and entries
// that are neither folder nor regular file are left out, and so is every entry isAllowedPath
// refuses. filter "audio" or "pictures" keeps folders and files of that kind, "usbdrives" keeps
// nothing; search keeps names that hold it, ASCII case ignored. total counts what filter and
// search keep; start (below 0 reads 0) and limit (below 0: no limit) then choose a page. flags
// changes nothing. "<filelistfail></filelistfail>" unless path is an existing folder that
// isAllowedPath(path, false, true) lets through. A file whose name hidden takes is left out as
// if it were not there.
MORVATH_API std::string getFileListXML(const std::string& path, int start, int limit, const std::string& filter,
                                       const std::string& search, int flags,
                                       const std::function<bool(const std::string& name)>& hidden = nullptr);
// The same for a folder opened and checked already, its path the name it was opened by: its
// entries are read from it, wherever that name leads by now, and a link is listed only where
// it stays beneath what the folder was opened beneath.
MORVATH_API std::string getFileListXML(const OpenedFile& folder, int start, int limit, const std::string& filter,
                                       const std::string& search,
                                       const std::function<bool(const std::string& name)>& hidden = nullptr);

// The sub-folders of a folder as "<directories>" and one "<directory>" (name, path, dirpath)
// each, "</directories>", by the same rules and in the same order; "<directories></directories>"
// for a path getFileListXML would not list.
MORVATH_API std::string getDirectoryListXML(const std::string& path);
MORVATH_API std::string getDirectoryListXML(const OpenedFile& folder);

} // namespace Util
} // namespace Nerova
