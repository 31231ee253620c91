// The tray icon against real parts: the session bus with a StatusNotifierWatcher played by the
// test (it also calls the item as a tray host would), and trayer as a real XEmbed tray on the
// X server, clicked with xdotool.
#include "platform/desktop/tray.h"
#include "platform/desktop/tray_app.h"
#include "tests/support/tray_host.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace platform::desktop;
using namespace std::chrono_literals;
using tinklet::testing::TrayHost;

namespace {

// Runs the default GLib main context on this thread between checks, so bus calls, signals and X
// events are handled while the test waits. Most checks below depend on this, since what they wait
// for happens in that context. The condition is tested before the deadline, so it is evaluated at
// least once.
template <class Predicate> bool wait_until(Predicate done, std::chrono::seconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The iteration does not block. The 5 ms sleep comes only when nothing was dispatched, so
        // a burst of events is worked off without pauses and an idle wait does not spin.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
    }
    return true;
}

// For checks that something does not happen: events are handled for the whole span, so a late
// effect would have shown up by its end. The default limit of wait_until caps the span at 10
// seconds.
void pump_for(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    wait_until([&] { return std::chrono::steady_clock::now() > end; });
}

// The visible popup menu's entry texts ("-" for a separator), or nothing when none is open.
std::optional<std::vector<std::string>> open_menu() {
    std::optional<std::vector<std::string>> result;
    GList* toplevels = gtk_window_list_toplevels();
    // GTK puts a popup menu into a toplevel window of its own, so the menu is found as the child
    // of a mapped toplevel. A menu that was built but is not on screen fails the mapped test.
    for (GList* l = toplevels; l != nullptr; l = l->next) {
        GtkWidget* window = GTK_WIDGET(l->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (!gtk_widget_get_mapped(window) || child == nullptr || !GTK_IS_MENU(child)) continue;
        result.emplace();
        GList* items = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* i = items; i != nullptr; i = i->next) {
            // The separator test comes first because a separator is a GtkMenuItem too. Check items
            // are as well, so the label call serves both other kinds of entry.
            const gchar* label = GTK_IS_SEPARATOR_MENU_ITEM(i->data)
                                     ? "-"
                                     : gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
            result->push_back(label);
        }
        // Frees only the list nodes; the widgets still belong to the menu, and the labels were
        // copied into strings.
        g_list_free(items);
        // Reading a menu also closes it, so a further call finds none. Callers therefore keep the
        // result from inside their wait condition instead of asking again afterwards.
        gtk_menu_popdown(GTK_MENU(child));
    }
    g_list_free(toplevels);
    return result;
}

// 16 x 16 opaque pixels of four bytes, 1024 bytes in all. Red shows a wrong byte order: a pixel is
// 255,0,0,255 as R G B A but 255,255,0,0 as A R G B.
Icon red_square() {
    Icon icon{16, 16, {}};
    for (int i = 0; i < 16 * 16; ++i)
        icon.rgba.insert(icon.rgba.end(), {255, 0, 0, 255});
    return icon;
}

// The icon's callbacks append to the two lists and hold a pointer to the fixture, so the icon must
// not outlive it. The tests keep their icon in a local variable, which is gone before the fixture
// is destroyed.
class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A missing display or bus skips the test. Once both are set, a GTK that cannot start is a
        // failure instead.
        if (g_getenv("DISPLAY") == nullptr || g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "needs an X display and a session bus (scripts/testenv)";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    TrayIconOptions options() {
        TrayIconOptions o;
        o.id = "main";
        o.application_id = "app.tinklet.desktop";
        o.title = "Tinklet";
        o.tooltip = "Tinklet is on";
        o.image = red_square();
        // The order matters: tests address entries by position, 0 for the check item, 2 for the
        // separator and 3 for the last entry. The underscore in "Quit_Tinklet" shows whether it is
        // wrongly taken as a mnemonic mark.
        o.menu = {TrayMenuEntry::check("toggle", "Play notes while typing", true),
                  TrayMenuEntry::item("open", "Open Tinklet"), TrayMenuEntry::separator(),
                  TrayMenuEntry::item("quit", "Quit_Tinklet")};
        o.on_icon_event = [this](const TrayIconEvent& e) { icon_events.push_back(e); };
        o.on_menu_event = [this](const std::string& id) { menu_events.push_back(id); };
        return o;
    }
    // Gives the first match in the list, not the latest, so icon_events has to be cleared before a
    // new click is judged.
    std::optional<TrayIconEvent> left_release() const {
        for (const auto& e : icon_events)
            if (e.kind == TrayEventKind::Click && e.button == TrayButton::Left &&
                e.state == TrayButtonState::Up)
                return e;
        return std::nullopt;
    }

    // Both lists grow in order of arrival and the fixture never empties them; a test that checks
    // several actions in turn clears them in between.
    std::vector<TrayIconEvent> icon_events;
    std::vector<std::string> menu_events;
};

