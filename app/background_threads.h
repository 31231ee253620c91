#pragma once
// The shell's three background threads, which do work that no user action starts:
// housekeeping (once a second: retry the keyboard listener while it is not installed, and
// move on to the next catalogue piece when the playing one has finished), the delayed first
// show of the panel, and the self-test that plays a fixed key script and logs whether sound
// reached the output device. They reach the framework through a DesktopLink, so everything
// here runs without a desktop session as well.

#include "app/app_state.h"
#include "app/desktop_link.h"
#include "core/audio/audio_thread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr std::chrono::seconds HOUSEKEEPING_INTERVAL{1};
inline constexpr std::chrono::milliseconds DELAYED_SHOW_AFTER{700};

// Never returns: sleeps a second, then runs one housekeeping round, forever. A round that
// fails does not end the thread (see HousekeepingRounds).
void housekeeping_thread(std::shared_ptr<AppState> state, DesktopLinkPtr link);

// One round: the listener retry (start_listener), then the advance after a finished piece.
// Takes the engine lock only for the snapshot. Throws what the parts it calls throw.
void housekeeping_round(const std::shared_ptr<AppState>& state, const DesktopLinkPtr& link);

// The rounds of the housekeeping thread. A round that throws is logged as
// "housekeeping: " + the reason, and the next round runs as usual. A reason that repeats is
// logged only when it differs from the last one logged, so a fault that persists writes one
// line and not one a second.
class HousekeepingRounds {
  public:
    HousekeepingRounds(std::shared_ptr<AppState> state, DesktopLinkPtr link)
        : state_(std::move(state)), link_(std::move(link)) {}

    void run_round() noexcept;

  private:
    void log_failure(std::string_view reason);

    std::shared_ptr<AppState> state_;
    DesktopLinkPtr link_;
    std::optional<std::string> last_logged_;
};

// The id of the catalogue entry after the first one with `finished_id` (the first entry after
// the last), or none when no entry has that id.
std::optional<std::string> next_piece_id(const std::vector<PieceInfo>& pieces,
                                         std::string_view finished_id);

// Sleeps DELAYED_SHOW_AFTER, then calls `post_show` once (it posts the show to the main
// thread).
void delayed_show_thread(std::function<void()> post_show);

// The self-test: waits 1.5 s, plays the scale A D G K G D A and the chord A D G through
// handle_key, reads the engine's level during the chord and logs the one "selftest: " line.
void run_selftest(std::shared_ptr<AppState> state, DesktopLinkPtr link);

// The self-test's log line for what it observed.
std::string selftest_line(const core::audio::AudioStatus& status, std::uint64_t callbacks,
                          float level_during_chord);

} // namespace app
