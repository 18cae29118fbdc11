#pragma once

#include "DesktopSession.h"
#include "ScriptedRunner.h"

#include "nerovagtk/Launcher.h"
#include "nerovagtk/TrayMenu.h"

#include "support/FakeCommand.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Path.h>
#include <Poco/StringTokenizer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

// The launcher's own functions in this process, on the session's display, with a scripted
// runner and a recording xdg-open. The tray icon is made as main makes it.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The images are read from the working directory, as the installed program reads them.
        m_oldDirectory = Poco::Path::current();
        ASSERT_EQ(0, ::chdir(NEROVAGTK_DIR));
        resetLauncher();
        Nerova::Tray::gRunner = &runner;
        Nerova::Tray::CreateTrayIcon();
        m_noticesBefore = desktop().notices().size();
    }

    void TearDown() override {
        using namespace Nerova::Tray;
        for (GtkWidget* dialog : gOpenAlerts) gtk_widget_destroy(dialog);
        gOpenAlerts.clear();
        if (nerovaNotification) g_object_unref(nerovaNotification);
        nerovaNotification = nullptr;
        if (gTrayMenu) gtk_widget_destroy(gTrayMenu);
        gTrayMenu = nullptr;
        if (gTrayIcon) {
            // Outside a main loop there is none to quit.
            g_signal_handlers_disconnect_by_func(gTrayIcon, reinterpret_cast<gpointer>(docklet_destroyed), nullptr);
            gtk_widget_destroy(GTK_WIDGET(gTrayIcon));
        }
        gTrayIcon = nullptr;
        box = nullptr;
        image = nullptr;
        gRunner = nullptr;
        EXPECT_EQ(0, ::chdir(m_oldDirectory.c_str()));
    }

    // The state a fresh process starts with.
    static void resetLauncher() {
        using namespace Nerova::Tray;
        nerovaToolTip = nullptr;
        gCounter = 0;
        gAlertCounter = 0;
        gShowUIOnLaunch = true;
        gShowNotifications = true;
        gNetworkDisabled = true;
        gIsIdle = true;
        gNetworkOnline = false;
        gStarted = false;
    }

    // Runs the poll timer's callback; false when a tick ended the timer.
    static bool tick(int count = 1) {
        bool going = true;
        for (int i = 0; i < count && going; ++i) going = Nerova::Tray::PollRunner(nullptr) != FALSE;
        return going;
    }

    // The kind whose image the tray shows, or -1.
    static int shownKind() {
        GtkImage* shown = GTK_IMAGE(Nerova::Tray::image);
        if (gtk_image_get_storage_type(shown) != GTK_IMAGE_PIXBUF) return -1;
        GdkPixbuf* pixels = gtk_image_get_pixbuf(shown);
        const struct {
            int kind;
            const char* file;
        } kinds[] = {{0, "nerova-offline.ico"}, {1, "nerova.ico"}, {2, "nerova-idle.ico"}, {5, "nerova-attention.ico"}};
        for (const auto& k : kinds) {
            GdkPixbuf* file = gdk_pixbuf_new_from_file(k.file, nullptr);
            const bool same = file && samePixels(pixels, file);
            if (file) g_object_unref(file);
            if (same) return k.kind;
        }
        return -1;
    }

    static std::string tooltip() {
        GtkTooltipsData* data = gtk_tooltips_data_get(Nerova::Tray::box);
        return data && data->tip_text ? data->tip_text : "";
    }

    // What reached the notification server since the test began.
    std::vector<Notice> newNotices() const {
        std::vector<Notice> all = desktop().notices();
        return std::vector<Notice>(all.begin() + static_cast<long>(m_noticesBefore), all.end());
    }

    // The opener's calls ("argument count:first argument"), sorted, once every opener started has
    // ended: each runs from before OpenURL returns until it has written its line, in no order.
    std::vector<std::string> openerCalls() {
        EXPECT_TRUE(eventually([&] { return !openerRunning(); })) << "an opener still runs";
        Poco::StringTokenizer lines(xdgOpen.recorded(), "\n", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
        std::vector<std::string> calls(lines.begin(), lines.end());
        std::sort(calls.begin(), calls.end());
        return calls;
    }

    ScriptedRunner runner;
    FakeCommand xdgOpen{"xdg-open", "printf '%s:%s\\n' \"$#\" \"$1\" >> \"$record\"\n"};

private:
    // A process's command line; "" once it has gone.
    static std::string commandLine(const std::string& pid) {
        std::string line;
        const int fd = ::open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return line;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return line;
    }

    // Whether a process runs our opener: its command line names the opener's folder.
    bool openerRunning() const {
        const std::string folder = xdgOpen.dir().path();
        for (Poco::DirectoryIterator it(std::string("/proc")), end; it != end; ++it) {
            if (it.name().find_first_not_of("0123456789") != std::string::npos) continue;
            if (commandLine(it.name()).find(folder) != std::string::npos) return true;
        }
        return false;
    }

    static bool samePixels(GdkPixbuf* a, GdkPixbuf* b) {
        if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) || gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
            gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b) || gdk_pixbuf_get_rowstride(a) != gdk_pixbuf_get_rowstride(b))
            return false;
        // The last row may be shorter than the stride.
        const int height = gdk_pixbuf_get_height(a);
        const std::size_t row = static_cast<std::size_t>(gdk_pixbuf_get_width(a) * gdk_pixbuf_get_n_channels(a));
        for (int y = 0; y < height; ++y) {
            const guchar* rowA = gdk_pixbuf_get_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
            const guchar* rowB = gdk_pixbuf_get_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
            if (!std::equal(rowA, rowA + row, rowB)) return false;
        }
        return true;
    }

    std::string m_oldDirectory;
    std::size_t m_noticesBefore = 0;
};

} // namespace TestSupport
