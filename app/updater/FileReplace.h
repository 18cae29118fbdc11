#pragma once

#include <cstddef>
#include <string>

namespace Nerova {
namespace Updater {

// Overwrites the destination in place with the source's content, flushes it to stable storage
// and gives it the execute state the source has for the effective user. A new destination is
// created with the source's mode masked with 0711. True only when all of that succeeded; on
// failure the destination may hold part of the content and keeps its mode.
bool copyFile(const std::string& source, const std::string& destination);

// Whether the execute bit that applies to the effective user is set; the superuser counts
// as the owner.
bool isExecutable(const std::string& path);

// Sets or clears all three execute bits; other bits stay. Failures are ignored.
void setExecutable(const std::string& path, bool executable);

// True when the name was removed from its directory.
bool deleteFile(const std::string& path);

// The copy buffer's size for the block size a file status reports: that size, or a default
// when it reports none.
std::size_t copyBufferSize(long reportedBlockSize);

} // namespace Updater
} // namespace Nerova