TEST_F(TrayTest, ItemRegistersWithTheWatcherAndDescribesItself) {
    // Declared before the icons, so the watcher is there when the icon is made and is destroyed
    // after it.
    TrayHost watcher;
    TrayIcons icons;
    auto icon = icons.add(options());
    ASSERT_TRUE(icon.ok()) << icon.error();
    // Registration takes exchanges over the bus, so the state is waited for and not read straight
    // after add().
    ASSERT_TRUE(wait_until([&] { return (*icon)->shown() == TrayIcon::Shown::StatusNotifier; }));
    ASSERT_EQ(watcher.items().size(), 1u);
    const TrayHost::Item item = watcher.items().at(0);
    EXPECT_EQ(item.pid, ::getpid());
    EXPECT_EQ(icons.find("main"), *icon);
    EXPECT_EQ(icons.find("other"), nullptr);

    // Prints a property in GVariant text form without type annotations: strings keep their single
    // quotes, booleans print bare. A property that is absent becomes "(none)", so it fails the
    // comparison with a readable text.
    auto text = [&](const char* name) {
        GVariant* value = watcher.item_property(item, name);
        gchar* printed = value ? g_variant_print(value, FALSE) : g_strdup("(none)");
        std::string result = printed;
        g_free(printed);
        if (value) g_variant_unref(value);
        return result;
    };
    // "Id" carries the application id, not the icon's own id "main", which serves for lookups and
    // events inside the program.
    EXPECT_EQ(text("Id"), "'app.tinklet.desktop'");
    EXPECT_EQ(text("Title"), "'Tinklet'");
    EXPECT_EQ(text("Status"), "'Active'");
    EXPECT_EQ(text("ItemIsMenu"), "false");
    EXPECT_EQ(text("Menu"), "'" + TrayHost::menu_path(item) + "'");
    // The four parts are icon name, icon pixmaps, title and description. The program's tooltip
    // goes into the title and the others stay empty.
    EXPECT_EQ(text("ToolTip"), "('', [], 'Tinklet is on', '')");

    GVariant* pixmaps = watcher.item_property(item, "IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands out the byte array as a GVariant with its own reference, released separately
    // below. The argb pointer points into it, so the pixels are compared before that release.
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    gsize size = 0;
    auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 16);
    ASSERT_EQ(size, 16u * 16u * 4u);
    EXPECT_EQ(std::vector<int>(argb, argb + 4), (std::vector<int>{255, 255, 0, 0})); // A R G B
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    // The tooltip changes when the program sets it, and hosts are told.
    (*icon)->set_tooltip("Tinklet is off");
    EXPECT_EQ(text("ToolTip"), "('', [], 'Tinklet is off', '')");
    EXPECT_TRUE(wait_until([&] { return watcher.tooltip_signals() == 1; }));
    // join() blocks this thread, so its main context does not run meanwhile. A set_tooltip that
    // waited for the main thread would hang here; it has to return first and let the change
    // follow.
    std::thread([&] { (*icon)->set_tooltip("Tinklet is on"); }).join();
    EXPECT_TRUE(wait_until([&] { return watcher.tooltip_signals() == 2; }));
    // Read only after the second signal has arrived, because the change from the other thread may
    // take effect later than the call.
    EXPECT_EQ(text("ToolTip"), "('', [], 'Tinklet is on', '')");
}

