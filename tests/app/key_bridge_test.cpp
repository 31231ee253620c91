// The key bridge on a real engine (tiny SoundFont) with a real audio output on a virtual
// device, and the real keyboard listener under the private X server.
#include "app/key_bridge.h"

#include "quillet/listener.h"
#include "tests/app/panel/panel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace app {
namespace {

using namespace app::panel::test_support;
using core::engine::Engine;

constexpr quillet::KeyCode KEY_A = 29;
constexpr quillet::KeyCode KEY_S = 30;

struct KeyBridgeTest : PanelFixture {
    template <class F> auto engine(F&& f) { return state->engine->with(std::forward<F>(f)); }
    std::uint8_t note_of(quillet::KeyCode code) {
        Engine probe(tinklet::testing::test_soundfont(), 44100);
        return probe.key_down(code)->note;
    }
    std::size_t count(std::string_view text, std::string_view line) {
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    }
    std::string key_payload(quillet::KeyCode code, bool down, int note) {
        return "{\"code\":\"" + std::string(quillet::key_name(code)) +
               "\",\"down\":" + (down ? "true" : "false") + ",\"note\":" + std::to_string(note) +
               "}";
    }

    std::shared_ptr<AppState> state = make_state();
};

TEST_F(KeyBridgeTest, EventsReachThePanelOnlyWhileItIsVisible) {
    struct Case {
        bool enabled, visible;
        std::vector<bool> emitted; // for the key-down, then the key-up
    };
    const Case cases[] = {
        {true, true, {true, true}},
        {true, false, {false, false}},
        // Playing off: the key-down sounds nothing and says nothing; its key-up still tells.
        {false, true, {false, true}},
        {false, false, {false, false}},
    };
    const auto note = note_of(KEY_A);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " visible " << c.visible);
        link->clear();
        engine([&](Engine& e) { e.set_enabled(c.enabled); });
        state->window_visible = c.visible;
        handle_key(*state, *link, false, KEY_A);
        EXPECT_EQ(engine([](Engine& e) { return e.held_count(); }), c.enabled ? 1u : 0u);
        handle_key(*state, *link, true, KEY_A);
        EXPECT_EQ(engine([](Engine& e) { return e.held_count(); }), 0u);
        std::vector<Emitted> expected;
        if (c.emitted[0]) expected.push_back({"key", key_payload(KEY_A, true, note)});
        if (c.emitted[1]) expected.push_back({"key", key_payload(KEY_A, false, 0)});
        EXPECT_EQ(link->emitted(), expected);
    }
    EXPECT_EQ(link->lock_faults.load(), 0);
}

TEST_F(KeyBridgeTest, AKeyUpSaysNoteZeroWhileTheNoteIsStillHeld) {
    state->window_visible = true;
    handle_key(*state, *link, false, KEY_A);
    handle_key(*state, *link, false, KEY_A); // a repeat of a held key sounds nothing
    handle_key(*state, *link, true, KEY_A);
    const auto emitted = link->emitted();
    ASSERT_EQ(emitted.size(), 2u) << testing::PrintToString(emitted);
    EXPECT_EQ(emitted[1].payload, key_payload(KEY_A, false, 0));
}

TEST_F(KeyBridgeTest, AKeyDownWakesAPausedOutput) {
    ASSERT_TRUE(eventually([&] { return host->record("speaker").streams_built == 1; }));
    ASSERT_TRUE(eventually([&] { return state->audio.paused->load(); }));
    const auto plays = host->record("speaker").plays;
    handle_key(*state, *link, false, KEY_A);
    EXPECT_TRUE(eventually([&] { return host->record("speaker").plays > plays; }));
    EXPECT_TRUE(eventually([&] { return host->record("speaker").buffers > 0; }));
}

TEST_F(KeyBridgeTest, ListenerEventsAreCountedAndTheFirstIsLogged) {
    on_listener_key(*state, *link, quillet::KeyEventKind::Up, KEY_S); // an up counts too
    on_listener_key(*state, *link, quillet::KeyEventKind::Down, KEY_A);
    on_listener_key(*state, *link, quillet::KeyEventKind::Up, KEY_A);
    EXPECT_EQ(state->key_events.load(), 3u);
    EXPECT_EQ(count(log_text(), "first key event received"), 1u);
    EXPECT_EQ(engine([](Engine& e) { return e.held_count(); }), 0u);
}

TEST_F(KeyBridgeTest, AFailedStartIsLoggedAndNotListening) {
    state = make_state({}, {.source = quillet::KeySource::X11}); // no display
    start_listener(state, link);
    EXPECT_FALSE(state->listening.load());
    const std::string expected =
        "keyboard listener failed: " +
        std::string(quillet::listener_error_message(quillet::ListenerError::InstallFailed));
    EXPECT_NE(log_text().find(expected + "\n"), std::string::npos) << log_text();
}

TEST_F(KeyBridgeTest, StartingWhileListeningDoesNothing) {
    state->listening = true;
    start_listener(state, link);
    EXPECT_EQ(log_text(), "");
}

class Keyboard {
  public:
    Keyboard() : display_(XOpenDisplay(nullptr)) {}
    ~Keyboard() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    // Presses and releases the key with that Linux input code.
    void tap(unsigned linux_code) {
        XTestFakeKeyEvent(display_, linux_code + 8, True, CurrentTime);
        XSync(display_, False);
        XTestFakeKeyEvent(display_, linux_code + 8, False, CurrentTime);
        XSync(display_, False);
    }

  private:
    Display* display_;
};

// Start-up, the housekeeping retry and the panel's request may start the listener at the
// same moment; one listener must come of it, or every key would play twice.
TEST_F(KeyBridgeTest, ConcurrentStartsInstallOneListener) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (scripts/testenv)";
    state = make_state({}, {.source = quillet::KeySource::X11, .display = std::getenv("DISPLAY")});
    state->window_visible = true;
    std::atomic<bool> go{false};
    std::vector<std::thread> starters;
    for (int i = 0; i < 3; ++i)
        starters.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            start_listener(state, link);
        });
    go = true;
    for (auto& t : starters)
        t.join();
    ASSERT_TRUE(state->listening.load());
    EXPECT_EQ(count(log_text(), "keyboard listener installed"), 1u) << log_text();

    Keyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    keyboard.tap(30); // A
    ASSERT_TRUE(eventually([&] { return state->key_events.load() >= 2; }));
    keyboard.tap(31); // S
    const auto s_up = Emitted{"key", key_payload(KEY_S, false, 0)};
    ASSERT_TRUE(eventually([&] {
        const auto e = link->emitted();
        return std::find(e.begin(), e.end(), s_up) != e.end();
    }));
    EXPECT_EQ(state->key_events.load(), 4u);
    EXPECT_EQ(link->emitted(), (std::vector<Emitted>{
                                   {"key", key_payload(KEY_A, true, note_of(KEY_A))},
                                   {"key", key_payload(KEY_A, false, 0)},
                                   {"key", key_payload(KEY_S, true, note_of(KEY_S))},
                                   s_up,
                               }));
    EXPECT_EQ(count(log_text(), "first key event received"), 1u);
}

} // namespace
} // namespace app
