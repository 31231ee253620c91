// The panel's commands as the page calls them: by name with a JSON payload, through the
// dispatcher, on a real engine with a real audio output on a virtual device.
#include "app/panel/dispatch.h"

#include "tests/app/panel/panel_fixture.h"

#include <gtest/gtest.h>

namespace app::panel {
namespace {

using namespace test_support;
using core::backing::BackingStyle;
using core::engine::Engine;

// The raw code that the probe engine presses for the key the page calls "KeyA". The KeyCodes test
// ties the number to the name, so a change in the key numbering fails there first.
constexpr quillet::KeyCode KEY_A = 29;

// Each test gets its own state, since the framework builds a new fixture object for every test.
// Tests go through `call` when they need the whole outcome and through `answer` when a reply is
// certain to come.
struct DispatchTest : PanelFixture {
    Outcome call(std::string_view name, std::string_view json = "{}") {
        return dispatch(name, CommandPayload{CommandPayload::Kind::Json, json}, state, link);
    }
    // The payload's text is empty, so only its kind can tell the dispatcher that the page sent
    // bytes instead of JSON.
    Outcome call_bytes(std::string_view name) {
        return dispatch(name, CommandPayload{CommandPayload::Kind::Bytes, ""}, state, link);
    }
    // The answer of a call that must be handled and answered.
    Answer answer(std::string_view name, std::string_view json = "{}") {
        auto outcome = call(name, json);
        // These are EXPECT checks because the fatal ASSERT forms work only in functions returning
        // void. When no answer came, the fallback below is an error reply, so the caller goes on
        // with a valid object and its own check on `ok` or `text` fails as well.
        EXPECT_TRUE(outcome.handled) << name;
        EXPECT_TRUE(outcome.answer.has_value()) << name;
        return outcome.answer.value_or(Answer::error("no answer"));
    }
    // Runs the callable on the state's engine through `with`. The plain `auto` return type drops
    // references, so what a test gets back is a value of its own and not a reference into the
    // engine.
    template <class F> auto engine(F&& f) { return state->engine->with(std::forward<F>(f)); }
    core::engine::EngineStatus status() {
        return engine([](Engine& e) { return e.snapshot(); });
    }

