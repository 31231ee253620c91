// The JSON forms of the panel's messages, compared as text: key order, number forms, the key
// notes, and the replies of "get_state" and "bootstrap" through the dispatcher.
#include "app/panel/dispatch.h"
#include "app/panel/messages.h"

#include "platform/json/value.h"
#include "tests/app/panel/panel_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace app::panel {
namespace {

using namespace test_support;
using core::engine::Engine;
using core::instruments::Layout;

TEST(KeyNoteFold, MovesByWholeOctavesIntoRange) {
    // The cases place the range at 12 to 115, both ends included. 116 drops one octave to 104 and
    // 11 rises one to 23. Far values move several octaves at once: 250 - 144 = 106 and -19 + 36 =
    // 17. The name of the note within its octave is thus kept, which cutting off at the ends would
    // not do.
    const std::pair<std::int32_t, int> cases[] = {
        {122, 110}, {127, 115}, {128, 104}, {-19, 17}, {11, 23}, {12, 12},
        {115, 115}, {116, 104}, {0, 12},    {-1, 23},  {60, 60}, {250, 106},
    };
    for (const auto& [sum, note] : cases)
        EXPECT_EQ(fold_key_note(sum), note) << sum;
}

// The map holds, for every key, the note that pressing it plays.
TEST(KeyNotes, EqualTheNotesThatKeysPlay) {
    struct Case {
        Layout layout;
        std::string_view instrument;
        std::int32_t transpose;
    };
    // Layout, instrument and transpose vary together, with shifts from -70 to 60, so a map that
    // ignored one of them or folded differently from the engine would part from the played notes.
    const Case cases[] = {
        {Layout::Melodic, "piano", 0},         {Layout::Chromatic, "piano", 0},
        {Layout::Melodic, "nylon_guitar", 12}, {Layout::Chromatic, "nylon_guitar", -12},
        {Layout::Melodic, "piano", 60},        {Layout::Chromatic, "piano", -70},
    };
    for (const auto& c : cases) {
        // Called twice per case, for two engines with equal settings. The map is read from one and
        // the keys are pressed on the other, so playing cannot affect what was collected.
        auto make = [&] {
            Engine e(tinklet::testing::test_soundfont(), 44100);
            EXPECT_TRUE(e.set_instrument(c.instrument));
            e.set_layout(c.layout);
            e.set_transpose(c.transpose);
            return e;
        };
        // Const, so the notes must be worked out without pressing a key.
        const Engine engine = make();
        const auto notes = collect_key_notes(engine);
        Engine player = make();
        for (const auto code : quillet::ALL_KEY_CODES) {
            const auto played = player.key_down(code);
            // Fatal, because the next line reads through the optional.
            ASSERT_TRUE(played.has_value());
            EXPECT_EQ(notes[code], played->note) << quillet::key_name(code);
            // Each key is released before the next is pressed, so no press is judged while another
            // key is held.
            player.key_up(code);
        }
        std::string text;
        write_key_notes(text, notes);
        // Parsing the written text catches a stray comma or a badly quoted key name, which
        // counting entries in the map itself would miss.
        auto parsed = platform::json::parse(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->as_object()->size(), 106u);
    }
}

TEST(EngineStatusText, NumberFormsAndAbsentValues) {
    // Only some fields are set, so the text below also fixes the defaults: enabled, melodic,
    // follow typing on, no style and no piece.
    core::engine::EngineStatus status;
    status.instrument = "piano";
    status.key_volume = 0.8f;
    status.backing_volume = 1.5f;
    // JSON has no form for NaN, so the level must come out as null. The infinite volume further
    // down is treated the same way.
    status.level = std::numeric_limits<float>::quiet_NaN();
    status.sample_rate = 48000;
    std::string text;
    write_engine_status(text, status);
    // Floats are written with the fewest digits that give the same float back: 0.8f reads 0.8 and
    // not 0.800000011920929. Whole values keep a decimal place, as in 0.0.
    EXPECT_EQ(text, R"({"enabled":true,"instrument":"piano","layout":"melodic","transpose":0,)"
                    R"("key_volume":0.8,"backing_volume":1.5,"follow_typing":true,)"
                    R"("backing_style":null,"piece":null,"piece_position":0.0,)"
                    R"("piece_length":0.0,"piece_finished":false,"background_waiting":false,)"
                    R"("held_notes":0,"sample_rate":48000,"level":null})");

    status.enabled = false;
    // Holds both characters that need escaping here, so the JSON must show a backslash before each
    // quote and a doubled backslash at the end.
    status.instrument = "say \"hi\"\\";
    status.layout = Layout::Chromatic;
    status.transpose = -12;
    status.key_volume = 0.0f;
    status.backing_volume = std::numeric_limits<float>::infinity();
    status.backing_style = core::backing::BackingStyle::Lofi;
    status.piece = "minuet";
    status.piece_position = 0.1;
    // The piece times are doubles and get a double's digits, 0.3333333333333333, unlike the
    // shorter forms of the float volumes.
    status.piece_length = 1.0 / 3.0;
    status.piece_finished = true;
    status.background_waiting = true;
    status.held_notes = 3;
    status.level = 1.0f;
    // Emptied so that the second comparison sees only the second form.
    text.clear();
    write_engine_status(text, status);
    EXPECT_EQ(text,
              R"({"enabled":false,"instrument":"say \"hi\"\\","layout":"chromatic",)"
              R"("transpose":-12,"key_volume":0.0,"backing_volume":null,"follow_typing":true,)"
              R"("backing_style":"lofi","piece":"minuet","piece_position":0.1,)"
              R"("piece_length":0.3333333333333333,"piece_finished":true,)"
              R"("background_waiting":true,"held_notes":3,"sample_rate":48000,"level":1.0})");
}

