// The clicks, the right-click menu and the About box, in this process.
#include "LauncherFixture.h"

#include "morvath/runtime/CustomizationManager.h"

#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

using namespace Nerova::Tray;
using TestSupport::LauncherTest;
using TestSupport::eventually;

namespace {

// GTK hands over the list but not the widgets in it: the list is freed here, and the returned
// pointers are good only as long as the menu lives.
std::vector<GtkWidget*> itemsOf(GtkWidget* menu) {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c; c = c->next) out.push_back(GTK_WIDGET(c->data));
    g_list_free(children);
    return out;
}

// An item whose child is not a plain label gives "", which a test then sees as a missing name in
// the description.
std::string labelOf(GtkWidget* item) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    return child && GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

// One line an item: "-" for a separator, "[x] " or "[ ] " before a check item, and the
// submenu's lines after its item, indented.
std::vector<std::string> describe(GtkWidget* menu, const std::string& indent = "") {
    std::vector<std::string> lines;
    for (GtkWidget* item : itemsOf(menu)) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
            lines.push_back(indent + "-");
            continue;
        }
        std::string mark;
        // A radio item is a check item too in GTK, so it would get a mark as well.
        if (GTK_IS_CHECK_MENU_ITEM(item)) mark = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) ? "[x] " : "[ ] ";
        lines.push_back(indent + mark + labelOf(item));
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
            for (const std::string& line : describe(submenu, indent + "  ")) lines.push_back(line);
        }
    }
    return lines;
}

// Searches depth first and returns the first match: an item's submenu is searched before the item
// after it. Separators are passed over, so an empty label cannot find one.
GtkMenuItem* itemNamed(GtkWidget* menu, const std::string& label) {
    for (GtkWidget* item : itemsOf(menu)) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
        if (labelOf(item) == label) return GTK_MENU_ITEM(item);
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)))
            if (GtkMenuItem* found = itemNamed(submenu, label)) return found;
    }
    return nullptr;
}

// Chooses the item as a click does.
void choose(GtkWidget* menu, const std::string& label) {
    GtkMenuItem* item = itemNamed(menu, label);
    // A failed assertion leaves this helper but not the test that called it; here it keeps a null
    // item from being activated.
    ASSERT_NE(nullptr, item) << label;
    gtk_menu_item_activate(item);
}

// Drops the "close" records, so the tests can compare the texts shown without regard to notices
// taken down.
std::vector<std::string> bodies(const std::vector<TestSupport::Notice>& notices) {
    std::vector<std::string> out;
    for (const TestSupport::Notice& n : notices)
        if (n.call == "notify") out.push_back(n.body);
    return out;
}

// Weak reference callback: GObject calls it when the object is disposed of, so the flag has to
// outlive the widget.
void markGone(gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }

} // namespace

TEST_F(LauncherTest, TheMenuShowsTheSettingsOfTheMomentAndBuildingItRunsNoHandler) {
    struct Case {
        bool networkDisabled, uiOnLaunch, notifications;
    } cases[] = {{true, true, true}, {false, false, false}, {true, false, true}};
    for (const Case& c : cases) {
        // Set before the menu is built, as that is when the marks are taken from these globals.
        gNetworkDisabled = c.networkDisabled;
        gShowUIOnLaunch = c.uiOnLaunch;
        gShowNotifications = c.notifications;
        GtkWidget* menu = BuildTrayMenu();
        const auto mark = [](bool on) { return std::string(on ? "[x] " : "[ ] "); };
        EXPECT_EQ(std::vector<std::string>({"Open", "Network", "  " + mark(!c.networkDisabled) + "Enable",
                                            "  " + mark(c.networkDisabled) + "Disable", "-",
                                            mark(c.uiOnLaunch) + "Open Browser on Launch",
                                            mark(c.notifications) + "Show Notifications", "-", "About", "Shutdown"}),
                  describe(menu));
        gtk_widget_destroy(menu);
    }
    // Checked after all three menus. In GTK, setting a check item's state can activate it, so a
    // handler connected too early would leave an entry in one of these lists.
    EXPECT_TRUE(runner.networkSwitches.empty());
    EXPECT_TRUE(runner.uiOnLaunchChoices.empty());
    EXPECT_TRUE(runner.notificationChoices.empty());
    EXPECT_TRUE(newNotices().empty());
}