    // Initialised after the PanelFixture base and destroyed before it, so what the base holds is
    // there for the state's whole life in the fixture, unless a test keeps a copy of the pointer.
    std::shared_ptr<AppState> state = make_state();
};

TEST(KeyCodes, TheTestsKnowKeyA) {
    EXPECT_EQ(quillet::key_name(KEY_A), "KeyA");
}

TEST_F(DispatchTest, NamesMatchExactly) {
    // Near misses of real names: wrong case, a space after or before, a bare prefix, an added
    // character and the empty name. None may be trimmed or folded into a match, and an unhandled
    // call must carry no answer.
    for (const auto name : {"Hide", "hide ", " hide", "get_State", "get", "bootstrap2", ""}) {
        const auto outcome = call(name);
        EXPECT_FALSE(outcome.handled) << '"' << name << '"';
        EXPECT_FALSE(outcome.answer.has_value());
    }
    // The state is null here, so a listed name must count as handled even when the command cannot
    // get its state. `handled` speaks of the name alone and not of success.
    for (const auto name : COMMAND_NAMES)
        EXPECT_TRUE(dispatch(name, {}, nullptr, link).handled) << name;
}

// One refused call and the full text of its refusal. The views point at string literals, which
// live as long as the program.
struct Rejection {
    std::string_view command;
    std::string_view payload; // "bytes" for a bytes payload
    std::string_view text;
};

// Every rejection leaves the engine and the settings file as they were.
TEST_F(DispatchTest, RejectionTexts) {
    const Rejection cases[] = {
        {"set_key_volume", "{}",
         "invalid args `volume` for command `set_key_volume`: command set_key_volume missing "
         "required key volume"},
        {"set_key_volume", "bytes",
         "invalid args `volume` for command `set_key_volume`: command set_key_volume expected a "
         "value for key volume but the IPC call used a bytes payload"},
        {"set_backing", "bytes",
         "invalid args `style` for command `set_backing`: command set_backing expected a value "
         "for key style but the IPC call used a bytes payload"},
        {"set_key_volume", R"({"volume":"loud"})",
         "invalid args `volume` for command `set_key_volume`: invalid type: string \"loud\", "
         "expected a number"},
        {"set_backing_volume", R"({"Volume":1})",
         "invalid args `volume` for command `set_backing_volume`: command set_backing_volume "
         "missing required key volume"},
        {"set_enabled", R"({"enabled":1})",
         "invalid args `enabled` for command `set_enabled`: invalid type: integer 1, expected a "
         "boolean"},
        {"set_enabled", R"({"enabled":null})",
         "invalid args `enabled` for command `set_enabled`: invalid type: null, expected a "
         "boolean"},
        {"set_enabled", "[true]",
         "invalid args `enabled` for command `set_enabled`: command set_enabled missing required "
         "key enabled"},
        {"set_follow_typing", R"({"follow":"true"})",
         "invalid args `follow` for command `set_follow_typing`: invalid type: string \"true\", "
         "expected a boolean"},
        {"set_match_key", R"({"on":0.5})",
         "invalid args `on` for command `set_match_key`: invalid type: number 0.5, expected a "
         "boolean"},
        {"set_instrument", R"({"id":7})",
         "invalid args `id` for command `set_instrument`: invalid type: integer 7, expected a "
         "string"},
        {"set_layout", R"({"layout":"Melodic"})",
         "invalid args `layout` for command `set_layout`: unknown name \"Melodic\", expected one "
         "of \"melodic\", \"chromatic\""},
        {"set_layout", R"({"layout":{"chromatic":null}})",
         "invalid args `layout` for command `set_layout`: invalid type: an object, expected a "
         "layout name"},
        {"set_backing", R"({"style":"Jazz"})",
         "invalid args `style` for command `set_backing`: unknown name \"Jazz\", expected one of "
         "\"classical\", \"waltz\", \"jazz\", \"orchestral\", \"epic\", \"ambient\", \"lofi\", "
         "\"acoustic\""},
        {"set_backing", R"({"style":3})",
         "invalid args `style` for command `set_backing`: invalid type: integer 3, expected a "
         "style name or null"},
        {"play_piece", "{}",
         "invalid args `id` for command `play_piece`: command play_piece missing required key id"},
        {"set_autostart", R"({"on":[]})",
         "invalid args `on` for command `set_autostart`: invalid type: an array, expected a "
         "boolean"},
        // The key is taken before `down`, so a call lacking both names `code`.
        {"screen_key", "{}",
         "invalid args `code` for command `screen_key`: command screen_key missing required key "
         "code"},
        {"screen_key", R"({"code":"KeyA"})",
         "invalid args `down` for command `screen_key`: command screen_key missing required key "
         "down"},
        // What a command needs is still decoded by the strict rules.
        {"set_layout", R"({"layout":"\ud800"})",
         "invalid args `layout` for command `set_layout`: unknown name \"\uFFFD\", expected one "
         "of \"melodic\", \"chromatic\""},
        {"set_enabled", R"({"enabled":true,})", // not JSON: no members
         "invalid args `enabled` for command `set_enabled`: command set_enabled missing required "
         "key enabled"},
    };
    // A good call first makes the command write the settings, so the comparison after the loop has
    // a saved file behind it. A refused call that wrote a different volume would then change the
    // text.
    answer("set_key_volume", R"({"volume":0.5})");
    const auto file_before = settings_file();
    const auto status_before = status();
    for (const auto& c : cases) {
        // The word "bytes" can serve as the marker because it is not valid JSON and no row needs
        // it as a payload text.
        const auto outcome =
            c.payload == "bytes" ? call_bytes(c.command) : call(c.command, c.payload);
        // This must be fatal, since the next lines read through the optional. It ends the test at
        // the first row without an answer.
        ASSERT_TRUE(outcome.handled && outcome.answer) << c.command;
        EXPECT_FALSE(outcome.answer->ok) << c.command << " " << c.payload;
        EXPECT_EQ(outcome.answer->text, c.text);
    }
    // Compared once after all rows, so a difference proves that some refused call wrote to the
    // file but does not tell which one.
    EXPECT_EQ(settings_file(), file_before);
    const auto status_after = status();
    EXPECT_EQ(status_after.key_volume, status_before.key_volume);
    EXPECT_EQ(status_after.enabled, status_before.enabled);
    EXPECT_EQ(status_after.layout, status_before.layout);
    EXPECT_EQ(status_after.backing_style, status_before.backing_style);
    // The page is told nothing either: a refused call sends no event besides its error reply.
    EXPECT_TRUE(link->emitted().empty());
}

// Both arguments are bad here, as the state is null and `volume` is missing. The reply names
// `state`, which fixes the order: the state is taken first, and the payload's faults show only
// once it is there.
TEST_F(DispatchTest, MissingStateIsRejectedBeforeTheValueArguments) {
    const auto outcome =
        dispatch("set_key_volume", {CommandPayload::Kind::Json, "{}"}, nullptr, link);
    ASSERT_TRUE(outcome.answer);
    EXPECT_FALSE(outcome.answer->ok);
    EXPECT_EQ(outcome.answer->text, "invalid args `state` for command `set_key_volume`: the "
                                    "application state is not registered");
}

TEST_F(DispatchTest, CommandsWithoutValueArgumentsAcceptAnyPayload) {
    for (const auto name :
         {"open_permission_settings", "bootstrap", "set_welcomed", "quit_app", "hide"}) {
        // Most of these are not objects at all. A command that takes nothing from the payload must
        // not fail on its shape.
        for (const auto payload : {"{}", "null", "[1,2]", "\"text\"", "{\"x\":1}"}) {
            const auto a = answer(name, payload);
            EXPECT_TRUE(a.ok) << name << " " << payload;
        }
        const auto outcome = call_bytes(name);
        ASSERT_TRUE(outcome.answer);
        EXPECT_TRUE(outcome.answer->ok) << name;
    }
    // `quit_app` ran in the loop too. The link keeps the exit code instead of ending the process,
    // so the test can go on and read it.
    EXPECT_EQ(link->exit_code.load(), 0);
    // Five JSON payloads and one bytes call make six. The `hide` on the next line would be the
    // seventh, so the count has to be read before it.
    EXPECT_EQ(link->hides.load(), 6);
    EXPECT_EQ(answer("hide").text, "null");
    EXPECT_EQ(answer("open_permission_settings").text, "null");
}

// A handled call without an answer is a third kind of outcome, apart from an unknown name and an
// error reply. The helper `answer` would report it as a failure, so this test uses `call`.
TEST_F(DispatchTest, RestartNeverAnswers) {
    const auto outcome = call("restart_app");
    EXPECT_TRUE(outcome.handled);
    EXPECT_FALSE(outcome.answer.has_value());
    EXPECT_EQ(link->restarts.load(), 1);
}

// The engine's float and the text in the file are given apart because they can go wrong apart:
// 0.07f widened to a double and printed in full would not read "0.07".
struct VolumeCase {
    std::string_view json;
    float stored;
    std::string_view written;
};

TEST_F(DispatchTest, VolumesAreClampedInEngineAndFile) {
    // Volumes are held between 0.0 and 1.5, so 3 becomes 1.5 and -0.2 becomes 0.0. 1e39 fits a
    // double but not a float, and 1e400 fits neither. For -0.0 only the text check can see a lost
    // clamp, because -0.0f equals 0.0f in a comparison but would be written with its sign.
    const VolumeCase cases[] = {
        {R"({"volume":-0.2})", 0.0f, "0.0"},
        {R"({"volume":3})", 1.5f, "1.5"},
        {R"({"volume":0.75})", 0.75f, "0.75"},
        {R"({"volume":2})", 1.5f, "1.5"},
        {R"({"volume":1e39})", 1.5f, "1.5"},
        {R"({"volume":-1e39})", 0.0f, "0.0"},
        {R"({"volume":-0.0})", 0.0f, "0.0"},
        {R"({"volume":0.07,"x":1})", 0.07f, "0.07"},
        {R"({"volume":1e400})", 1.5f, "1.5"},
        {R"({"volume":-1e400})", 0.0f, "0.0"},
        {R"({"x":1e400,"volume":0.25,"y":"\ud800","z":"\xff"})", 0.25f, "0.25"},
    };
    // Beyond the double range a volume is an infinity, clamped like any other; members that
    // the command does not need hide nothing, however unreadable.
    for (const auto& c : cases) {
        ASSERT_TRUE(answer("set_key_volume", c.json).ok) << c.json;
        EXPECT_EQ(engine([](Engine& e) { return e.key_volume(); }), c.stored) << c.json;
        // The comma and line break belong to the searched text so that the number must end there.
        // Without them, a search for "0.0" would also accept a file holding 0.07.
        EXPECT_NE(settings_file().find("\"key_volume\": " + std::string(c.written) + ",\n"),
                  std::string::npos)
            << c.json << "\n"
            << settings_file();
        ASSERT_TRUE(answer("set_backing_volume", c.json).ok);
        EXPECT_EQ(engine([](Engine& e) { return e.backing_volume(); }), c.stored);
        // Exact equality of floats is right here: the decimal in the file must read back as the
        // very float the engine holds, 0.07f included.
        EXPECT_EQ(saved_settings().backing_volume, c.stored);
    }
}

TEST_F(DispatchTest, InstrumentLayoutFollowTypingAndWelcomeAreSaved) {
    EXPECT_EQ(answer("set_instrument", R"({"id":"nylon_guitar"})").text, "null");
    EXPECT_EQ(answer("set_layout", R"({"layout":"chromatic","extra":true,"x":1e400})").text,
              "null");
    EXPECT_EQ(answer("set_follow_typing", R"({"follow":false})").text, "null");
    // An empty text is not even JSON, yet it passes because this command reads no arguments.
    EXPECT_EQ(answer("set_welcomed", "").text, "null");
    // Engine and file are checked separately, since a command could change one and leave the other
    // behind.
    const auto s = status();
    EXPECT_EQ(s.instrument, "nylon_guitar");
    EXPECT_EQ(s.layout, core::instruments::Layout::Chromatic);
    EXPECT_FALSE(s.follow_typing);
    const auto saved = saved_settings();
    EXPECT_EQ(saved.instrument, "nylon_guitar");
    EXPECT_EQ(saved.layout, core::instruments::Layout::Chromatic);
    EXPECT_FALSE(saved.follow_typing);
    EXPECT_TRUE(saved.welcomed);
    EXPECT_EQ(link->lock_faults.load(), 0);
}

TEST_F(DispatchTest, UnknownInstrumentChangesNothing) {
    // Sets a known instrument and writes the file first, so that a refused id which changed either
    // one would show at the end.
    ASSERT_TRUE(answer("set_instrument", R"({"id":"jazz_organ"})").ok);
    const auto file = settings_file();
    for (const auto id : {"Jazz_organ", "jazz_organ ", "", "organ"}) {
        // The id is pasted into the JSON unescaped, which works only while the ids in the list
        // hold no quote or backslash. These ids decode well as strings, so the refusal is the
        // command's own text without the "invalid args" prefix.
        const auto a = answer("set_instrument", R"({"id":")" + std::string(id) + "\"}");
        EXPECT_FALSE(a.ok) << id;
        EXPECT_EQ(a.text, "unknown instrument");
    }
    EXPECT_EQ(status().instrument, "jazz_organ");
    EXPECT_EQ(settings_file(), file);
}

TEST_F(DispatchTest, ChoosingTheCurrentInstrumentAgainClearsHeldKeys) {
    // The key is pressed directly on the engine, and the note it returns is not needed. The
    // instrument is still the one the state started with, so the call below selects what is
    // already chosen and must not return early.
    engine([](Engine& e) { (void)e.key_down(20); });
    ASSERT_EQ(engine([](Engine& e) { return e.held_count(); }), 1u);
    EXPECT_TRUE(answer("set_instrument", R"({"id":"piano"})").ok);
    EXPECT_EQ(engine([](Engine& e) { return e.held_count(); }), 0u);
}

TEST_F(DispatchTest, EnablingWhileOnStillSavesMarksWakesAndTellsThePage) {
    std::atomic<int> marks{0};
    // Starts as false, so reading true at the end proves that the callback ran and saw the item
    // checked.
    std::atomic<bool> last_mark{false};
    *state->toggle_item.lock() = CheckItem([&](const std::atomic<bool>& checked) {
        // Setting the mark waits for the main thread, which may take the tray-item lock.
        EXPECT_TRUE(no_lock_held(state));
        last_mark = checked.load();
        ++marks;
    });
    // Both waits must come before `plays` is read. If the output were still starting up, its own
    // first play could raise the count, and the wake check at the end would pass without any wake.
    ASSERT_TRUE(eventually([&] { return host->record("speaker").streams_built == 1; }));
    ASSERT_TRUE(eventually([&] { return state->audio.paused->load(); }));
    const auto plays = host->record("speaker").plays;

    EXPECT_EQ(answer("set_enabled", R"({"enabled":true})").text, "null");
    EXPECT_TRUE(saved_settings().enabled);
    EXPECT_EQ(marks.load(), 1);
    EXPECT_TRUE(last_mark.load());
    // Comparing the whole list also proves that the tooltip was set just once; the same holds for
    // the single event below.
    EXPECT_EQ(link->tooltips(), std::vector<std::string>{"Tinklet is on"});
    EXPECT_EQ(link->emitted(), (std::vector<Emitted>{{"changed", "null"}}));
    // The reply may arrive before the output has acted on the wake, so the count is awaited
    // instead of read once.
    EXPECT_TRUE(eventually([&] { return host->record("speaker").plays > plays; }))
        << "a paused output is woken";
    EXPECT_EQ(link->lock_faults.load(), 0);
}

TEST_F(DispatchTest, DisablingReleasesHeldKeysAndUnmarks) {
    std::atomic<int> marks{0};
    *state->toggle_item.lock() = CheckItem([&](const std::atomic<bool>& checked) {
        EXPECT_FALSE(checked);
        ++marks;
    });
    // Two held keys show that disabling releases all of them and not just the latest. They are
    // pressed on the engine and not through `screen_key`, which would add "key" events to the list
    // that must hold only "changed".
    engine([](Engine& e) {
        (void)e.key_down(20);
        (void)e.key_down(21);
    });
    EXPECT_TRUE(answer("set_enabled", R"({"enabled":false})").ok);
    EXPECT_EQ(engine([](Engine& e) { return e.held_count(); }), 0u);
    EXPECT_FALSE(status().enabled);
    EXPECT_FALSE(saved_settings().enabled);
    EXPECT_EQ(marks.load(), 1);
    EXPECT_EQ(link->tooltips(), std::vector<std::string>{"Tinklet is off"});
    EXPECT_EQ(link->emitted(), (std::vector<Emitted>{{"changed", "null"}}));
}

// No item is put into `toggle_item` here, so there is no mark to set. The command must still
// succeed and save the new value.
TEST_F(DispatchTest, EnablingWithoutTrayItemStillWorks) {
    EXPECT_TRUE(answer("set_enabled", R"({"enabled":false})").ok);
    EXPECT_FALSE(saved_settings().enabled);
}

TEST_F(DispatchTest, FollowTypingOffWakesAPausedOutput) {
    // As in the enabling test, the output must have come to rest in its pause before the plays are
    // counted.
    ASSERT_TRUE(eventually([&] { return host->record("speaker").streams_built == 1; }));
    ASSERT_TRUE(eventually([&] { return state->audio.paused->load(); }));
    const auto plays = host->record("speaker").plays;
    EXPECT_TRUE(answer("set_follow_typing", R"({"follow":false})").ok);
    EXPECT_TRUE(eventually([&] { return host->record("speaker").plays > plays; }));
}

TEST_F(DispatchTest, AutostartIsNotedWhateverTheOutcome) {
    EXPECT_EQ(answer("set_autostart", R"({"on":true})").text, "null");
    EXPECT_TRUE(link->registered.load());
    EXPECT_TRUE(saved_settings().autostart_set);

    // Removing the file makes the last check meaningful: `autostart_set` can be true only if the
    // failing call wrote the settings again, not because the first call had.
    std::filesystem::remove(settings_path());
    // From here the link reports this error, and the command must pass its text to the page
    // unchanged.
    link->autostart_error = "could not write the autostart entry: Permission denied";
    const auto a = answer("set_autostart", R"({"on":false})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "could not write the autostart entry: Permission denied");
    EXPECT_TRUE(saved_settings().autostart_set) << "written although the removal failed";
}

TEST_F(DispatchTest, ScreenKeysPlayWithoutCounting) {
    state->window_visible = true;
    // The expected note comes from a second engine with the same soundfont and default settings,
    // so no note number is fixed in the test and the engine under test gets no extra press.
    const auto expected_note = [] {
        auto probe = Engine(tinklet::testing::test_soundfont(), 44100);
        return probe.key_down(KEY_A)->note;
    }();
    EXPECT_EQ(answer("screen_key", R"({"code":"KeyA","down":true})").text, "null");
    EXPECT_EQ(engine([](Engine& e) { return e.held_count(); }), 1u);
    EXPECT_EQ(answer("screen_key", R"({"code":"KeyA","down":false})").text, "null");
    // A name that matches no key is answered like a good call, with "null", and nothing is
    // pressed.
    EXPECT_EQ(answer("screen_key", R"({"code":"keya","down":true})").text, "null");
    EXPECT_EQ(answer("screen_key", R"({"code":"KeyA ","down":true})").text, "null");
    // A lone surrogate, which a page's string can hold, names no key either.
    EXPECT_EQ(answer("screen_key", R"({"code":"\ud800","down":true})").text, "null");
    // The bad character must not be dropped from the name, or the rest would read as "KeyA" and
    // press it.
    EXPECT_EQ(answer("screen_key", R"({"code":"\udc00KeyA","down":true})").text, "null");
    // One press was released and four calls named no key, so nothing may be held. A leftover here
    // would mean one of the odd names was taken for a key.
    EXPECT_EQ(engine([](Engine& e) { return e.held_count(); }), 0u);
    // Exactly two events for six calls. The release carries note 0, not the note that was played.
    EXPECT_EQ(link->emitted(),
              (std::vector<Emitted>{{"key", R"({"code":"KeyA","down":true,"note":)" +
                                                std::to_string(expected_note) + "}"},
                                    {"key", R"({"code":"KeyA","down":false,"note":0})"}}));
    // Keys clicked on the page do not show that the keyboard listener works, so they must leave
    // both its counter and its first-event log line untouched.
    EXPECT_EQ(state->key_events.load(), 0u);
    EXPECT_EQ(log_text().find("first key event received"), std::string::npos);
}

TEST_F(DispatchTest, RequestPermissionWhileListeningDoesNothing) {
    // With the listener already marked as running, the answer is true at once, and the empty log
    // shows that no attempt was noted.
    state->listening = true;
    EXPECT_EQ(answer("request_permission").text, "true");
    EXPECT_EQ(log_text(), "");
}

} // namespace
} // namespace app::panel