TEST(AudioStatusText, ErrorOrNull) {
    std::string text;
    // An absent error is written as null, while the empty device name in the second form stays an
    // empty string. The page can tell the two apart.
    write_audio_status(text, {"Desk speaker", 48000, true, std::nullopt});
    EXPECT_EQ(text, R"({"device":"Desk speaker","sample_rate":48000,"running":true,"error":null})");
    text.clear();
    write_audio_status(text, {"", 0, false, "no audio output device"});
    EXPECT_EQ(text, R"({"device":"","sample_rate":0,"running":false,)"
                    R"("error":"no audio output device"})");
}

TEST(KeyEventPayloadText, EveryForm) {
    // The last row has code 0, which is a real key and must not be taken for "no key". Its note 7
    // lies below the folded range and is still written as given, so folding is not this type's
    // work.
    const std::pair<KeyEventPayload, std::string_view> cases[] = {
        {{29, true, 60}, R"({"code":"KeyA","down":true,"note":60})"},
        {{29, false, 0}, R"({"code":"KeyA","down":false,"note":0})"},
        {{62, true, 115}, R"({"code":"Escape","down":true,"note":115})"},
        {{0, true, 7}, R"({"code":"Backquote","down":true,"note":7})"},
    };
    for (const auto& [payload, text] : cases)
        EXPECT_EQ(KeyEventText(payload).view(), text);
    // "false" and a three-digit note give the longest text each key name can have within the note
    // range up to 127, so a text cut short would fail to parse here.
    for (const auto code : quillet::ALL_KEY_CODES) {
        // Kept in a named variable because the view is used over several statements; in the loop
        // above, the temporary lives just long enough for its one comparison.
        const KeyEventText text({code, false, 127});
        auto parsed = platform::json::parse(text.view());
        ASSERT_TRUE(parsed) << text.view();
        // Reads the first member, so `code` has to stay at the front of the object.
        EXPECT_EQ(*parsed->as_object()->front().value.as_string(), quillet::key_name(code));
    }
}

