// The shell's tray, panel-window and second-launch handlers in a real session: the desktop
// layer's application with the panel window "main" on Xvfb, its tray icon on the session bus,
// and a StatusNotifierWatcher played by the test, which also calls the item and its menu as a
// tray host does. Each case runs the event loop on the test's main thread and drives it from a
// thread of its own.
#include "app/run_events.h"
#include "app/tray_menu.h"
#include "config/identity.h"
#include "config/window_icon.h"
#include "platform/desktop/autostart_plugin.h"
#include "platform/desktop/single_instance.h"
#include "platform/desktop/single_instance_plugin.h"
#include "tests/app/other_x_client.h"
#include "tests/app/shell_test_state.h"
#include "tests/app/temp_dir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace app;
using namespace std::chrono_literals;
using platform::desktop::AppHandle;
using platform::desktop::PhysicalPosition;
using platform::desktop::Window;

namespace {

// Polls a condition with a generous deadline.
template <class F> bool eventually(F condition, std::chrono::seconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

constexpr const char WATCHER_XML[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// The tray: a StatusNotifierWatcher on a connection and a main context of its own, served by a
// thread of its own, so that the test can call the item synchronously while the application's
// loop answers on the main thread.
class TrayHost {
  public:
    TrayHost() {
        context_ = g_main_context_new();
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return owned_ || failed_; });
    }
    ~TrayHost() {
        stop_ = true;
        g_main_context_wakeup(context_);
        thread_.join();
        g_main_context_unref(context_);
    }
    bool ready() {
        std::lock_guard lock(mutex_);
        return owned_;
    }
    bool has_item() {
        std::lock_guard lock(mutex_);
        return !sender_.empty();
    }

    // A call on the item or its menu, waiting for the answer; null on an error.
    GVariant* call(const std::string& path, const char* interface, const char* method,
                   GVariant* parameters, bool quiet = false) {
        std::string sender;
        {
            std::lock_guard lock(mutex_);
            sender = sender_;
        }
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, sender.c_str(), path.c_str(), interface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (error != nullptr) {
            if (!quiet) ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        return reply;
    }
    void call_item(const char* method, GVariant* parameters) {
        if (GVariant* r = call(item_path(), "org.kde.StatusNotifierItem", method, parameters))
            g_variant_unref(r);
    }
    // The sizes of the item's pictures.
    std::vector<std::pair<int, int>> pixmap_sizes() {
        std::vector<std::pair<int, int>> sizes;
        GVariant* reply = call(item_path(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
        if (reply == nullptr) return sizes;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        for (gsize i = 0; i < g_variant_n_children(value); ++i) {
            gint32 width = 0, height = 0;
            g_variant_get_child(value, i, "(ii@ay)", &width, &height, nullptr);
            sizes.emplace_back(width, height);
        }
        g_variant_unref(value);
        g_variant_unref(reply);
        return sizes;
    }
    std::string tooltip() {
        GVariant* reply = call(item_path(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
        if (reply == nullptr) return "(none)";
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const gchar* title = nullptr;
        g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
        std::string text = title;
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }
    // The menu's entries by label: dbusmenu id and printed properties.
    std::map<std::string, std::pair<gint32, std::map<std::string, std::string>>>
    menu(bool quiet = false) {
        std::map<std::string, std::pair<gint32, std::map<std::string, std::string>>> entries;
        GVariant* reply =
            call(menu_path(), "com.canonical.dbusmenu", "GetLayout",
                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), quiet);
        if (reply == nullptr) return entries;
        GVariant* layout = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get(child, "(i@a{sv}@av)", &id, &props, nullptr);
            std::map<std::string, std::string> printed;
            GVariantIter iter;
            g_variant_iter_init(&iter, props);
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
                gchar* text = g_variant_print(value, FALSE);
                printed[key] = text;
                g_free(text);
                g_variant_unref(value);
            }
            std::string label = printed.contains("label") ? printed["label"] : "-";
            entries[label] = {id, printed};
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return entries;
    }
    void click_menu(const std::string& label) {
        auto entries = menu();
        auto found = entries.find("'" + label + "'");
        ASSERT_NE(found, entries.end()) << label;
        if (GVariant* r = call(menu_path(), "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", found->second.first, "clicked",
                                             g_variant_new_int32(0), 0u)))
            g_variant_unref(r);
    }

  private:
    std::string item_path() {
        std::lock_guard lock(mutex_);
        return path_;
    }
    std::string menu_path() { return item_path() + "/Menu"; }

    void serve() {
        g_main_context_push_thread_default(context_);
        bus_ = g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (bus_ == nullptr) {
            std::lock_guard lock(mutex_);
            failed_ = true;
            changed_.notify_all();
            g_main_context_pop_thread_default(context_);
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
        static const GDBusInterfaceVTable VTABLE = {on_call, on_property, nullptr, {}};
        guint object = g_dbus_connection_register_object(
            bus_, "/StatusNotifierWatcher", node->interfaces[0], &VTABLE, this, nullptr, nullptr);
        guint owner = g_bus_own_name_on_connection(
            bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer data) {
                auto* self = static_cast<TrayHost*>(data);
                std::lock_guard lock(self->mutex_);
                self->owned_ = true;
                self->changed_.notify_all();
            },
            [](GDBusConnection*, const gchar*, gpointer data) {
                auto* self = static_cast<TrayHost*>(data);
                std::lock_guard lock(self->mutex_);
                self->failed_ = true;
                self->changed_.notify_all();
            },
            this, nullptr);
        while (!stop_)
            g_main_context_iteration(context_, TRUE);
        g_bus_unown_name(owner);
        g_dbus_connection_unregister_object(bus_, object);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context_);
    }

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* call,
                        gpointer data) {
        auto* self = static_cast<TrayHost*>(data);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            std::lock_guard lock(self->mutex_);
            // An item names itself by object path (ours) or by bus name.
            self->sender_ = service[0] == '/' ? sender : service;
            self->path_ = service[0] == '/' ? service : "/StatusNotifierItem";
        }
        g_dbus_method_invocation_return_value(call, nullptr);
    }
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer) {
        std::string property = name;
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    GMainContext* context_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool owned_ = false;
    bool failed_ = false;
    std::string sender_;
    std::string path_;
};

