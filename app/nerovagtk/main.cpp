// nerovagtk: the core in this process, with its state in the desktop's tray.
#include "nerovagtk/AppRunnerTray.h"
#include "nerovagtk/Launcher.h"

#include "morvath/runtime/AppRunner.h"

#include <cstdlib>
#include <iostream>

Nerova::Misc::AppRunner gAppRunner;

int main(int argc, char** argv) {
    using namespace Nerova::Tray;
    gtk_set_locale();
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = gdk_get_display_arg_name();
        if (!display) display = std::getenv("DISPLAY");
        if (display && *display)
            std::cerr << "nerovagtk: cannot open the display \"" << display << "\"." << std::endl;
        else
            std::cerr << "nerovagtk: no display (DISPLAY is not set)." << std::endl;
        std::cerr << "The tray launcher needs a desktop session; morvathd runs the server without one." << std::endl;
        return 1;
    }
    AppRunnerTray runner(gAppRunner);
    gRunner = &runner;
    CreateTrayIcon();
    Nerova::Data::VariantRow settings;
    runner.init(false, settings);
    runner.start();
    g_timeout_add_full(G_PRIORITY_DEFAULT, 1000, PollRunner, nullptr, ShutdownNotify);
    runner.waitStarted();
    gtk_main();
    // The loop ends here when the tray icon went away, or when Shutdown found that the runner
    // could not start: the core's threads and stores end here, before the static objects they use.
    runner.stop();
    const std::string failure = runner.startFailure();
    if (failure.empty()) return 0;
    ReportStartFailure(failure);
    return 1;
}
