// The shell's tray, panel-window and second-launch handlers in a real session: the desktop
// layer's application with the panel window "main" on Xvfb, its tray icon on the session bus,
// and a StatusNotifierWatcher played by the test, which also calls the item and its menu as a
// tray host does. The tray's toggle and the panel's switch are the real ones. Each case runs
// the event loop on the test's main thread and drives it from a thread of its own.
#include "app/panel/invoke_handler.h"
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
#include "tests/support/eventually.h"
#include "tests/support/tray_host.h"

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

using ::test_support::eventually;
// Plain "test_support" here means the shell's own helpers (tests/app).
namespace test_support = app::test_support;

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

    static void apply_enabled(const AppHandle& app, bool enabled) {
        panel::apply_enabled(app, enabled);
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
                EXPECT_TRUE(eventually([&] { return host.has_item_of(); }));
                // The menu's server appears on the bus a little after the item.
                std::string quiet;
                EXPECT_TRUE(eventually([&] { return host.menu(item(), &quiet).size() == 4; }));
                script(app, window);
                app.exit(0);
            });
            return {};
        };
        platform::desktop::Builder builder;
        builder.plugin(platform::desktop::single_instance_plugin(on_second_instance))
            .plugin(platform::desktop::autostart_plugin({std::string(AUTOSTART_ARGUMENT)}))
            .invoke_handler([](const auto&, const auto&) { return false; })
            .setup(setup);
        if (pages_on_demand) builder.pages_on_demand();
        auto built = builder.build(context());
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

    tinklet::testing::TrayHost::Item item() { return host.item_of().value(); }
    void click_icon() { EXPECT_TRUE(host.activate(item(), 1800, 1060)); }
    void click_menu(std::string_view label) {
        EXPECT_TRUE(host.click_menu(item(), std::string(label))) << label;
    }
    std::string check_mark() {
        auto entry = host.menu_entry(item(), std::string(MENU_TOGGLE_TEXT));
        return entry ? entry->properties["toggle-state"] : "(none)";
    }
    std::string tooltip() { return host.tooltip(item()); }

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
    bool pages_on_demand = false;                       // as the program makes them
    test_support::TempDir tmp;
    tinklet::testing::RecordingSynths synths;
    std::shared_ptr<AppState> shell = test_support::make_shell_state(tmp.path(), synths);
    tinklet::testing::TrayHost host;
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

// With pages made on demand, a show waits for its page before the window appears. A user who
// turns to another window meanwhile keeps the focus there: the panel never appears and counts
// as hidden, at the first show and again once its page has been released. A show without such
// a turn still opens the panel with the focus.
TEST_F(ShellSession, FocusMovingElsewhereWhileThePageIsMadeLeavesThePanelHidden) {
    pages_on_demand = true;
    int code = run(false, [&](const AppHandle&, Window& window) {
        // The window the user works in, and the one they turn to.
        test_support::OtherXClient working, elsewhere;
        ASSERT_TRUE(working.ok() && elsewhere.ok());
        ASSERT_TRUE(window.set_page_release_delay(300ms).ok());
        for (int round = 0; round < 2; ++round) { // the first page, then one made anew
            SCOPED_TRACE(round == 0 ? "first show" : "after a release");
            working.take_focus();
            click_icon();
            ASSERT_TRUE(eventually([&] { return *window.has_page(); }));
            elsewhere.take_focus();
            ASSERT_FALSE(*window.is_visible()) << "the page settled before the focus moved";
            bool appeared = false;
            // Hidden, and released once hidden for the delay.
            EXPECT_TRUE(eventually([&] {
                appeared = appeared || *window.is_visible();
                return hidden(window) && !*window.has_page();
            }));
            EXPECT_FALSE(appeared);
            std::this_thread::sleep_for(REOPEN_DELAY);
        }
        EXPECT_TRUE(open_focused(window));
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
        click_menu(MENU_OPEN_TEXT);
        ASSERT_TRUE(eventually([&] { return shown(window) && at(window, WITHOUT_ICON); }));
        EXPECT_TRUE(window.close().ok());
        EXPECT_TRUE(eventually([&] { return hidden(window); }));
        EXPECT_TRUE(app.get_window(MAIN_WINDOW).has_value());
        // The next show reuses it.
        click_menu(MENU_OPEN_TEXT);
        EXPECT_TRUE(eventually([&] { return shown(window); }));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellSession, TheMenusToggleFlipsTheCheckMarkAndTheTooltip) {
    int code = run(true, [&](const AppHandle&, Window& window) {
        auto check = [&] { return check_mark(); };
        EXPECT_EQ(check(), "1");
        EXPECT_EQ(tooltip(), "Tinklet is on");
        click_menu(MENU_TOGGLE_TEXT);
        EXPECT_TRUE(eventually([&] { return check() == "0" && tooltip() == "Tinklet is off"; }));
        EXPECT_FALSE(playing());
        click_menu(MENU_TOGGLE_TEXT);
        EXPECT_TRUE(eventually([&] { return check() == "1" && tooltip() == "Tinklet is on"; }));
        EXPECT_TRUE(playing());
        EXPECT_TRUE(hidden(window)); // the menu leaves the panel alone
        // Without a default window icon the item has no picture.
        EXPECT_TRUE(host.pixmap_sizes(item()).empty());
    });
    EXPECT_EQ(code, 0);
}

// The panel's switch turns playing off on another thread while the main loop is busy, so its
// check mark and tooltip wait there; meanwhile the tray's toggle runs on the main thread and
// turns playing on again. The later change, the toggle's, must stay on show.
TEST_F(ShellSession, TheLastSwitchWinsWhenThePanelAndTheTrayMeet) {
    int code = run(true, [&](const AppHandle& app, Window&) {
        ASSERT_TRUE(playing());
        std::mutex mutex;
        std::condition_variable changed;
        bool loop_held = false, mark_queued = false;
        {
            // Tells when the panel's change has handed its check mark to the main thread.
            auto item = shell->toggle_item.lock();
            *item = [&, real = **item](const std::atomic<bool>& checked) {
                real(checked);
                if (app.is_main_thread()) return;
                std::lock_guard lock(mutex);
                mark_queued = true;
                changed.notify_all();
            };
        }
        ASSERT_TRUE(app.run_on_main_thread([&] {
            std::unique_lock lock(mutex);
            loop_held = true;
            changed.notify_all();
            changed.wait_for(lock, 10s, [&] { return mark_queued; });
            lock.unlock();
            on_tray_menu_event(app, MENU_TOGGLE, apply_enabled);
        }));
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return loop_held; }));
        }
        // Returns once the main thread has set its tooltip, after the toggle.
        apply_enabled(app, false);
        {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(mark_queued);
        }
        EXPECT_TRUE(playing());
        EXPECT_TRUE(shell->settings.lock()->enabled);
        EXPECT_EQ(check_mark(), "1");
        EXPECT_EQ(tooltip(), "Tinklet is on");
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellSession, TheIconShowsTheDefaultWindowIcon) {
    window_icon = config::load_window_icon(config::generated::program_icon_images(), {});
    ASSERT_TRUE(window_icon.has_value());
    int code = run(true, [&](const AppHandle&, Window&) {
        EXPECT_EQ(host.pixmap_sizes(item()),
                  (std::vector<std::pair<int, int>>{
                      {int(window_icon->width), int(window_icon->height)}}));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellSession, QuitEndsTheRunAfterWritingTheSettingsAndExiting) {
    shell->settings.lock()->instrument = "celesta";
    int code = run(true, [&](const AppHandle&, Window&) {
        click_menu(MENU_QUIT_TEXT);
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