// One menu serves all the choices, so "Enable" is chosen while it is already marked; the handler
// has to act then too and not just on a change of the mark.
TEST_F(LauncherTest, TheNetworkItemsActEachTimeTheyAreChosen) {
    gNetworkDisabled = false;
    GtkWidget* menu = BuildTrayMenu();
    choose(menu, "Enable");
    EXPECT_FALSE(gNetworkDisabled);
    EXPECT_EQ(1, shownKind());
    choose(menu, "Enable");
    choose(menu, "Disable");
    EXPECT_TRUE(gNetworkDisabled);
    EXPECT_EQ(0, shownKind());
    EXPECT_EQ(std::vector<bool>({true, true, false}), runner.networkSwitches) << "also when already in that state";
    EXPECT_EQ(std::vector<std::string>({"Network Enabled", "Network Enabled", "Network Disabled"}), bodies(newNotices()));

    gShowNotifications = false;
    choose(menu, "Enable");
    EXPECT_EQ(1, shownKind()) << "the image changes with notifications off";
    // Still the three notices from above, so the fourth choice added none.
    EXPECT_EQ(3u, bodies(newNotices()).size());
    gtk_widget_destroy(menu);
}

TEST_F(LauncherTest, TheTwoSettingsFlipTheirValueAndPassItToTheRunner) {
    GtkWidget* menu = BuildTrayMenu();
    choose(menu, "Show Notifications");
    EXPECT_FALSE(gShowNotifications);
    EXPECT_EQ(std::vector<bool>({false}), runner.notificationChoices);
    gtk_widget_destroy(menu);
    menu = BuildTrayMenu();
    // Counted in the described lines, submenu included: Open is 0, Network 1, Enable 2, Disable 3,
    // the separator 4, Open Browser on Launch 5 and Show Notifications 6.
    EXPECT_EQ("[ ] Show Notifications", describe(menu)[6]) << "the next menu shows the new mark";

    choose(menu, "Open Browser on Launch");
    EXPECT_FALSE(gShowUIOnLaunch);
    // The value is flipped, whatever the item shows.
    gShowUIOnLaunch = true;
    // The first choice cleared the mark, so this one sets it again, while the value goes from true
    // to false. Code that copied the mark would pass true to the runner here; flipping the value
    // gives false both times.
    choose(menu, "Open Browser on Launch");
    EXPECT_FALSE(gShowUIOnLaunch);
    EXPECT_EQ(std::vector<bool>({false, false}), runner.uiOnLaunchChoices);
    gtk_widget_destroy(menu);
}

TEST_F(LauncherTest, ADoubleClickOpensTheBrowserAndARightClickAFreshMenu) {
    // Calls the handler directly with a zeroed event in which just the type, button and window are
    // filled in, so no real pointer is needed. The return value tells whether the click was
    // handled.
    const auto press = [](GdkEventType type, guint button) {
        GdkEventButton event {};
        event.type = type;
        event.button = button;
        event.window = gtk_widget_get_window(box);
        return docklet_button_press(box, &event, nullptr);
    };
    // GDK reports a double click as a press, a second press and then a GDK_2BUTTON_PRESS. If the
    // single presses acted as well, one double click would open the browser more than once.
    EXPECT_FALSE(press(GDK_BUTTON_PRESS, 1)) << "the single presses of a double click do nothing";
    EXPECT_TRUE(press(GDK_2BUTTON_PRESS, 1));
    EXPECT_FALSE(press(GDK_BUTTON_PRESS, 1));
    EXPECT_FALSE(press(GDK_2BUTTON_PRESS, 3));
    EXPECT_FALSE(press(GDK_BUTTON_PRESS, 2));
    EXPECT_EQ(nullptr, gTrayMenu);
    EXPECT_EQ(std::vector<std::string>({"1:" + runner.url}), openerCalls());

    EXPECT_TRUE(press(GDK_BUTTON_PRESS, 3));
    // Kept because gTrayMenu is replaced by the next right click. After that this pointer may no
    // longer be followed, which is why the weak reference reports through a flag.
    GtkWidget* first = gTrayMenu;
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(eventually([&] { return gtk_widget_get_mapped(first) != FALSE; })) << "popped up";
    EXPECT_EQ("  [x] Disable", describe(first)[3]) << "before the first status update the network counts as off";
    bool gone = false;
    g_object_weak_ref(G_OBJECT(first), markGone, &gone);

    EXPECT_TRUE(press(GDK_BUTTON_PRESS, 3));
    EXPECT_TRUE(gone) << "the previous menu is destroyed when the next one is built";
    EXPECT_NE(nullptr, gTrayMenu);
    EXPECT_TRUE(eventually([&] { return gtk_widget_get_mapped(gTrayMenu) != FALSE; }));
    EXPECT_TRUE(runner.networkSwitches.empty());
}

