#pragma once
// What the panel's tests share: an application state around a real engine on the tiny test
// SoundFont and a real audio output on a virtual device, a piece catalogue with real MIDI
// files, and a desktop link that records what reaches the framework and checks, at every
// call, that the caller holds none of the state's locks.

#include "app/app_state.h"
#include "app/desktop_link.h"
#include "app/pieces.h"
#include "app/settings.h"
#include "core/audio/audio_thread.h"
#include "platform/audio/virtual_host.h"
#include "tests/app/temp_dir.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/eventually.h"
#include "tests/support/test_midi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace app::panel::test_support {

using namespace std::chrono_literals;
using app::test_support::read_bytes;
using app::test_support::TempDir;
using app::test_support::write_bytes;

using ::test_support::eventually;

// True when another thread can take every lock of the state (engine, settings, current piece,
// last hide, tray item, audio status) within a generous deadline: the calling thread holds
// none of them. A lock the caller holds makes the other thread wait past the deadline.
inline bool no_lock_held(const std::shared_ptr<AppState>& state) {
    auto taken = std::make_shared<std::promise<void>>();
    auto done = taken->get_future();
    std::thread([state, taken] {
        state->engine->with([](core::engine::Engine&) {});
        { auto s = state->settings.lock(); }
        { auto p = state->current_piece.lock(); }
        { auto h = state->last_hide.lock(); }
        { auto t = state->toggle_item.lock(); }
        { std::lock_guard status(state->audio.status->mutex); }
        taken->set_value();
    }).detach();
    return done.wait_for(10s) == std::future_status::ready;
}

struct Emitted {
    std::string event;
    std::string payload;
    friend bool operator==(const Emitted&, const Emitted&) = default;
};

// The framework as the commands see it: emits, tooltips, hides, exit, restart and start at
// login are recorded; start at login fails on cue, and emitting throws on cue.
class RecordingLink final : public DesktopLink {
  public:
    void emit(std::string_view event, std::string_view json_payload) const override {
        check();
        if (emit_error) throw std::runtime_error(*emit_error);
        std::lock_guard lock(mutex_);
        emitted_.push_back({std::string(event), std::string(json_payload)});
    }
    void set_tray_tooltip(const std::atomic<bool>& enabled) const override {
        check();
        std::lock_guard lock(mutex_);
        tooltips_.emplace_back(enabled ? "Tinklet is on" : "Tinklet is off");
    }
    void hide_panel() const override {
        check();
        ++hides;
    }
    void exit(int code) const override { exit_code = code; }
    void restart() const override { ++restarts; }
    platform::Result<void> set_autostart(bool on) const override {
        check();
        if (autostart_error) return platform::make_error(*autostart_error);
        registered = on;
        return {};
    }
    platform::Result<bool> autostart_enabled() const override {
        if (autostart_error) return platform::make_error(*autostart_error);
        return registered.load();
    }

    std::vector<Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    std::vector<std::string> tooltips() const {
        std::lock_guard lock(mutex_);
        return tooltips_;
    }
    void clear() const {
        std::lock_guard lock(mutex_);
        emitted_.clear();
        tooltips_.clear();
    }

    // When set, every call checks that its caller holds none of this state's locks.
    std::weak_ptr<AppState> checked_state;
    std::optional<std::string> autostart_error;
    std::optional<std::string> emit_error; // set and read on one thread only
    mutable std::atomic<bool> registered{false};
    mutable std::atomic<int> hides{0};
    mutable std::atomic<int> restarts{0};
    mutable std::atomic<int> exit_code{-1};
    mutable std::atomic<int> lock_faults{0};

  private:
    void check() const {
        if (auto state = checked_state.lock(); state && !no_lock_held(state)) ++lock_faults;
    }
    mutable std::mutex mutex_;
    mutable std::vector<Emitted> emitted_;
    mutable std::vector<std::string> tooltips_;
};

