// The control panel inside the whole program: opened from the tray icon through the tests'
// StatusNotifierWatcher, the real web view draws the page that the program serves from its
// embedded files, the page's commands reach the program, and keys typed anywhere light the
// on-screen keyboard. The pointer and the keys are driven with XTest and the colours are read
// back from the screen.
// GoogleTest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "app/log.h"
#include "app/panel_window.h"
#include "app/settings.h"
#include "tests/support/child_processes.h"
#include "tests/support/tray_host.h"
#include "tests/system/program.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

using namespace tinklet::system_test;
using tinklet::testing::TrayHost;

constexpr const char* SOUNDFONT_SOURCE =
    TINKLET_SOURCE_DIR "/resources/soundfont/GeneralUser-GS.sf2";

struct Rgb {
    int r = -1, g = -1, b = -1;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The light scheme's colours (the session has no dark theme).
constexpr Rgb ACCENT{0xcf, 0x55, 0x21}; // a key that is down, the power track when on
constexpr Rgb RAISED{0xff, 0xfd, 0xf8}; // a key that is up, the power thumb when off

// Places in the panel, in its pixels (scale factor 1, the welcome notice hidden): the left
// part of the cap of on-screen key A, and the left half of the power switch, where the track
// shows when it is on and the thumb when it is off.
constexpr int KEY_A_X = 47, KEY_A_Y = 151;
constexpr int POWER_X = 330, POWER_Y = 38;
constexpr unsigned LINUX_KEY_A = 30;

// The screen as a user sees it: window places, pixels, screenshots and the pointer. The
// pointer goes back where it was, so that it does not rest where a later test's panel opens.
class Screen {
  public:
    Screen() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) return;
        Window root = 0, child = 0;
        int x = 0, y = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &pointer_x_,
                      &pointer_y_, &x, &y, &mask);
    }
    ~Screen() {
        if (display_ == nullptr) return;
        XTestFakeMotionEvent(display_, -1, pointer_x_, pointer_y_, CurrentTime);
        XSync(display_, False);
        XCloseDisplay(display_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    bool ok() const { return display_ != nullptr; }

    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Box box_of(Window window) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, window, &attributes)) return {};
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y, attributes.width, attributes.height};
    }

    Rgb pixel(int x, int y) {
        XImage* image =
            XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return {};
        const Rgb rgb = to_rgb(image, 0, 0);
        XDestroyImage(image);
        return rgb;
    }
    // Polls until the pixel has the colour (a key eases over up to 0.35 s); gives the colour
    // seen last.
    Rgb wait_for(int x, int y, Rgb wanted, std::chrono::milliseconds limit = 20s) {
        Rgb seen;
        eventually([&] { return (seen = pixel(x, y)) == wanted; }, limit);
        return seen;
    }

    bool save_png(const Box& box, const std::filesystem::path& file) {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), box.x, box.y,
                                  static_cast<unsigned>(box.width),
                                  static_cast<unsigned>(box.height), AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        GdkPixbuf* shot = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, box.width, box.height);
        guchar* pixels = gdk_pixbuf_get_pixels(shot);
        const int stride = gdk_pixbuf_get_rowstride(shot);
        for (int y = 0; y < box.height; ++y)
            for (int x = 0; x < box.width; ++x) {
                const Rgb c = to_rgb(image, x, y);
                guchar* p = pixels + y * stride + x * 3;
                p[0] = static_cast<guchar>(c.r);
                p[1] = static_cast<guchar>(c.g);
                p[2] = static_cast<guchar>(c.b);
            }
        XDestroyImage(image);
        std::filesystem::create_directories(file.parent_path());
        const bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
        return saved;
    }

    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    void click(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

  private:
    // The session's screen is 24-bit true colour.
    static Rgb to_rgb(XImage* image, int x, int y) {
        const unsigned long p = XGetPixel(image, x, y);
        return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                static_cast<int>(p & 0xff)};
    }

    Display* display_;
    int pointer_x_ = 0, pointer_y_ = 0;
};

class PanelInProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!session_available())
            GTEST_SKIP() << "needs DISPLAY, PULSE_SERVER and a session bus (run under "
                            "scripts/testenv)";
        if (!std::filesystem::exists(built_program())) GTEST_SKIP() << "the program is not built";
        if (!std::filesystem::exists(SOUNDFONT_SOURCE))
            GTEST_SKIP() << "the bundled SoundFont is missing (scripts/setup places it)";
        tray_ = std::make_unique<TrayHost>();
        ASSERT_TRUE(tray_->ready()) << "could not own the StatusNotifierWatcher name";
        ASSERT_TRUE(keys_.ok() && screen_.ok());
    }

    // Starts the program, welcomed before, so that no notice moves the keyboard down. Started
    // at login, no panel opens of its own accord; `release_ms` shortens the time after which
    // the hidden panel's page is released.
    void start(bool pinned, bool at_login = false, std::optional<int> release_ms = {}) {
        write_text(home_ / "data" / "settings.json", R"({"welcomed": true})");
        Launch launch;
        launch.environment["TINKLET_NO_AUTOSTART"] = "1";
        if (pinned) launch.environment["TINKLET_PIN"] = "1";
        if (at_login) launch.arguments = {"--autostart"};
        if (release_ms)
            launch.environment[app::PAGE_RELEASE_VARIABLE] = std::to_string(*release_ms);
        program_ = std::make_unique<Program>(home_.path(), launch);
        ASSERT_TRUE(eventually([&] { return tray_->has_item_of(program_->pid()); }))
            << program_->output() << tray_->describe_items();
        ASSERT_TRUE(program_->wait_for_log(app::LOG_LISTENER_INSTALLED)) << program_->output();
    }

    // A left click on the icon in the bottom right corner of the 1920 x 1080 screen; the
    // panel's place once it is shown.
    std::optional<Screen::Box> open_from_tray() {
        if (!tray_->activate(program_->pid(), 1800, 1060)) return std::nullopt;
        std::optional<Window> window;
        if (!eventually([&] { return (window = keys_.viewable_window_of(program_->pid())); }))
            return std::nullopt;
        return screen_.box_of(*window);
    }

    // The web view's processes that the program has running.
    int web_processes() {
        return int(::test_support::child_processes(program_->pid(), "WebKit").size());
    }

    Folder home_;
    std::unique_ptr<TrayHost> tray_;
    XSession keys_;
    Screen screen_;
    std::unique_ptr<Program> program_;
};

// Pinned, so that another test's window taking the focus does not close the panel midway.
TEST_F(PanelInProgram, OpensFromTheTrayDrawsThePageAnswersItsCommandsAndLightsTypedKeys) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    Program& program = *program_;
    Screen& screen = screen_;
    XSession& keys = keys_;
    const auto opened = open_from_tray();
    ASSERT_TRUE(opened) << program.output();
    const Screen::Box panel = *opened;
    EXPECT_EQ(panel.width, 388);
    EXPECT_EQ(panel.height, 660);
    EXPECT_GT(panel.x + panel.width, 1500) << "next to the icon";
    EXPECT_GT(panel.y + panel.height, 900) << "next to the icon";

    // The page has built its keyboard and drawn the first state from the program: playing
    // is on.
    ASSERT_EQ(screen.wait_for(panel.x + KEY_A_X, panel.y + KEY_A_Y, RAISED), RAISED);
    ASSERT_EQ(screen.wait_for(panel.x + POWER_X, panel.y + POWER_Y, ACCENT), ACCENT);
    const auto artefacts = std::filesystem::path(TINKLET_BINARY_DIR) / "test-artefacts" / "system";
    EXPECT_TRUE(screen.save_png(panel, artefacts / "panel-from-tray.png"));

    // A typed A plays through the program's listener, which tells the open panel.
    keys.key(LINUX_KEY_A, true);
    EXPECT_EQ(screen.wait_for(panel.x + KEY_A_X, panel.y + KEY_A_Y, ACCENT), ACCENT);
    EXPECT_TRUE(screen.save_png(panel, artefacts / "panel-key-down.png"));
    keys.key(LINUX_KEY_A, false);
    EXPECT_EQ(screen.wait_for(panel.x + KEY_A_X, panel.y + KEY_A_Y, RAISED), RAISED);

    // The power switch turns playing off in the program, which saves it and the page shows it.
    screen.click(panel.x + POWER_X, panel.y + POWER_Y);
    const auto settings = program.data_dir() / "settings.json";
    EXPECT_TRUE(eventually([&] { return !app::load_settings(settings).enabled; }))
        << read_text(settings);
    EXPECT_EQ(screen.wait_for(panel.x + POWER_X, panel.y + POWER_Y, RAISED), RAISED);
    EXPECT_TRUE(program.running()) << program.output();
}

