#pragma once

#include <string>

namespace Nerova {
namespace Updater {

// Writes the text and a line end to standard output and flushes it, so that a caller
// watching the updater sees each step as it happens.
void printLine(const std::string& text);

void printReinstallMessage();

} // namespace Updater
} // namespace Nerova
