#include "app/background_threads.h"

#include "app/key_bridge.h"
#include "app/log.h"
#include "app/panel/background.h"
#include "app/panel/messages.h"
#include "core/engine/status.h"

#include <array>
#include <charconv>
#include <exception>
#include <thread>

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr auto SELFTEST_START_AFTER = 1500ms;
constexpr auto SELFTEST_KEY_HELD = 160ms;
constexpr auto SELFTEST_AFTER_KEY = 90ms;
constexpr auto SELFTEST_CHORD_HELD = 1200ms;
constexpr auto SELFTEST_AFTER_CHORD = 600ms;

// KeyA, KeyD, KeyG and KeyK.
constexpr quillet::KeyCode KEY_A = 29;
constexpr quillet::KeyCode KEY_D = 31;
constexpr quillet::KeyCode KEY_G = 33;
constexpr quillet::KeyCode KEY_K = 36;
constexpr std::array<quillet::KeyCode, 7> SELFTEST_SCALE{KEY_A, KEY_D, KEY_G, KEY_K,
                                                         KEY_G, KEY_D, KEY_A};
constexpr std::array<quillet::KeyCode, 3> SELFTEST_CHORD{KEY_A, KEY_D, KEY_G};

core::engine::EngineStatus engine_snapshot(AppState& state) {
    return state.engine->with([](core::engine::Engine& engine) { return engine.snapshot(); });
}

void append_quoted_error(std::string& out, const std::optional<std::string>& error) {
    if (!error) {
        out += "None";
        return;
    }
    out += "Some(\"";
    for (char c : *error) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    out += "\")";
}

// Fixed point with three decimals, independent of the process's locale (the toolkit sets the
// user's locale, whose decimal separator may be a comma).
void append_level(std::string& out, float level) {
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                      static_cast<double>(level), std::chars_format::fixed, 3);
    if (error != std::errc()) {
        out += "0.000";
        return;
    }
    out.append(buffer.data(), end);
}

} // namespace

std::optional<std::string> next_piece_id(const std::vector<PieceInfo>& pieces,
                                         std::string_view finished_id) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].id != finished_id) continue;
        return pieces[i + 1 < pieces.size() ? i + 1 : 0].id;
    }
    return std::nullopt;
}

void housekeeping_round(const std::shared_ptr<AppState>& state, const DesktopLinkPtr& link) {
    if (!state->listening.load()) start_listener(state, link);

    const core::engine::EngineStatus status = engine_snapshot(*state);
    if (!status.piece_finished || !status.piece) return;
    const auto next = next_piece_id(state->pieces, *status.piece);
    if (!next) return;

    if (auto started = panel::start_piece(*state, *next); !started) {
        log_line(*state, std::string(LOG_NEXT_PIECE_FAILED) + started.error());
        panel::clear_background(*state);
    }
    link->emit(panel::EVENT_CHANGED, panel::CHANGED_PAYLOAD);
}

void HousekeepingRounds::run_round() noexcept {
    try {
        try {
            housekeeping_round(state_, link_);
        } catch (const std::exception& error) {
            log_failure(error.what());
        } catch (...) {
            log_failure("unknown error");
        }
    } catch (...) {
        // Not even the line could be made (no memory): the next round tries again.
    }
}

void HousekeepingRounds::log_failure(std::string_view reason) {
    if (last_logged_ == reason) return;
    last_logged_ = std::string(reason);
    log_line(*state_, std::string(LOG_HOUSEKEEPING_FAILED) + std::string(reason));
}

void housekeeping_thread(std::shared_ptr<AppState> state, DesktopLinkPtr link) {
    HousekeepingRounds rounds(std::move(state), std::move(link));
    for (;;) {
        std::this_thread::sleep_for(HOUSEKEEPING_INTERVAL);
        rounds.run_round();
    }
}

void delayed_show_thread(std::function<void()> post_show) {
    std::this_thread::sleep_for(DELAYED_SHOW_AFTER);
    post_show();
}

void run_selftest(std::shared_ptr<AppState> state, DesktopLinkPtr link) {
    std::this_thread::sleep_for(SELFTEST_START_AFTER);
    const std::uint64_t callbacks_before = state->audio.callbacks->load();

    for (quillet::KeyCode key : SELFTEST_SCALE) {
        handle_key(*state, *link, false, key);
        std::this_thread::sleep_for(SELFTEST_KEY_HELD);
        handle_key(*state, *link, true, key);
        std::this_thread::sleep_for(SELFTEST_AFTER_KEY);
    }
    for (quillet::KeyCode key : SELFTEST_CHORD)
        handle_key(*state, *link, false, key);
    std::this_thread::sleep_for(SELFTEST_CHORD_HELD);
    const float level = engine_snapshot(*state).level;
    for (quillet::KeyCode key : SELFTEST_CHORD)
        handle_key(*state, *link, true, key);
    std::this_thread::sleep_for(SELFTEST_AFTER_CHORD);

    const core::audio::AudioStatus status = core::audio::audio_status(state->audio);
    const std::uint64_t callbacks = state->audio.callbacks->load() - callbacks_before;
    log_line(*state, selftest_line(status, callbacks, level));
}

std::string selftest_line(const core::audio::AudioStatus& status, std::uint64_t callbacks,
                          float level_during_chord) {
    std::string line(LOG_SELFTEST);
    line += "device=\"";
    line += status.device;
    line += "\" rate=";
    line += std::to_string(status.sample_rate);
    line += " running=";
    line += status.running ? "true" : "false";
    line += " callbacks=";
    line += std::to_string(callbacks);
    line += " level_during_chord=";
    append_level(line, level_during_chord);
    line += " error=";
    append_quoted_error(line, status.error);
    return line;
}

} // namespace app
