/*
 * Finds the function for a command name and wraps what it does in an Outcome. dispatch packs its
 * parameters into a Call and searches COMMANDS; the runner found there takes the state and its
 * typed arguments, calls the operation and answers through done, rejected, from or a JSON text.
 * with_state tests the state before any value argument, while run_set_enabled does it the other
 * way round. The runners for open_permission_settings, restart_app, quit_app and hide need no
 * state.
 */
#include "app/panel/dispatch.h"

#include "app/panel/background.h"
#include "app/panel/messages.h"
#include "app/panel/playing.h"

namespace app::panel {

namespace {

// Holds views and references to dispatch's parameters, so it must not outlive that call. A runner
// that hands work on has to pass the shared pointers themselves.
struct Call {
    std::string_view name;
    const CommandPayload& payload;
    const std::shared_ptr<AppState>& state;
    const DesktopLinkPtr& link;

    // Splits the payload anew at each use, so a runner calls it once and keeps the result.
    Arguments arguments() const { return Arguments(name, payload); }
};

Outcome answered(Answer answer) {
    return {true, std::move(answer)};
}
// The answer of a command that has nothing to report: JSON null, which still resolves the call.
Outcome done() {
    return answered(Answer::value("null"));
}
Outcome rejected(const std::string& text) {
    return answered(Answer::error(text));
}
// For operations that can fail: success answers null, and a failure's text becomes the rejection
// as it stands, without the "invalid args" prefix.
Outcome from(const platform::Result<void>& result) {
    return result ? done() : rejected(result.error());
}

// Runs `body(state, arguments)` when the state is registered, else rejects.
template <class Body> Outcome with_state(const Call& call, Body body) {
    // Returning here leaves the payload unread, so a call with both a missing state and a bad
    // argument reports the state.
    if (!call.state) return rejected(missing_state_text(call.name));
    return body(*call.state, call.arguments());
}

Outcome run_bootstrap(const Call& call) {
    // The arguments are ignored, so even a bytes payload is accepted.
    return with_state(call, [](AppState& state, const Arguments&) {
        return answered(Answer::value(bootstrap_reply_json(bootstrap(state))));
    });
}

Outcome run_get_state(const Call& call) {
    return with_state(call, [&call](AppState& state, const Arguments&) {
        return answered(Answer::value(state_reply_json(get_state(state, *call.link))));
    });
}

Outcome run_set_enabled(const Call& call) {
    // Taken before the state is tested: a call with a bad `enabled` and no state reports
    // `enabled`.
    auto enabled = call.arguments().boolean("enabled");
    if (!enabled) return rejected(enabled.error());
    // apply_enabled finds the state itself, after the value argument was taken.
    if (!call.state) return rejected(missing_state_text(call.name));
    apply_enabled(*call.state, *call.link, *enabled);
    return done();
}

Outcome run_set_instrument(const Call& call) {
    return with_state(call, [](AppState& state, const Arguments& args) {
        auto id = args.text("id");
        if (!id) return rejected(id.error());
        // The id is only known to be a string here; set_instrument decides whether it is accepted,
        // and its error rejects the call.
        return from(set_instrument(state, *id));
    });
}

Outcome run_set_layout(const Call& call) {
    return with_state(call, [](AppState& state, const Arguments& args) {
        auto layout = args.layout("layout");
        if (!layout) return rejected(layout.error());
        set_layout(state, *layout);
        return done();
    });
}

Outcome run_set_key_volume(const Call& call) {
    return with_state(call, [](AppState& state, const Arguments& args) {
        // Only the type is tested here; the number is passed on without a range check.
        auto volume = args.number("volume");
        if (!volume) return rejected(volume.error());
        set_key_volume(state, *volume);
        return done();
    });
}

Outcome run_set_backing_volume(const Call& call) {
    return with_state(call, [](AppState& state, const Arguments& args) {
        auto volume = args.number("volume");
        if (!volume) return rejected(volume.error());
        set_backing_volume(state, *volume);
        return done();
    });
}

Outcome run_set_follow_typing(const Call& call) {
    return with_state(call, [](AppState& state, const Arguments& args) {
        auto follow = args.boolean("follow");
        if (!follow) return rejected(follow.error());
        set_follow_typing(state, *follow);
        return done();
    });
}

Outcome run_set_match_key(const Call& call) {
    return with_state(call, [](AppState& state, const Arguments& args) {
        auto on = args.boolean("on");
        if (!on) return rejected(on.error());
        set_match_key(state, *on);
        return done();
    });
}

Outcome run_set_backing(const Call& call) {
    return with_state(call, [](AppState& state, const Arguments& args) {
        // A missing or null style arrives as None and stops the background. An unknown name is
        // rejected before set_backing, so the music goes on.
        auto style = args.style("style");
        if (!style) return rejected(style.error());
        set_backing(state, *style);
        return done();
    });
}

Outcome run_play_piece(const Call& call) {
    return with_state(call, [](AppState& state, const Arguments& args) {
        auto id = args.text("id");
        if (!id) return rejected(id.error());
        // The file is read and parsed on the calling thread, so the answer already tells whether
        // the piece was started.
        return from(start_piece(state, *id));
    });
}

Outcome run_set_autostart(const Call& call) {
    return with_state(call, [&call](AppState& state, const Arguments& args) {
        auto on = args.boolean("on");
        if (!on) return rejected(on.error());
        return from(set_autostart(state, *call.link, *on));
    });
}

Outcome run_set_welcomed(const Call& call) {
    return with_state(call, [](AppState& state, const Arguments&) {
        set_welcomed(state);
        return done();
    });
}

Outcome run_screen_key(const Call& call) {
    return with_state(call, [&call](AppState& state, const Arguments& args) {
        // Both arguments are taken before the key is acted on. `code` comes first, so a call that
        // lacks both is rejected for `code`.
        auto code = args.text("code");
        if (!code) return rejected(code.error());
        auto down = args.boolean("down");
        if (!down) return rejected(down.error());
        screen_key(state, *call.link, *code, *down);
        return done();
    });
}

Outcome run_request_permission(const Call& call) {
    return with_state(call, [&call](AppState&, const Arguments&) {
        // Takes the shared pointers rather than the AppState reference that with_state offers. The
        // answer is true whatever the request leads to, since no result comes back from it.
        request_permission(call.state, call.link);
        return answered(Answer::value("true"));
    });
}

Outcome run_open_permission_settings(const Call&) {
    // Nothing to open on this platform: no permission guards the keyboard listener.
    return done();
}

Outcome run_restart_app(const Call& call) {
    // The link is used without a null test here and in the runners below, so dispatch needs a
    // valid one.
    call.link->restart();
    // Handled but without an answer, which makes invoke_handler leave the reply alone.
    return {true, std::nullopt};
}

Outcome run_quit_app(const Call& call) {
    // The null answer below is still built once exit(0) has returned.
    call.link->exit(0);
    return done();
}

Outcome run_hide(const Call& call) {
    call.link->hide_panel();
    return done();
}

using Runner = Outcome (*)(const Call&);

struct Command {
    std::string_view name;
    Runner run;
};

// The size comes from COMMAND_NAMES: an entry too many does not compile, and one too few leaves an
// empty name at the end, which same_names finds.
constexpr std::array<Command, COMMAND_NAMES.size()> COMMANDS = {{
    {"bootstrap", run_bootstrap},
    {"get_state", run_get_state},
    {"set_enabled", run_set_enabled},
    {"set_instrument", run_set_instrument},
    {"set_layout", run_set_layout},
    {"set_key_volume", run_set_key_volume},
    {"set_backing_volume", run_set_backing_volume},
    {"set_follow_typing", run_set_follow_typing},
    {"set_match_key", run_set_match_key},
    {"set_backing", run_set_backing},
    {"play_piece", run_play_piece},
    {"set_autostart", run_set_autostart},
    {"set_welcomed", run_set_welcomed},
    {"screen_key", run_screen_key},
    {"request_permission", run_request_permission},
    {"open_permission_settings", run_open_permission_settings},
    {"restart_app", run_restart_app},
    {"quit_app", run_quit_app},
    {"hide", run_hide},
}};

// Compares the tables index by index during compilation, so a swapped pair fails as well as a
// misspelt name.
constexpr bool same_names() {
    for (std::size_t i = 0; i < COMMANDS.size(); ++i)
        if (COMMANDS[i].name != COMMAND_NAMES[i]) return false;
    return true;
}
// A new command needs its name in COMMAND_NAMES and its runner in COMMANDS at the same position,
// or the build stops here.
static_assert(same_names(), "the dispatch table lists every command name once, in order");

} // namespace

// For get_state this gives "invalid args `state` for command `get_state`: the application state is
// not registered".
std::string missing_state_text(std::string_view command) {
    return invalid_args_text("state", command, "the application state is not registered");
}

Outcome dispatch(std::string_view name, const CommandPayload& payload,
                 const std::shared_ptr<AppState>& state, const DesktopLinkPtr& link) {
    // The name must match exactly, case included. The Call is a temporary that lasts until the
    // runner has returned.
    for (const auto& command : COMMANDS)
        if (command.name == name) return command.run(Call{name, payload, state, link});
    // A default Outcome has `handled` false, which lets the caller tell an unknown name from a
    // rejected call.
    return {};
}

} // namespace app::panel