// A short piece: one note on channel 0 held for a quarter note.
inline std::vector<std::uint8_t> short_midi() {
    using tinklet::testing::MidiTrack;
    MidiTrack track;
    track.tempo(0, 500000).event(0, {0x90, 60, 100}).event(480, {0x80, 60, 0}).end();
    return tinklet::testing::make_midi(0, 480, {track});
}

// The catalogue of the tests: three playable pieces with transpositions beyond the clamp,
// one whose file is missing, one whose file is no MIDI file, and an id given twice.
inline constexpr std::string_view TEST_CATALOGUE = R"([
  {"id": "up", "title": "Up", "composer": "A", "file": "up.mid", "gain": 0.75, "transpose": 20,
   "source": "s", "license": "l"},
  {"id": "down", "title": "Down", "composer": "B", "file": "down.mid", "transpose": -15},
  ["small", "Small", "C", "sub/small.mid", 1, 5],
  {"id": "gone", "title": "Gone", "composer": "D", "file": "gone.mid"},
  {"id": "noise", "title": "Noise", "composer": "E", "file": "noise.mid"},
  {"id": "up", "title": "Up again", "composer": "F", "file": "down.mid", "transpose": 3}
])";

struct PanelFixture : ::testing::Test {
    PanelFixture() {
        std::filesystem::create_directories(dir / "pieces" / "sub");
        write_bytes(dir / "pieces" / "pieces.json", TEST_CATALOGUE);
        const auto midi = short_midi();
        const std::string bytes(midi.begin(), midi.end());
        write_bytes(dir / "pieces" / "up.mid", bytes);
        write_bytes(dir / "pieces" / "down.mid", bytes);
        write_bytes(dir / "pieces" / "sub" / "small.mid", bytes);
        write_bytes(dir / "pieces" / "noise.mid", "not a MIDI file");
        platform::audio::VirtualDeviceSpec speaker;
        speaker.id = "speaker";
        speaker.description = "Desk speaker";
        host->add_device(speaker);
    }

    // A state as start-up builds it: the settings applied to the engine, which is shared with
    // a running audio output.
    std::shared_ptr<AppState> make_state(Settings settings = {},
                                         quillet::ListenerEnvironment listener = {}) {
        core::engine::Engine engine(tinklet::testing::test_soundfont(), 44100);
        engine.set_enabled(settings.enabled);
        if (!engine.set_instrument(settings.instrument)) (void)engine.set_instrument("piano");
        engine.set_layout(settings.layout);
        engine.set_follow_typing(settings.follow_typing);
        engine.set_key_volume(settings.key_volume);
        engine.set_backing_volume(settings.backing_volume);
        auto shared = std::make_shared<core::engine::SharedEngine>(std::move(engine));
        core::audio::AudioOptions options;
        options.host = host;
        options.pass_interval = 20ms;
        auto audio = core::audio::start_audio(core::audio::link_engine(shared), options);
        auto state = std::make_shared<AppState>(
            AppStateParts{std::move(audio), shared, std::move(settings), settings_path(),
                          load_pieces(dir / "pieces"), dir / "pieces", open_log(dir.path()), false,
                          std::chrono::steady_clock::now(), std::move(listener)});
        link->checked_state = state;
        // The output moves the engine to the device's rate once it has opened the stream, which
        // releases held keys; the tests start from there.
        EXPECT_TRUE(eventually([&] {
            return state->engine->with([](core::engine::Engine& e) { return e.sample_rate(); }) ==
                   48000;
        }));
        return state;
    }

    std::filesystem::path settings_path() const { return dir / "config" / "settings.json"; }
    std::string settings_file() const { return read_bytes(settings_path()); }
    Settings saved_settings() const { return load_settings(settings_path()); }
    std::string log_text() const { return read_bytes(dir / "tinklet.log"); }

    TempDir dir;
    std::shared_ptr<platform::audio::VirtualHost> host =
        std::make_shared<platform::audio::VirtualHost>();
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
};

} // namespace app::panel::test_support
