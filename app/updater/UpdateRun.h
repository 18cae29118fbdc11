#pragma once

namespace Nerova {
namespace Updater {

// The whole program: moves to the executable's directory, announces itself, waits five
// seconds for the program being updated to end, and applies a pending update there.
// Returns the exit status.
int runUpdater();

// Applies the update pending in the working directory, if any: replaces every listed file
// that has a staged copy, then removes the marker and promotes the staged manifest.
// Returns 0 when nothing is pending or the update ran to its end, 1 when no manifest can
// be used or a file cannot be replaced; a run stopped by a failure is carried on by the next.
int applyPendingUpdate();

} // namespace Updater
} // namespace Nerova