TEST_F(TrayTest, AnUnusableImageGivesAnIconWithoutAPicture) {
    TrayHost watcher;
    auto o = options();
    o.image = Icon{2, 2, {1, 2, 3}}; // fewer bytes than 2 x 2 pixels need
    auto icon = TrayIcon::create(std::move(o));
    ASSERT_TRUE(icon.ok()) << icon.error();
    ASSERT_TRUE(wait_until([&] { return (*icon)->shown() == TrayIcon::Shown::StatusNotifier; }));
    ASSERT_EQ(watcher.items().size(), 1u);
    const TrayHost::Item item = watcher.items().at(0);

    // 2 x 2 pixels need 16 bytes and only 3 are given. The icon still registers, and the property
    // still exists, but as an empty array.
    GVariant* pixmaps = watcher.item_property(item, "IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    EXPECT_EQ(g_variant_n_children(pixmaps), 0u);
    g_variant_unref(pixmaps);
}

TEST_F(TrayTest, ActivateIsALeftReleaseWithARectangleAroundThePoint) {
    TrayHost watcher;
    auto icon = TrayIcon::create(options());
    ASSERT_TRUE(icon.ok());
    ASSERT_TRUE(wait_until([&] { return (*icon)->shown() == TrayIcon::Shown::StatusNotifier; }));
    ASSERT_EQ(watcher.items().size(), 1u);
    const TrayHost::Item item = watcher.items().at(0);

    // A StatusNotifier item is not told where the host draws it, so there is no rectangle until a
    // call brings a screen point.
    EXPECT_EQ((*icon)->rect(), std::nullopt); // nothing reported yet

    struct Case {
        gint32 x, y;
        TrayRect rect; // the screen is 1920 x 1080
    };
    // The rectangle is a 24 x 24 square centred on the point, then pushed back onto the screen.
    // 100,200 gives 100-12=88 and 200-12=188. 1915,1075 would give 1903,1063, but the square must
    // end at 1920,1080, so it starts at 1896,1056. 3,0 would give -9,-12 and is raised to 0,0.
    const Case cases[] = {
        {100, 200, {88, 188, 24, 24}},
        {1915, 1075, {1896, 1056, 24, 24}},
        {3, 0, {0, 0, 24, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // Without this, front() below would still be the event of the previous case.
        icon_events.clear();
        EXPECT_TRUE(watcher.call_item(item, "Activate", g_variant_new("(ii)", c.x, c.y)));
        ASSERT_TRUE(wait_until([&] { return !icon_events.empty(); }));
        const auto& e = icon_events.front();
        EXPECT_EQ(e.kind, TrayEventKind::Click);
        EXPECT_EQ(e.button, TrayButton::Left);
        EXPECT_EQ(e.state, TrayButtonState::Up);
        EXPECT_EQ(e.x, c.x);
        EXPECT_EQ(e.y, c.y);
        EXPECT_EQ(e.rect, c.rect);
        EXPECT_EQ(e.id, "main");
        // The icon remembers the rectangle of the latest activation, so it can be asked for after
        // the event.
        EXPECT_EQ((*icon)->rect(), c.rect);
    }

    // The middle button's activation is no left click; neither opens the menu.
    icon_events.clear();
    EXPECT_TRUE(watcher.call_item(item, "SecondaryActivate", g_variant_new("(ii)", 50, 50)));
    ASSERT_TRUE(wait_until([&] { return !icon_events.empty(); }));
    EXPECT_EQ(icon_events.front().button, TrayButton::Middle);
    // Gives a menu that opens late the time to appear before its absence is checked.
    pump_for(200ms);
    EXPECT_EQ(open_menu(), std::nullopt);
    EXPECT_TRUE(menu_events.empty());
}

TEST_F(TrayTest, DbusmenuServesTheEntriesAndReportsTheChosenId) {
    TrayHost watcher;
    auto icon = TrayIcon::create(options());
    ASSERT_TRUE(icon.ok());
    ASSERT_TRUE(wait_until([&] { return (*icon)->shown() == TrayIcon::Shown::StatusNotifier; }));
    ASSERT_EQ(watcher.items().size(), 1u);
    const TrayHost::Item item = watcher.items().at(0);

    // A snapshot of the menu at this moment, in the order of options(). Later checks fetch the
    // menu again to see changes, while the entry ids from this copy are used for the clicks.
    auto layout = watcher.menu(item);
    ASSERT_EQ(layout.size(), 4u);
    // Values are in GVariant text form, so strings carry quotes and the toggle state is a bare
    // number.
    EXPECT_EQ(layout[0].properties["label"], "'Play notes while typing'");
    EXPECT_EQ(layout[0].properties["toggle-type"], "'checkmark'");
    EXPECT_EQ(layout[0].properties["toggle-state"], "1");
    EXPECT_EQ(layout[1].properties["label"], "'Open Tinklet'");
    EXPECT_EQ(layout[2].properties["type"], "'separator'");
    // In dbusmenu labels a single underscore marks the mnemonic and a doubled one stands for a
    // real underscore, so the text has to be escaped on its way out.
    EXPECT_EQ(layout[3].properties["label"], "'Quit__Tinklet'"); // shown as given, no mnemonic
    for (auto& entry : layout)
        EXPECT_EQ(entry.properties.count("shortcut"), 0u);

    struct Case {
        std::size_t position;
        std::string id;
    };
    // Position 2 is left out because it is the separator. The click uses the id from the menu
    // layout; the callback must report the program's own id.
    for (const Case& c : {Case{0, "toggle"}, Case{1, "open"}, Case{3, "quit"}}) {
        menu_events.clear();
        EXPECT_TRUE(watcher.click_menu_entry(item, layout[c.position].id));
        ASSERT_TRUE(wait_until([&] { return !menu_events.empty(); })) << c.id;
        EXPECT_EQ(menu_events, std::vector<std::string>{c.id});
    }
    // Choosing the check item reports it; the mark is the program's to change.
    EXPECT_EQ(watcher.menu(item)[0].properties["toggle-state"], "1");
    // On the main thread the change is visible at once, so no wait stands between the call and the
    // check.
    ASSERT_TRUE((*icon)->set_checked("toggle", false).ok());
    EXPECT_EQ(watcher.menu(item)[0].properties["toggle-state"], "0");
    ASSERT_TRUE((*icon)->set_checked("toggle", true).ok());
    EXPECT_EQ(watcher.menu(item)[0].properties["toggle-state"], "1");
    // From another thread (a panel command does that) the change reaches the menu as well.
    std::thread([&] { EXPECT_TRUE((*icon)->set_checked("toggle", false).ok()); }).join();
    // Polled, because a change made on another thread is applied when this thread's main context
    // runs.
    EXPECT_TRUE(
        wait_until([&] { return watcher.menu(item)[0].properties["toggle-state"] == "0"; }));
    // A change queued from another thread does not undo a later one made on the main thread.
    std::thread([&] { EXPECT_TRUE((*icon)->set_checked("toggle", false).ok()); }).join();
    // The main context has not run since the join, so the change to false may still be queued when
    // true is set here. If the queued task simply wrote its own value later, the mark would end as
    // 0.
    ASSERT_TRUE((*icon)->set_checked("toggle", true).ok());
    bool queue_drained = false; // an idle task runs after the ones queued before it
    g_idle_add(
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &queue_drained);
    ASSERT_TRUE(wait_until([&] { return queue_drained; }));
    EXPECT_EQ(watcher.menu(item)[0].properties["toggle-state"], "1");

    // Two separate refusals: an entry that exists but carries no mark, and an id that no entry
    // has.
    EXPECT_EQ((*icon)->set_checked("open", true).error(),
              "tray menu entry \"open\" is not a check item");
    EXPECT_EQ((*icon)->set_checked("nothing", true).error(), "no tray menu entry \"nothing\"");
    // Choosing menu entries goes to the menu callback alone and never counts as a click on the
    // icon.
    EXPECT_TRUE(icon_events.empty());
}

TEST_F(TrayTest, ContextMenuOpensTheSameMenu) {
    TrayHost watcher;
    auto icon = TrayIcon::create(options());
    ASSERT_TRUE(icon.ok());
    ASSERT_TRUE(wait_until([&] { return (*icon)->shown() == TrayIcon::Shown::StatusNotifier; }));
    ASSERT_EQ(watcher.items().size(), 1u);
    const TrayHost::Item item = watcher.items().at(0);

    EXPECT_TRUE(watcher.call_item(item, "ContextMenu", g_variant_new("(ii)", 300, 300)));
    std::optional<std::vector<std::string>> shown;
    // The result is stored inside the condition because open_menu() closes the menu it has read.
    ASSERT_TRUE(wait_until([&] { return (shown = open_menu()).has_value(); }));
    // Here the label has its single underscore: the escaping seen over dbusmenu does not apply to
    // the GTK menu.
    EXPECT_EQ(*shown, (std::vector<std::string>{"Play notes while typing", "Open Tinklet", "-",
                                                "Quit_Tinklet"}));
    EXPECT_TRUE(icon_events.empty());
}

// The status icon is in the tray once it has its size there (it starts as a 1 x 1 window).
bool docked(const TrayIcon& icon) {
    auto rect = icon.rect();
    return rect && rect->width > 1 && rect->height > 1;
}

// trayer, started and stopped by its PID.
class Trayer {
  public:
    Trayer() {
        const gchar* argv[] = {"trayer",      "--edge",   "top",     "--align", "right",
                               "--widthtype", "pixel",    "--width", "64",      "--heighttype",
                               "pixel",       "--height", "32",      nullptr};
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for the destructor's waitpid and keeps the
        // PID valid until then. The call returns before trayer is ready, so the tests wait until
        // the icon has docked.
        if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                           static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH |
                                                    G_SPAWN_DO_NOT_REAP_CHILD |
                                                    G_SPAWN_STDERR_TO_DEV_NULL),
                           nullptr, nullptr, &pid_, &error)) {
            // Records a failure without ending the test here; pid_ stays 0 and the destructor has
            // nothing to stop.
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }
    ~Trayer() {
        // kill() with PID 0 would signal the test's own process group.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // Waits for the process to end, so this tray has left the X server before another test
        // starts and no zombie remains.
        waitpid(pid_, nullptr, 0);
    }

  private:
    GPid pid_ = 0;
};

// Blocks until xdotool has exited and is true only if it started and returned status 0. The main
// context does not run meanwhile, so the effects of a click are handled in the next wait_until.
bool xdotool(const std::vector<std::string>& args) {
    std::vector<const gchar*> argv{"xdotool"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    // The spawn call finds the end of the arguments by this null pointer. The other pointers
    // borrow from args, which outlives the call.
    argv.push_back(nullptr);
    gint status = -1;
    return g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH,
                        nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

TEST_F(TrayTest, WithoutAWatcherTheIconDocksInAnXEmbedTrayAndReportsClicks) {
    for (const char* tool : {"trayer", "xdotool"})
        if (!g_find_program_in_path(tool)) GTEST_SKIP() << tool << " is not installed";
    Trayer trayer;
    auto icon = TrayIcon::create(options());
    ASSERT_TRUE(icon.ok());
    ASSERT_TRUE(wait_until([&] { return docked(**icon); }));
    EXPECT_EQ((*icon)->shown(), TrayIcon::Shown::XEmbed);
    // The rectangle can be read directly, as docked() has just seen one.
    TrayRect rect = *(*icon)->rect();
    // The middle in whole pixels; the same integer division is used for the expected x below, so
    // an odd width does not matter.
    std::string cx = std::to_string(rect.x + rect.width / 2);
    std::string cy = std::to_string(rect.y + rect.height / 2);
    // With --sync xdotool returns only after the pointer has moved, so the click that follows
    // lands on the icon.
    ASSERT_TRUE(xdotool({"mousemove", "--sync", cx, cy}));

    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(wait_until([&] { return left_release().has_value(); }));
    EXPECT_EQ(left_release()->rect, rect);
    EXPECT_EQ(left_release()->x, rect.x + rect.width / 2);
    EXPECT_EQ(left_release()->id, "main");
    EXPECT_EQ(icon_events.front().state, TrayButtonState::Down); // the press came first
    pump_for(200ms);
    EXPECT_EQ(open_menu(), std::nullopt); // a left click never opens the menu

    // The right button opens the menu on its release and is no left click.
    icon_events.clear();
    ASSERT_TRUE(xdotool({"click", "3"}));
    std::optional<std::vector<std::string>> shown;
    ASSERT_TRUE(wait_until([&] { return (shown = open_menu()).has_value(); }));
    EXPECT_EQ(shown->size(), 4u);
    // The list was cleared before the right click, so a left release found here could only come
    // from that click.
    EXPECT_FALSE(left_release().has_value());
    ASSERT_FALSE(icon_events.empty());
    EXPECT_EQ(icon_events.back().button, TrayButton::Right);
    EXPECT_EQ(icon_events.back().state, TrayButtonState::Up);

    // A watcher appears: the icon moves to it and leaves the XEmbed tray; it comes back when
    // the watcher goes.
    {
        // The inner scope sets the watcher's lifetime: its end takes the watcher off the bus while
        // the icon lives on.
        TrayHost watcher;
        ASSERT_TRUE(
            wait_until([&] { return (*icon)->shown() == TrayIcon::Shown::StatusNotifier; }));
        EXPECT_EQ(watcher.items().size(), 1u);
    }
    ASSERT_TRUE(wait_until([&] { return (*icon)->shown() == TrayIcon::Shown::XEmbed; }));
    // Waited for separately, since the switch back to XEmbed can be visible before the tray has
    // embedded the icon and given it a place.
    ASSERT_TRUE(wait_until([&] { return (*icon)->rect().has_value(); }));
}

TEST_F(TrayTest, WithoutAnyTrayTheIconHasNoRectangle) {
    // No watcher and no XEmbed tray: the status icon is never embedded, so the panel must be
    // placed by its monitor, not at a made-up rectangle in the corner.
    auto icon = TrayIcon::create(options());
    ASSERT_TRUE(icon.ok());
    // There is no event to wait for when nothing should happen, so the icon gets half a second to
    // do something wrong.
    pump_for(500ms);
    EXPECT_EQ((*icon)->rect(), std::nullopt);
}

TEST_F(TrayTest, CheckItemInTheXEmbedMenuKeepsTheProgramsMark) {
    for (const char* tool : {"trayer", "xdotool"})
        if (!g_find_program_in_path(tool)) GTEST_SKIP() << tool << " is not installed";
    Trayer trayer;
    auto icon = TrayIcon::create(options());
    ASSERT_TRUE(icon.ok());
    ASSERT_TRUE(wait_until([&] { return docked(**icon); }));
    TrayRect rect = *(*icon)->rect();
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(rect.x + rect.width / 2),
                         std::to_string(rect.y + rect.height / 2)}));
    ASSERT_TRUE(xdotool({"click", "3"}));
    // Searched for by hand, because open_menu() would close the menu and this test goes on working
    // with its widgets.
    GtkWidget* menu = nullptr;
    ASSERT_TRUE(wait_until([&] {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* l = toplevels; l != nullptr; l = l->next) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
            if (gtk_widget_get_mapped(GTK_WIDGET(l->data)) && child && GTK_IS_MENU(child))
                menu = child;
        }
        g_list_free(toplevels);
        return menu != nullptr;
    }));
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    // "toggle" is the first entry of options(), so the first child is the check item. The widget
    // belongs to the menu and stays valid after the list is freed.
    auto* toggle = GTK_CHECK_MENU_ITEM(items->data);
    g_list_free(items);
    EXPECT_TRUE(gtk_check_menu_item_get_active(toggle));
    // Activation runs its handlers before returning, so menu_events can be checked without a wait.
    // GTK flips a check item's mark on activation by itself, so the icon has to restore it.
    gtk_menu_item_activate(GTK_MENU_ITEM(toggle));
    EXPECT_EQ(menu_events, std::vector<std::string>{"toggle"});
    EXPECT_TRUE(gtk_check_menu_item_get_active(toggle)); // unchanged until the program sets it
    ASSERT_TRUE((*icon)->set_checked("toggle", false).ok());
    EXPECT_FALSE(gtk_check_menu_item_get_active(toggle));
    // GTK also activates a check item when its mark is set from code, so the icon must keep its
    // own change apart from a choice by the user.
    EXPECT_EQ(menu_events.size(), 1u); // setting the mark is no choice
    gtk_menu_popdown(GTK_MENU(menu));
}