// Where no window manager is, the X focus follows the pointer: a panel opening under the
// resting pointer gets the focus from it and then explicitly, which must not count as a
// focus loss that closes it.
TEST_F(PanelInProgram, OpensUnderTheRestingPointerAndStaysOpen) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    screen_.move(1700, 700);
    const auto panel = open_from_tray();
    ASSERT_TRUE(panel) << program_->output();
    // Drawn well after the show: a panel closed by a spurious focus loss would be gone.
    EXPECT_EQ(screen_.wait_for(panel->x + POWER_X, panel->y + POWER_Y, ACCENT), ACCENT);
    EXPECT_TRUE(keys_.viewable_window_of(program_->pid()).has_value());
}

// Started at login after the welcome, the program makes no web view until the panel is
// shown; hidden past the release time, the page and its processes go; opened from the tray
// again, a new page bootstraps, draws the program's state and lights typed keys.
TEST_F(PanelInProgram, ThePageIsMadeAtTheFirstShowReleasedWhileHiddenAndMadeAnew) {
    ASSERT_NO_FATAL_FAILURE(start(true, true, 1500));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(web_processes(), 0) << "no web view at start";
    EXPECT_EQ(read_text("/proc/" + std::to_string(program_->pid()) + "/maps").find("libwebkit2gtk"),
              std::string::npos)
        << "WebKit is not even loaded before the panel is shown";

    auto first = open_from_tray();
    ASSERT_TRUE(first) << program_->output();
    EXPECT_EQ(screen_.wait_for(first->x + POWER_X, first->y + POWER_Y, ACCENT), ACCENT);
    EXPECT_GT(web_processes(), 0) << "the web view is made once the panel is shown";

    ASSERT_TRUE(tray_->activate(program_->pid(), 1800, 1060));
    EXPECT_TRUE(eventually([&] { return !keys_.viewable_window_of(program_->pid()); }));
    EXPECT_TRUE(eventually([&] { return web_processes() == 0; }))
        << web_processes() << " web processes remain after the release";

    std::this_thread::sleep_for(300ms); // past the tray's guard against the hiding click
    auto again = open_from_tray();
    ASSERT_TRUE(again) << program_->output();
    const Screen::Box panel = *again;
    EXPECT_EQ(screen_.wait_for(panel.x + KEY_A_X, panel.y + KEY_A_Y, RAISED), RAISED);
    EXPECT_EQ(screen_.wait_for(panel.x + POWER_X, panel.y + POWER_Y, ACCENT), ACCENT);
    keys_.key(LINUX_KEY_A, true);
    EXPECT_EQ(screen_.wait_for(panel.x + KEY_A_X, panel.y + KEY_A_Y, ACCENT), ACCENT);
    keys_.key(LINUX_KEY_A, false);
    EXPECT_EQ(screen_.wait_for(panel.x + KEY_A_X, panel.y + KEY_A_Y, RAISED), RAISED);
    EXPECT_TRUE(program_->running()) << program_->output();
}

// Hidden again at once and released a moment later, while the new page is still loading and
// its first calls are in flight: nothing hangs, and the next opening draws and answers.
TEST_F(PanelInProgram, APageReleasedWhileItsCallsAreInFlightLeavesTheProgramAnswering) {
    ASSERT_NO_FATAL_FAILURE(start(true, true, 1));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(tray_->activate(program_->pid(), 1800, 1060));
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + 150 * round));
        ASSERT_TRUE(tray_->activate(program_->pid(), 1800, 1060));
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(eventually([&] { return !keys_.viewable_window_of(program_->pid()); }));
    const auto panel = open_from_tray();
    ASSERT_TRUE(panel) << program_->output();
    EXPECT_EQ(screen_.wait_for(panel->x + POWER_X, panel->y + POWER_Y, ACCENT), ACCENT);
    screen_.click(panel->x + POWER_X, panel->y + POWER_Y);
    const auto settings = program_->data_dir() / "settings.json";
    EXPECT_TRUE(eventually([&] { return !app::load_settings(settings).enabled; }))
        << read_text(settings);
    EXPECT_TRUE(program_->running()) << program_->output();
}

} // namespace
