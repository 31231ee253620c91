// The panel page in the real web view under Xvfb: the desktop layer serves ui/ from the
// embedded-file table under the program's security policy into window "main", and the page's
// script reaches a small stand-in for the program's commands through the layer's API object
// (so the development mock is never loaded). The pointer and the keys are driven with XTest,
// as a user would, and the colours on the screen are read back.

#include "config/asset_table.h"
#include "config/embedded_assets.h"
#include "config/generated_context.h"
#include "platform/desktop/api_scripts.h"
#include "platform/desktop/app.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
namespace desktop = platform::desktop;

constexpr const char* BOOTSTRAP = R"({"version":"0.1.0","platform":"linux","instruments":[
{"id":"piano","name":"Piano","group":"Keys"},{"id":"harp","name":"Harp","group":"Guitars"}],
"styles":[{"id":"jazz","name":"Jazz","description":"Walking bass, ride cymbal, electric piano"}],
"pieces":[{"id":"fur_elise","title":"Für Elise","composer":"Ludwig van Beethoven"}]})";

constexpr const char* STATE = R"({"status":{"enabled":true,"instrument":"piano",
"layout":"melodic","transpose":0,"key_volume":0.8,"backing_volume":0.45,"follow_typing":true,
"backing_style":"jazz","piece":null,"piece_position":0.0,"piece_length":0.0,
"piece_finished":false,"background_waiting":false,"held_notes":0,"sample_rate":48000,
"level":0.0},"permission":true,"listening":true,"key_events":0,"audio":{"device":"Null Output",
"sample_rate":48000,"running":true,"error":null},"audio_callbacks":0,"autostart":false,
"match_key":true,"welcomed":true,"key_notes":{"KeyA":60}})";

// Every command the page sent, by name, with its arguments as JSON text.
class Calls {
  public:
    void add(const std::string& name, const std::string& payload) {
        {
            std::lock_guard lock(mutex_);
            calls_[name].push_back(payload);
        }
        changed_.notify_all();
    }

    // Waits until `name` has been called `n` times; false when the deadline passes first.
    bool wait_for(const std::string& name, std::size_t n, std::chrono::seconds deadline = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return calls_[name].size() >= n; });
    }

    std::vector<std::string> of(const std::string& name) {
        std::lock_guard lock(mutex_);
        return calls_[name];
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<std::string>> calls_;
};

class XInput {
  public:
    XInput() : display_(XOpenDisplay(nullptr)) {}
    ~XInput() {
        if (display_) XCloseDisplay(display_);
    }
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    bool ok() const { return display_ != nullptr; }

    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XFlush(display_);
    }
    void button(bool down) {
        XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
        XFlush(display_);
    }
    void key(KeySym symbol) {
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XFlush(display_);
    }

  private:
    Display* display_;
};

// The colour of one pixel of the screen, read on the main thread.
struct Rgb {
    int r = -1, g = -1, b = -1;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

Rgb pixel_at(const desktop::AppHandle& app, int x, int y) {
    auto got = app.run_on_main_thread_and_wait([x, y] {
        Rgb rgb;
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
        if (!shot) return rgb;
        const guchar* p = gdk_pixbuf_read_pixels(shot);
        rgb = {p[0], p[1], p[2]};
        g_object_unref(shot);
        return rgb;
    });
    return got ? *got : Rgb{};
}

constexpr Rgb ACCENT{0xcf, 0x55, 0x21}; // a key that is down, in the light scheme
constexpr Rgb KEY{0xff, 0xfd, 0xf8};    // a key that is up
constexpr Rgb RAISED = KEY;             // the chosen tab

// Polls the pixel until it has the colour (the key's own transition takes up to 0.35 s);
// gives the colour seen last.
Rgb wait_for_colour(const desktop::AppHandle& app, int x, int y, Rgb wanted) {
    Rgb seen;
    for (int i = 0; i < 100; ++i) {
        seen = pixel_at(app, x, y);
        if (seen == wanted) break;
        std::this_thread::sleep_for(100ms);
    }
    return seen;
}

void save_screenshot(const desktop::AppHandle& app, desktop::PhysicalPosition at,
                     const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    (void)app.run_on_main_thread_and_wait([&] {
        GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), at.x, at.y, 388, 660);
        if (!shot) return;
        gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    });
}