TEST_F(TrayTest, ApplicationKeepsItsIconsAndFindsThemById) {
    TrayHost watcher;
    GeneratedContext context;
    context.config.identifier = "app.tinklet.traytest";
    context.config.product_name = "Tinklet";
    // Set at the end of the setup function; without it, a setup that never ran would pass
    // unnoticed.
    bool checked = false;
    auto app = Builder()
                   .setup([&](const AppHandle& handle) -> platform::Result<void> {
                       auto icon = add_tray_icon(handle, options());
                       EXPECT_TRUE(icon.ok());
                       // The lookup returns the same icon object that was added, not a new one.
                       EXPECT_EQ(tray_icon_by_id(handle, "main"), *icon);
                       EXPECT_EQ(tray_icon_by_id(handle, "other"), nullptr);
                       EXPECT_FALSE(add_tray_icon(handle, options()).ok()); // the id is taken
                       // Setup blocks in join() here, so neither call may wait for the main
                       // thread. The id "main" is taken in this case too, yet the thread error is
                       // the one returned, so that check comes first. Looking up an icon is
                       // allowed from any thread.
                       std::thread([&] {
                           EXPECT_EQ(add_tray_icon(handle, options()).error(),
                                     "tray icons are built on the main thread");
                           EXPECT_EQ(tray_icon_by_id(handle, "main"), *icon);
                       }).join();
                       checked = true;
                       // Makes run() below return 0 with nobody there to quit the program.
                       handle.exit(0);
                       return {};
                   })
                   .build(std::move(context));
    ASSERT_TRUE(app.ok()) << app.error();
    EXPECT_EQ(app->run([](const AppHandle&, const RunEvent&) {}), 0);
    EXPECT_TRUE(checked);
}

} // namespace