const char* INDEX = "<!doctype html><html><body>panel</body></html>";

class OnePage final : public platform::desktop::AssetSource {
  public:
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
        if (path != "/index.html") return std::nullopt;
        std::string_view text = INDEX;
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    std::vector<Entry> enumerate() const override { return {{"/index.html", INDEX}}; }
    std::vector<std::string> hashes(std::string_view) const override { return {}; }
};

class NoCommands final : public platform::desktop::CommandAuthority {
  public:
    platform::Result<void> check(std::string_view key,
                                 const platform::desktop::CallOrigin&) const override {
        return platform::make_error("Command " + std::string(key) + " not allowed by ACL");
    }
};

class ShellSession : public ::testing::Test {
  protected:
    void SetUp() override {
        if (g_getenv("DISPLAY") == nullptr || g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "needs an X display and a session bus (run under scripts/testenv)";
    }

    platform::desktop::GeneratedContext context() {
        platform::desktop::GeneratedContext c;
        c.config = config::app_configuration();
        // A name of this process's own, so that parallel runs never meet in one guard.
        c.config.identifier = "app.tinklet.shelltest" + std::to_string(::getpid());
        c.assets = std::make_shared<OnePage>();
        c.authority = std::make_shared<NoCommands>();
        c.package.package_name = "tinklet-shelltest";
        c.default_window_icon = window_icon;
        return c;
    }

    // Stands in for the playing commands' switch: engine, settings, check mark, tooltip.
    static void apply_enabled(const AppHandle& app, bool enabled) {
        auto state = app.state<AppState>();
        state->engine->with([&](core::engine::Engine& e) { e.set_enabled(enabled); });
        state->settings.lock()->enabled = enabled;
        persist_settings(*state);
        if (auto item = *state->toggle_item.lock()) (*item)(enabled);
        set_tray_tooltip(app, enabled);
    }
    bool playing() {
        return shell->engine->with([](core::engine::Engine& e) { return e.enabled(); });
    }

    // Builds and runs the application as start-up wires it, with `script` on a thread of its
    // own once the tray item is on the bus. Returns the run's exit code.
    int run(bool pinned, std::function<void(const AppHandle&, Window&)> script) {
        EXPECT_TRUE(host.ready());
        std::thread driver;
        // As start-up wires them: the state under management, the tray, the window's handler.
        auto setup = [&](const AppHandle& app) -> platform::Result<void> {
            shell->pinned = pinned;
            app.manage(shell);
            if (auto tray = build_tray(app, *shell, apply_enabled); !tray) return tray;
            auto window = app.get_window(MAIN_WINDOW);
            if (!window) return platform::make_error("no window main");
            window->on_window_event(main_window_event_handler(app, shell->pinned));
            driver = std::thread([this, app, script, window = *window]() mutable {
                EXPECT_TRUE(eventually([&] { return host.has_item(); }));
                // The menu's server appears on the bus a little after the item.
                EXPECT_TRUE(eventually([&] { return host.menu(true).size() == 4; }));
                script(app, window);
                app.exit(0);
            });
            return {};
        };
        auto built =
            platform::desktop::Builder()
                .plugin(platform::desktop::single_instance_plugin(on_second_instance))
                .plugin(platform::desktop::autostart_plugin({std::string(AUTOSTART_ARGUMENT)}))
                .invoke_handler([](const auto&, const auto&) { return false; })
                .setup(setup)
                .build(context());
        if (!built) {
            ADD_FAILURE() << built.error();
            return -1;
        }
        int code = built->run(on_run_event);
        if (driver.joinable()) driver.join();
        return code;
    }

    bool shown(Window& window) {
        auto visible = window.is_visible();
        return shell->window_visible && visible.ok() && *visible;
    }
    bool hidden(Window& window) {
        auto visible = window.is_visible();
        return !shell->window_visible && visible.ok() && !*visible;
    }
    bool at(Window& window, PhysicalPosition where) {
        auto position = window.outer_position();
        return position.ok() && *position == where;
    }

    void click_icon() { host.call_item("Activate", g_variant_new("(ii)", 1800, 1060)); }

    // Opens the panel from the icon and waits until it has the focus. Another test's window
    // may take the focus meanwhile: then the panel is closed and the click repeated, after the
    // reopen delay.
    bool open_focused(Window& window) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!shell->window_visible) click_icon();
            if (eventually([&] { return shown(window) && *window.is_focused(); }, 5s)) return true;
            if (shell->window_visible) click_icon();
            std::this_thread::sleep_for(REOPEN_DELAY + 50ms);
        }
        return false;
    }

    std::optional<platform::desktop::Icon> window_icon; // the context's default window icon
    test_support::TempDir tmp;
    tinklet::testing::RecordingSynths synths;
    std::shared_ptr<AppState> shell = test_support::make_shell_state(tmp.path(), synths);
    TrayHost host;
};