// The program's context: its embedded files and API scripts.
desktop::GeneratedContext panel_context() {
    config::ContextInputs inputs;
    inputs.api_scripts = {std::string(desktop::core_api_script()),
                          std::string(desktop::autostart_api_script())};
    return config::build_generated_context(
        config::EmbeddedAssetTable(config::generated::ui_assets()), std::move(inputs));
}

// Answers the page's start-up calls and records every call.
desktop::CommandHandler recording_handler(Calls& calls) {
    return [&calls](const desktop::Invocation& call, const desktop::AppHandle&) {
        calls.add(call.name, call.payload.json);
        if (call.name == "bootstrap") return call.reply.resolve(BOOTSTRAP), true;
        if (call.name == "get_state") return call.reply.resolve(STATE), true;
        call.reply.resolve("null");
        return true;
    };
}

// Away from the top edge, where the tray tests dock their tray (the session's screen is
// 1920 x 1080).
constexpr desktop::PhysicalPosition AT{60, 380};

TEST(PanelInWebView, LoadsFromTheEmbeddedFilesAndTalksThroughTheLayersApi) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under scripts/testenv)";

    auto context = panel_context();
    Calls calls;
    auto handler = recording_handler(calls);
    auto setup = [](const desktop::AppHandle& app) -> platform::Result<void> {
        auto window = app.get_window("main");
        if (!window) return platform::make_error("no window \"main\"");
        if (auto placed = window->set_position(AT); !placed) return placed;
        if (auto shown = window->show(); !shown) return shown;
        (void)window->set_focus();
        return {};
    };
    auto app = desktop::Builder().invoke_handler(handler).setup(setup).build(std::move(context));
    ASSERT_TRUE(app) << app.error();

    std::vector<std::string> failures;
    Rgb last;
    std::thread driver([&, handle = app->handle()] {
        auto check = [&](bool ok, const char* what) {
            if (!ok) failures.emplace_back(what);
            return ok;
        };
        if (check(calls.wait_for("bootstrap", 1), "the page asked for the bootstrap data") &&
            check(calls.wait_for("get_state", 3), "the page polls the state")) {
            // A "key" event lights the on-screen key A (left of its cap, at 47, 151 in the panel)
            // in the accent colour; its release turns it back to the key colour.
            const int kx = AT.x + 47, ky = AT.y + 151;
            (void)handle.emit("key", R"({"code":"KeyA","down":true,"note":60})");
            last = wait_for_colour(handle, kx, ky, ACCENT);
            check(last == ACCENT, "the key event lights key A");
            save_screenshot(handle, AT, TINKLET_BINARY_DIR "/test-artefacts/ui/webview-sound.png");
            (void)handle.emit("key", R"({"code":"KeyA","down":false,"note":0})");
            last = wait_for_colour(handle, kx, ky, KEY);
            check(last == KEY, "the key's release clears it");

            XInput x;
            if (check(x.ok(), "XTest display")) {
                // The space bar's middle, in the panel's logical pixels (scale factor 1).
                x.move(AT.x + 194, AT.y + 206);
                x.button(true);
                check(calls.wait_for("screen_key", 1), "pressing an on-screen key");
                x.button(false);
                check(calls.wait_for("screen_key", 2), "releasing an on-screen key");
                // Keys go to the focused window: wait until the panel has the focus.
                auto window = handle.get_window("main");
                bool focused = false;
                for (int i = 0; i < 100 && window && !focused; ++i) {
                    (void)window->set_focus();
                    std::this_thread::sleep_for(100ms);
                    auto state = window->is_focused();
                    focused = state && *state;
                }
                check(focused, "the panel window has the keyboard focus");
                x.key(XK_a); // swallowed: the page sends nothing for it
                x.key(XK_Escape);
                check(calls.wait_for("hide", 1), "Escape asks to hide the panel");
            }
        }
        handle.exit(0);
    });
    const int code = app->run({});
    driver.join();

    EXPECT_EQ(code, 0);
    for (const auto& failure : failures)
        ADD_FAILURE() << "did not happen: " << failure << " (state asked for "
                      << calls.of("get_state").size() << " times; last pixel " << last.r << ","
                      << last.g << "," << last.b << ")";
    const auto boot = calls.of("bootstrap");
    ASSERT_FALSE(boot.empty());
    EXPECT_EQ(nlohmann::json::parse(boot[0]), nlohmann::json::object());
    std::vector<nlohmann::json> keys;
    for (const auto& payload : calls.of("screen_key"))
        keys.push_back(nlohmann::json::parse(payload));
    const std::vector<nlohmann::json> expected = {{{"code", "Space"}, {"down", true}},
                                                  {{"code", "Space"}, {"down", false}}};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(calls.of("hide").size(), 1u);
    // The pointer and the typed "a" pressed no control.
    for (const char* command : {"set_enabled", "set_instrument", "set_backing", "play_piece"})
        EXPECT_TRUE(calls.of(command).empty()) << command;
}

