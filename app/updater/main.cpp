#include "updater/UpdateRun.h"

// Takes no arguments: everything it needs lies in its own directory.
int main() {
    return Nerova::Updater::runUpdater();
}
