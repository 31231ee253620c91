// The tray's rules on their own: which icon events act, the reopen delay against a clock the
// test sets, the menu's ids; and the run events, whose exit path writes the settings and the
// log's last line.
#include "app/run_events.h"
#include "app/tray_menu.h"
#include "tests/app/shell_test_state.h"
#include "tests/app/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using namespace app;
using namespace std::chrono_literals;
using platform::desktop::TrayButton;
using platform::desktop::TrayButtonState;
using platform::desktop::TrayEventKind;
using platform::desktop::TrayIconEvent;

namespace {

// Each refused row differs from the accepted one in exactly one field, so a failing row points to
// the condition that stopped being checked.
TEST(TrayIconEvent, OnlyALeftReleaseActs) {
    const struct {
        TrayEventKind kind;
        TrayButton button;
        TrayButtonState state;
        bool acts;
    } table[] = {
        {TrayEventKind::Click, TrayButton::Left, TrayButtonState::Up, true},
        {TrayEventKind::Click, TrayButton::Left, TrayButtonState::Down, false},
        {TrayEventKind::Click, TrayButton::Right, TrayButtonState::Up, false},
        {TrayEventKind::Click, TrayButton::Middle, TrayButtonState::Up, false},
        {TrayEventKind::DoubleClick, TrayButton::Left, TrayButtonState::Up, false},
        {TrayEventKind::Enter, TrayButton::Left, TrayButtonState::Up, false},
        {TrayEventKind::Move, TrayButton::Left, TrayButtonState::Up, false},
        {TrayEventKind::Leave, TrayButton::Left, TrayButtonState::Up, false},
    };
    for (const auto& row : table) {
        TrayIconEvent event;
        event.kind = row.kind;
        event.button = row.button;
        event.state = row.state;
        EXPECT_EQ(is_left_release(event), row.acts)
            << int(row.kind) << " " << int(row.button) << " " << int(row.state);
    }
}

TEST(ReopenDelay, AClickWithin250msOfAHideIsTheOneThatHidThePanel) {
    // A made-up time, so the rows don't depend on the real clock. The 1000 s leave room for the
    // row of -1 s, whose click falls at 999 s.
    const Instant hidden = Instant{} + 1000s;
    const struct {
        // Nanoseconds let the table step just past the bound: 250 ms exactly is still refused, 1
        // ns more reopens.
        std::chrono::nanoseconds after_hide;
        bool reopens;
    } table[] = {
        {0ns, false}, {100ms, false}, {250ms, false}, {250ms + 1ns, true},
        {2s, true},   {-1s, false}, // a clock that reads earlier counts as no time passed
    };
    for (const auto& row : table)
        EXPECT_EQ(long_enough_since_hide(hidden, hidden + row.after_hide), row.reopens)
            << row.after_hide.count() << " ns";

    // The state's last hide lies one second before start-up, so even a click at once opens.
    test_support::TempDir tmp;
    tinklet::testing::RecordingSynths synths;
    auto state = test_support::make_shell_state(tmp.path(), synths);
    // The state was built from the real steady clock, so it is compared with that clock and not
    // with the made-up instants above.
    EXPECT_TRUE(long_enough_since_hide(*state->last_hide.lock(), std::chrono::steady_clock::now()));
}

// Ids match exactly: another case, a trailing space or an empty id all give None.
TEST(TrayMenu, EntriesIdsAndTexts) {
    const struct {
        const char* id;
        MenuChoice choice;
    } table[] = {
        {"toggle", MenuChoice::Toggle}, {"open", MenuChoice::Open},  {"quit", MenuChoice::Quit},
        {"Quit", MenuChoice::None},     {"quit ", MenuChoice::None}, {"", MenuChoice::None},
    };
    for (const auto& row : table)
        EXPECT_EQ(menu_choice(row.id), row.choice) << row.id;

    // Both values are tried because only the check mark may follow the setting; ids, texts and
    // order stay the same.
    for (bool enabled : {true, false}) {
        auto entries = tray_menu_entries(enabled);
        // Stops the test here on a wrong count, since the lines below index up to entries[3].
        ASSERT_EQ(entries.size(), 4u);
        using Kind = platform::desktop::TrayMenuEntry::Kind;
        EXPECT_EQ(entries[0].kind, Kind::Check);
        EXPECT_EQ(entries[0].id, "toggle");
        EXPECT_EQ(entries[0].text, "Play notes while typing");
        EXPECT_EQ(entries[0].checked, enabled);
        EXPECT_EQ(entries[1].id, "open");
        EXPECT_EQ(entries[1].text, "Open Tinklet");
        EXPECT_EQ(entries[2].kind, Kind::Separator);
        EXPECT_EQ(entries[3].id, "quit");
        EXPECT_EQ(entries[3].text, "Quit Tinklet");
        for (const auto& e : entries)
            EXPECT_TRUE(e.enabled);
    }
    EXPECT_EQ(tray_tooltip(true), "Tinklet is on");
    EXPECT_EQ(tray_tooltip(false), "Tinklet is off");
}

// Drops the final character, taken to be the newline, then returns what follows the last newline
// left: "a\nb\n" gives "b". With a single line rfind finds nothing, and npos + 1 wraps to 0, so
// the whole line comes back. Empty text gives an empty string.
std::string last_line(const std::string& text) {
    std::string body = text.substr(0, text.size() - 1);
    return body.substr(body.rfind('\n') + 1);
}

// GoogleTest builds a new fixture for each test, so no test sees another's log or settings. Each
// state is local to a test body and is gone before the folder is destroyed.
struct RunEvents : ::testing::Test {
    test_support::TempDir tmp;
    tinklet::testing::RecordingSynths synths;
};

// What counts is whether a code is present, not its value: 0 proceeds just as 3 does.
TEST_F(RunEvents, AnExitWithoutACodeIsRefusedOneWithACodeProceeds) {
    auto state = test_support::make_shell_state(tmp.path(), synths);
    const struct {
        std::optional<int> code;
        bool prevented;
    } table[] = {{std::nullopt, true}, {0, false}, {3, false}};
    for (const auto& row : table) {
        // Set anew for each row, so the refusal in the first row cannot carry over into the next
        // ones.
        bool prevented = false;
        handle_run_event({platform::desktop::RunEventKind::ExitRequested, row.code, &prevented},
                         state.get());
        EXPECT_EQ(prevented, row.prevented) << row.code.value_or(-1);
    }
    // A request writes nothing.
    EXPECT_FALSE(std::filesystem::exists(state->settings_path));
    // Checks for empty content, not a missing file, because make_shell_state has already opened
    // the log in this folder.
    EXPECT_EQ(test_support::read_bytes(log_path(tmp.path())), "");
}

TEST_F(RunEvents, TheFinalExitSavesTheSettingsThenLogsExiting) {
    // Values unlike the defaults show that the state's own settings are saved. The unknown
    // instrument name must reach the file unchanged.
    Settings changed;
    changed.enabled = false;
    changed.instrument = "no-such-instrument";
    auto state = test_support::make_shell_state(tmp.path(), synths, changed);
    // Puts a line ahead of the exit's, so the check below has to find the last of several.
    log_line(*state, "earlier");

    bool prevented = false;
    handle_run_event({platform::desktop::RunEventKind::Exit, 0, &prevented}, state.get());
    EXPECT_FALSE(prevented);
    EXPECT_EQ(test_support::read_bytes(state->settings_path), settings_text(changed));
    std::string text = test_support::read_bytes(log_path(tmp.path()));
    // Must stop the test on an empty log, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::string line = last_line(text);
    // Cuts the line's prefix up to its first space, so the comparison doesn't depend on what the
    // log puts there.
    EXPECT_EQ(line.substr(line.find(' ') + 1), "exiting");
}

TEST_F(RunEvents, ExitingIsLoggedEvenWhenTheSaveFails) {
    auto state = test_support::make_shell_state(tmp.path(), synths);
    // The settings path lies under a regular file, so the save cannot create its folder.
    test_support::write_bytes(tmp / "settings.json", "x");
    // Only the settings path moves; the log stays open in the folder itself, so the save alone
    // fails.
    state->settings_path = tmp / "settings.json" / "settings.json";
    // The null flag also requires that a final exit is handled without writing through that
    // pointer.
    handle_run_event({platform::desktop::RunEventKind::Exit, 0, nullptr}, state.get());
    // A path below a regular file counts as not found, so exists returns false here and does not
    // throw.
    EXPECT_FALSE(std::filesystem::exists(state->settings_path));
    std::string line = last_line(test_support::read_bytes(log_path(tmp.path())));
    EXPECT_EQ(line.substr(line.find(' ') + 1), "exiting");
}

} // namespace