// The tray reports an activation at (x, y) as a 24 x 24 icon centred there; beside the icon at
// (1800, 1060) on the 1920 x 1080 screen the panel stands above it, 8 px inside the right edge.
const PhysicalPosition BESIDE_ICON{1920 - 388 - 8, 1048 - 660 - 8};
// Without the icon's rectangle: the bottom right corner of the monitor.
const PhysicalPosition WITHOUT_ICON{1920 - 388 - 16, 1080 - 660 - 64};

TEST_F(ShellSession, LeftClickShowsThePanelBesideTheIconAndTheNextOneHidesIt) {
    // Pinned, so that another test's window taking the focus cannot close the panel early.
    int code = run(true, [&](const AppHandle&, Window& window) {
        EXPECT_TRUE(hidden(window)); // created hidden
        click_icon();
        EXPECT_TRUE(eventually([&] { return shown(window) && at(window, BESIDE_ICON); }));
        click_icon();
        EXPECT_TRUE(eventually([&] { return hidden(window); }));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellSession, FocusMovingToAnotherWindowHidesThePanel) {
    int code = run(false, [&](const AppHandle&, Window& window) {
        ASSERT_TRUE(open_focused(window));
        test_support::OtherXClient other;
        ASSERT_TRUE(other.ok());
        other.take_focus();
        EXPECT_TRUE(eventually([&] { return hidden(window); }));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellSession, APinnedPanelStaysOpenWhenItLosesTheFocus) {
    int code = run(true, [&](const AppHandle&, Window& window) {
        ASSERT_TRUE(open_focused(window));
        test_support::OtherXClient other;
        ASSERT_TRUE(other.ok());
        other.take_focus();
        ASSERT_TRUE(eventually([&] { return !*window.is_focused(); }));
        EXPECT_TRUE(shown(window));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellSession, ACloseRequestHidesThePanelAndKeepsTheWindow) {
    int code = run(true, [&](const AppHandle& app, Window& window) {
        host.click_menu(std::string(MENU_OPEN_TEXT));
        ASSERT_TRUE(eventually([&] { return shown(window) && at(window, WITHOUT_ICON); }));
        EXPECT_TRUE(window.close().ok());
        EXPECT_TRUE(eventually([&] { return hidden(window); }));
        EXPECT_TRUE(app.get_window(MAIN_WINDOW).has_value());
        // The next show reuses it.
        host.click_menu(std::string(MENU_OPEN_TEXT));
        EXPECT_TRUE(eventually([&] { return shown(window); }));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellSession, TheMenusToggleFlipsTheCheckMarkAndTheTooltip) {
    int code = run(true, [&](const AppHandle&, Window& window) {
        auto check = [&] {
            return host.menu()["'Play notes while typing'"].second["toggle-state"];
        };
        EXPECT_EQ(check(), "1");
        EXPECT_EQ(host.tooltip(), "Tinklet is on");
        host.click_menu(std::string(MENU_TOGGLE_TEXT));
        EXPECT_TRUE(
            eventually([&] { return check() == "0" && host.tooltip() == "Tinklet is off"; }));
        EXPECT_FALSE(playing());
        host.click_menu(std::string(MENU_TOGGLE_TEXT));
        EXPECT_TRUE(
            eventually([&] { return check() == "1" && host.tooltip() == "Tinklet is on"; }));
        EXPECT_TRUE(playing());
        EXPECT_TRUE(hidden(window)); // the menu leaves the panel alone
        // Without a default window icon the item has no picture.
        EXPECT_TRUE(host.pixmap_sizes().empty());
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellSession, TheIconShowsTheDefaultWindowIcon) {
    window_icon = config::load_window_icon(config::generated::program_icon_images(), {});
    ASSERT_TRUE(window_icon.has_value());
    int code = run(true, [&](const AppHandle&, Window&) {
        EXPECT_EQ(host.pixmap_sizes(), (std::vector<std::pair<int, int>>{
                                           {int(window_icon->width), int(window_icon->height)}}));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellSession, QuitEndsTheRunAfterWritingTheSettingsAndExiting) {
    shell->settings.lock()->instrument = "celesta";
    int code = run(true, [&](const AppHandle&, Window&) {
        host.click_menu(std::string(MENU_QUIT_TEXT));
        // The run ends on its own; the driver's own exit request afterwards finds it ended.
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(shell->settings_path); }));
    });
    EXPECT_EQ(code, 0);
    Settings expected;
    expected.instrument = "celesta";
    EXPECT_EQ(test_support::read_bytes(shell->settings_path), settings_text(expected));
    std::string log = test_support::read_bytes(log_path(tmp.path()));
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(log.substr(log.size() - 8), "exiting\n");
    EXPECT_EQ(log.find("exiting"), log.size() - 8); // written once, as the last line
}

TEST_F(ShellSession, ASecondLaunchShowsThePanelWithoutAnAnchor) {
    int code = run(true, [&](const AppHandle& app, Window& window) {
        auto paths = platform::desktop::instance_paths(app.context().config.identifier);
        ASSERT_TRUE(paths.ok()) << paths.error();
        auto handed = platform::desktop::hand_over_to_first_instance(
            paths->socket, {"tinklet", "--autostart"}, "/");
        EXPECT_TRUE(handed.ok()) << handed.error();
        EXPECT_TRUE(eventually([&] { return shown(window) && at(window, WITHOUT_ICON); }));
    });
    EXPECT_EQ(code, 0);
}

} // namespace
