#pragma once
// The one record that the shell's handlers, the panel's commands, the key bridge and the
// background threads share. It has no lock of its own: what never changes after start-up is
// read without a lock, every field that changes has a mutex of its own or is an atomic, and
// nothing here takes two locks, so no operation can hold two of the program's locks at once.
// setup builds it once and the desktop layer's managed state keeps it until the process ends.

#include "app/guarded.h"
#include "app/log.h"
#include "app/pieces.h"
#include "app/settings.h"
#include "core/audio/audio_thread.h"
#include "core/engine/shared_engine.h"
#include "quillet/listener_environment.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

using Instant = std::chrono::steady_clock::time_point;

// The tray menu's check item "toggle" as the tray builds it: sets its check mark to the flag
// as the flag reads when the mark is set, which may be later, on the main thread. The flag
// lives in the AppState, which outlives every task of the application.
using CheckItem = std::function<void(const std::atomic<bool>& checked)>;

// What setup hands over when it builds the state.
struct AppStateParts {
    core::audio::AudioHandle audio; // as start_audio returned it
    core::engine::SharedEnginePtr engine;
    Settings settings; // as loaded
    std::filesystem::path settings_path;
    std::vector<PieceInfo> pieces;
    std::filesystem::path pieces_dir;
    LogFile log; // the log setup opened, or none
    bool pinned = false;
    Instant started = std::chrono::steady_clock::now();
    quillet::ListenerEnvironment listener{}; // as read at start-up, with the session watch
};

struct AppState {
    explicit AppState(AppStateParts parts);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Set at construction and never changed: read without a lock.
    core::audio::AudioHandle audio;       // its parts are a channel, atomics and the status mutex
    core::engine::SharedEnginePtr engine; // behind the engine's own mutex
    std::filesystem::path settings_path;
    std::vector<PieceInfo> pieces;
    std::filesystem::path pieces_dir;
    bool pinned;
    quillet::ListenerEnvironment listener; // handed to every listener start

    // Each behind its own mutex.
    Guarded<Settings> settings;
    Guarded<std::optional<std::string>> current_piece; // the id of the piece last started
    Guarded<Instant> last_hide;                        // starts one second before start-up
    Guarded<std::optional<CheckItem>> toggle_item;     // set once by setup
    LogFile log;

    // Read and written one at a time, without a lock.
    std::atomic<std::uint64_t> key_events{0};
    std::atomic<bool> listening{false};
    std::atomic<bool> window_visible{false};
    // The playing flag as the last switch (apply_enabled) set it, stored under the engine lock
    // together with the engine's own flag, so it follows the order in which the changes were
    // made. What shows the flag is set after that lock is released, the check mark and the
    // tooltip even later on the main thread: each reads it here when it is set, so the last
    // change made wins however two changes' later steps interleave. Starts as the settings'.
    std::atomic<bool> last_enabled{false};

    // Held for the whole of a listener start, so that two callers (start-up, the housekeeping
    // retry, the panel's request) never install two listeners. Taken by nothing else.
    std::mutex listener_start;
};

// True when TINKLET_PIN is present, with any value.
bool pin_requested();

// Saves the settings under the settings lock to the state's settings path.
void persist_settings(AppState& state);

// Writes one line to the state's log.
void log_line(AppState& state, std::string_view message);

} // namespace app