namespace {

// Filled in by inspectAbout while the box is open and read by the test once it has closed.
struct AboutSeen {
    bool found = false;
    std::string name, version, website;
    bool logo = false;
    gboolean handled = FALSE;
};

// Looks at the About box once it is up, follows its link and closes it.
gboolean inspectAbout(gpointer data) {
    AboutSeen& seen = *static_cast<AboutSeen*>(data);
    GList* windows = gtk_window_list_toplevels();
    GtkAboutDialog* about = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_ABOUT_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) about = GTK_ABOUT_DIALOG(w->data);
    g_list_free(windows);
    // Returning TRUE keeps the timer, so the look is repeated until a box is mapped; FALSE at the
    // end removes it.
    if (!about) return TRUE;
    seen.found = true;
    // GTK keeps ownership of these texts. They are copied into strings here, before the response
    // that closes the box.
    seen.name = gtk_about_dialog_get_program_name(about);
    seen.version = gtk_about_dialog_get_version(about);
    seen.website = gtk_about_dialog_get_website(about);
    seen.logo = gtk_about_dialog_get_logo(about) != nullptr;
    // Emitted before the response, while the box still exists. The signal's boolean result lands
    // in handled and shows whether a handler took the link.
    g_signal_emit_by_name(about, "activate-link", seen.website.c_str(), &seen.handled);
    gtk_dialog_response(GTK_DIALOG(about), GTK_RESPONSE_CANCEL);
    return FALSE;
}

} // namespace

TEST_F(LauncherTest, TheAboutBoxNamesTheProgramAndItsLinkOpensTheBrowser) {
    struct Case {
        const char* customised;
        std::string website;
    } cases[] = {{nullptr, runner.url}, {"", runner.url}, {"http://nerova.example.test/about", "http://nerova.example.test/about"}};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.website);
        if (c.customised) Nerova::CustomizationManager()->setCustomizationValue("PRODUCT_WEBSITE_URL", c.customised);
        AboutSeen seen;
        // Set up before the box is opened: the results are read as soon as ShowAboutDialog
        // returns, so the timer has to look at the box and close it during that call.
        g_timeout_add(20, inspectAbout, &seen);
        ShowAboutDialog(nullptr, nullptr);
        // Removed in each round, so a value does not carry over to the next case or to another
        // test.
        Nerova::CustomizationManager()->removeCustomizationValue("PRODUCT_WEBSITE_URL");
        EXPECT_TRUE(gUrlHookSet);
        ASSERT_TRUE(seen.found);
        EXPECT_EQ("Nerova", seen.name);
        EXPECT_FALSE(seen.version.empty());
        EXPECT_EQ(c.website, seen.website);
        EXPECT_TRUE(seen.logo);
        EXPECT_TRUE(seen.handled) << "the link goes to our hook";
        expected.push_back("1:" + c.website);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, openerCalls()) << "each box's link opened once";
}
