/*
 * Writes the updater's progress lines, with std::endl flushing each one, and its fixed reinstall
 * advice.
 */
#include "updater/Console.h"

#include <iostream>

namespace Nerova {
namespace Updater {

void printLine(const std::string& text) {
    std::cout << text << std::endl;
}

void printReinstallMessage() {
    printLine("Unable to launch application. Please reinstall application!");
}

} // namespace Updater
} // namespace Nerova