// A page made anew after a release opens on the tab the released one showed, as a page that
// lived on would: the user picks "Settings", the panel stays hidden past the release delay,
// and the next show finds "Settings" still chosen.
TEST(PanelInWebView, APageMadeAnewOpensOnTheTabTheReleasedOneShowed) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under scripts/testenv)";

    // Inside the "Settings" tab, clear of its label; the chosen tab is drawn raised.
    const int tab_x = AT.x + 270, tab_y = AT.y + 245;
    std::vector<std::string> failures;
    Rgb unchosen, chosen, reopened;
    Calls calls;
    std::thread driver;
    auto setup = [&](const desktop::AppHandle& handle) -> platform::Result<void> {
        driver = std::thread([&, handle] {
            auto check = [&](bool ok, const char* what) {
                if (!ok) failures.emplace_back(what);
                return ok;
            };
            auto window = handle.get_window("main");
            XInput x;
            if (check(window.has_value(), "window main") && check(x.ok(), "XTest display")) {
                (void)window->set_position(AT);
                (void)window->set_page_release_delay(300ms);
                (void)window->show();
                if (check(calls.wait_for("get_state", 1), "the first page asks for the state")) {
                    std::this_thread::sleep_for(500ms); // drawn with the state
                    unchosen = pixel_at(handle, tab_x, tab_y);
                    check(unchosen != RAISED, "the Settings tab is not chosen at first");
                    x.move(tab_x, tab_y);
                    x.button(true);
                    x.button(false);
                    chosen = wait_for_colour(handle, tab_x, tab_y, RAISED);
                    check(chosen == RAISED, "a click chooses the Settings tab");
                    x.move(AT.x - 40, AT.y); // off the panel, so that it shows no hover
                    (void)window->hide();
                    bool released = false;
                    for (int i = 0; i < 200 && !released; ++i) {
                        std::this_thread::sleep_for(50ms);
                        auto page = window->has_page();
                        released = page && !*page;
                    }
                    check(released, "the hidden panel's page is released");
                    (void)window->show();
                    check(calls.wait_for("bootstrap", 2), "a new page starts");
                    reopened = wait_for_colour(handle, tab_x, tab_y, RAISED);
                    check(reopened == RAISED, "the new page shows the Settings tab");
                }
            }
            handle.exit(0);
        });
        return {};
    };
    auto app = desktop::Builder()
                   .invoke_handler(recording_handler(calls))
                   .setup(setup)
                   .pages_on_demand()
                   .build(panel_context());
    ASSERT_TRUE(app) << app.error();
    const int code = app->run({});
    if (driver.joinable()) driver.join();

    EXPECT_EQ(code, 0);
    for (const auto& failure : failures)
        ADD_FAILURE() << "did not happen: " << failure << " (the tab's pixel: not chosen "
                      << unchosen.r << "," << unchosen.g << "," << unchosen.b << "; chosen "
                      << chosen.r << "," << chosen.g << "," << chosen.b << "; reopened "
                      << reopened.r << "," << reopened.g << "," << reopened.b << ")";
}

} // namespace