// A state whose audio output is described by hand, so that every member of the reply is
// known exactly.
struct StateReplyTest : PanelFixture {
    // Builds the state without starting an audio output, so no thread changes the figures while a
    // reply is compared. The engine is set up first, as it is moved into its shared wrapper at the
    // end.
    std::shared_ptr<AppState> make_fixed_state() {
        Engine engine(tinklet::testing::test_soundfont(), 44100);
        EXPECT_TRUE(engine.set_instrument("nylon_guitar"));
        engine.set_layout(Layout::Chromatic);
        // Only the first half of the wake channel is kept. The 7 is the callback count that must
        // appear in the reply as `audio_callbacks`.
        core::audio::AudioHandle audio{core::audio::make_wake_channel().first,
                                       std::make_shared<std::atomic<bool>>(true),
                                       std::make_shared<std::atomic<std::uint64_t>>(7),
                                       std::make_shared<core::audio::SharedStatus>()};
        // The output's rate of 48000 differs from the engine's 44100 on purpose of the check: a
        // reply that mixed up the two sources would fail.
        audio.status->status = {"Desk speaker", 48000, false, "stream failed"};
        // The instrument and layout are not set here, only on the engine, so the reply must take
        // them from the engine. `match_key` and `welcomed` come from these settings.
        Settings settings;
        settings.match_key = false;
        settings.welcomed = true;
        return std::make_shared<AppState>(
            AppStateParts{std::move(audio),
                          std::make_shared<core::engine::SharedEngine>(std::move(engine)),
                          settings,
                          settings_path(),
                          {},
                          dir / "pieces",
                          LogFile{}});
    }
};

TEST_F(StateReplyTest, GetStateText) {
    auto state = make_fixed_state();
    state->listening = true;
    state->key_events = 3;
    link->registered = true;

    // The expected note map is made by pressing every key on a second engine with the same
    // instrument and layout. It is written in the order of ALL_KEY_CODES, so the order of the
    // members is checked as well as the notes.
    std::string notes = "{";
    Engine player(tinklet::testing::test_soundfont(), 44100);
    ASSERT_TRUE(player.set_instrument("nylon_guitar"));
    player.set_layout(Layout::Chromatic);
    for (const auto code : quillet::ALL_KEY_CODES) {
        // The comma goes before each entry but the first, which keeps one from trailing at the
        // end.
        if (code != quillet::ALL_KEY_CODES.front()) notes += ',';
        notes += '"' + std::string(quillet::key_name(code)) +
                 "\":" + std::to_string(player.key_down(code)->note);
        player.key_up(code);
    }
    notes += '}';

    const auto outcome = dispatch("get_state", {}, state, link);
    ASSERT_TRUE(outcome.answer && outcome.answer->ok);
    EXPECT_EQ(outcome.answer->text,
              R"({"status":{"enabled":true,"instrument":"nylon_guitar","layout":"chromatic",)"
              R"("transpose":0,"key_volume":0.8,"backing_volume":0.45,"follow_typing":true,)"
              R"("backing_style":null,"piece":null,"piece_position":0.0,"piece_length":0.0,)"
              R"("piece_finished":false,"background_waiting":false,"held_notes":0,)"
              R"("sample_rate":44100,"level":0.0},"permission":true,"listening":true,)"
              R"("key_events":3,"audio":{"device":"Desk speaker","sample_rate":48000,)"
              R"("running":false,"error":"stream failed"},"audio_callbacks":7,)"
              R"("autostart":true,"match_key":false,"welcomed":true,"key_notes":)" +
                  notes + "}");

    // `registered` is still true, but now the lookup fails. The reply must then say false and
    // still be sent, so one failing query does not cost the page the whole state.
    link->autostart_error = "no configuration folder";
    const auto failing = dispatch("get_state", {}, state, link);
    EXPECT_NE(failing.answer->text.find(R"("autostart":false,)"), std::string::npos);
}

