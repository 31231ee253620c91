#pragma once
// The single dispatcher of the panel's 19 commands: picks the command by its exact name, takes
// its arguments in a fixed order (the application link, then the application state, then the
// value arguments), runs it on the calling thread and gives its one answer. It keeps no state
// and takes no lock itself; every rejection happens before anything of the command has run.

#include "app/app_state.h"
#include "app/desktop_link.h"
#include "app/panel/arguments.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace app::panel {

inline constexpr std::array<std::string_view, 19> COMMAND_NAMES = {"bootstrap",
                                                                   "get_state",
                                                                   "set_enabled",
                                                                   "set_instrument",
                                                                   "set_layout",
                                                                   "set_key_volume",
                                                                   "set_backing_volume",
                                                                   "set_follow_typing",
                                                                   "set_match_key",
                                                                   "set_backing",
                                                                   "play_piece",
                                                                   "set_autostart",
                                                                   "set_welcomed",
                                                                   "screen_key",
                                                                   "request_permission",
                                                                   "open_permission_settings",
                                                                   "restart_app",
                                                                   "quit_app",
                                                                   "hide"};

// The one answer of a call: a JSON value's text, or an error text that rejects the call.
struct Answer {
    bool ok = true;
    std::string text = "null";

    static Answer value(std::string json) { return {true, std::move(json)}; }
    static Answer error(std::string message) { return {false, std::move(message)}; }
};

struct Outcome {
    // False when the name is no command name: nothing ran and nothing answered.
    bool handled = false;
    // Absent only for "restart_app": the process is being replaced.
    std::optional<Answer> answer;
};

// `state` is null when no application state is registered; commands that take it are then
// rejected with a text naming the argument `state`.
Outcome dispatch(std::string_view name, const CommandPayload& payload,
                 const std::shared_ptr<AppState>& state, const DesktopLinkPtr& link);

// The rejection when the application state is missing.
std::string missing_state_text(std::string_view command);

} // namespace app::panel