// The ids stand in the same order as in the list of names that `set_backing` gives when it refuses
// a style.
constexpr std::string_view STYLES_TEXT =
    R"([{"id":"classical","name":"Classical","description":"Harp arpeggios over strings and cello"},)"
    R"({"id":"waltz","name":"Waltz","description":"Piano in three with a string pad"},)"
    R"({"id":"jazz","name":"Jazz","description":"Walking bass, ride cymbal, electric piano"},)"
    R"({"id":"orchestral","name":"Orchestral","description":"Slow strings, horns, harp and timpani"},)"
    R"({"id":"epic","name":"Epic","description":"Driving low strings, brass, choir and drums"},)"
    R"({"id":"ambient","name":"Ambient","description":"Slow pads with sparse bells"},)"
    R"({"id":"lofi","name":"Lo-fi","description":"Mellow keys, soft drums and bass"},)"
    R"({"id":"acoustic","name":"Acoustic","description":"Fingerpicked guitar with upright bass"}])";

// The id "up" appears twice with different titles and files, and both entries stay in the list at
// their places. An empty source or licence is written as an empty string, not as null.
constexpr std::string_view PIECES_TEXT =
    R"([{"id":"up","title":"Up","composer":"A","file":"up.mid","gain":0.75,"transpose":20,)"
    R"("source":"s","license":"l"},)"
    R"({"id":"down","title":"Down","composer":"B","file":"down.mid","gain":1.0,)"
    R"("transpose":-15,"source":"","license":""},)"
    R"({"id":"small","title":"Small","composer":"C","file":"sub/small.mid","gain":1.0,)"
    R"("transpose":5,"source":"","license":""},)"
    R"({"id":"gone","title":"Gone","composer":"D","file":"gone.mid","gain":1.0,"transpose":0,)"
    R"("source":"","license":""},)"
    R"({"id":"noise","title":"Noise","composer":"E","file":"noise.mid","gain":1.0,)"
    R"("transpose":0,"source":"","license":""},)"
    R"({"id":"up","title":"Up again","composer":"F","file":"down.mid","gain":1.0,)"
    R"("transpose":3,"source":"","license":""}])";

TEST_F(PanelFixture, BootstrapText) {
    auto state = make_state();
    const auto outcome = dispatch("bootstrap", {}, state, link);
    ASSERT_TRUE(outcome.answer && outcome.answer->ok);
    const std::string& text = outcome.answer->text;
    // Start and end of the reply are compared letter by letter. Of the instruments between them,
    // only the first and one other are checked in full, and the rest by their number.
    const std::string head =
        R"({"version":"0.1.0","platform":"linux","instruments":[{"id":"piano","name":"Piano",)"
        R"("group":"Keys","bank":0,"program":0,"octave":0,"velocity":62,"min_ms":900,)"
        R"("reverb":48},)";
    // On a text that is too short, this `substr` just returns what there is, so the check fails
    // instead of throwing.
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find(R"({"id":"nylon_guitar","name":"Nylon Guitar","group":"Guitars",)"
                        R"("bank":0,"program":24,"octave":-1,"velocity":72,"min_ms":1100,)"
                        R"("reverb":50})"),
              std::string::npos);
    // Begins with the bracket that closes the instruments, so nothing can slip in between the two
    // lists.
    const std::string tail = "],\"styles\":" + std::string(STYLES_TEXT) +
                             ",\"pieces\":" + std::string(PIECES_TEXT) + "}";
    // Guards the subtraction below: the sizes are unsigned, and a shorter text would wrap round to
    // a huge offset at which `substr` throws.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    auto parsed = platform::json::parse(text);
    ASSERT_TRUE(parsed);
    const auto& members = *parsed->as_object();
    // Fatal because the members are then read by position: instruments at 2, styles at 3 and
    // pieces at 4, after version and platform.
    ASSERT_EQ(members.size(), 5u);
    EXPECT_EQ(members[2].value.as_array()->size(), 53u);
    EXPECT_EQ(members[3].value.as_array()->size(), 8u);
    // Six entries, counting both that share the id "up".
    EXPECT_EQ(members[4].value.as_array()->size(), 6u);
}

// With nothing in the catalogue, the list is still written as an empty array and not left out or
// null, so the page can loop over it unchecked.
TEST(BootstrapReplyText, EmptyCatalogue) {
    const auto text = bootstrap_reply_json(BootstrapReply{});
    EXPECT_TRUE(text.ends_with(",\"pieces\":[]}")) << text;
}

} // namespace
} // namespace app::panel
