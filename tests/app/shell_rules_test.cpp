// The tray's rules on their own: which icon events act, the reopen delay against a clock the
// test sets, the menu's ids; and the run events, whose exit path writes the settings and the
// log's last line.
#include "app/run_events.h"
#include "app/tray_menu.h"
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
    const MonotonicInstant hidden = MonotonicInstant{} + 1000s;
    const struct {
        std::chrono::nanoseconds after_hide;
        bool reopens;
    } table[] = {
        {0ns, false}, {100ms, false}, {250ms, false}, {250ms + 1ns, true},
        {2s, true},   {-1s, false}, // a clock that reads earlier counts as no time passed
    };
    for (const auto& row : table)
        EXPECT_EQ(long_enough_since_hide(hidden, hidden + row.after_hide), row.reopens)
            << row.after_hide.count() << " ns";

    // The state starts with the last hide one second before start-up, so the very first click
    // opens the panel.
    const MonotonicInstant start = MonotonicInstant{} + 5000s;
    EXPECT_TRUE(long_enough_since_hide(start - 1s, start));
}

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

    for (bool enabled : {true, false}) {
        auto entries = tray_menu_entries(enabled);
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

// The run-event handler does not touch the application for these events.
const platform::desktop::AppHandle NO_APP{nullptr};

TEST(RunEvents, AnExitWithoutACodeIsRefusedOneWithACodeProceeds) {
    test_support::TempDir tmp;
    Guarded<Settings> settings;
    const std::filesystem::path path = tmp / "settings.json";
    LogFile log = open_log(tmp.path());
    const struct {
        std::optional<int> code;
        bool prevented;
    } table[] = {{std::nullopt, true}, {0, false}, {3, false}};
    for (const auto& row : table) {
        bool prevented = false;
        platform::desktop::RunEvent event{platform::desktop::RunEventKind::ExitRequested, row.code,
                                          &prevented};
        on_run_event(NO_APP, event, {settings, path, log});
        EXPECT_EQ(prevented, row.prevented) << row.code.value_or(-1);
    }
    // A request writes nothing.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(test_support::read_bytes(log_path(tmp.path())), "");
}

std::string last_line(const std::string& text) {
    std::string body = text.substr(0, text.size() - 1);
    return body.substr(body.rfind('\n') + 1);
}

TEST(RunEvents, TheFinalExitSavesTheSettingsThenLogsExiting) {
    test_support::TempDir tmp;
    Settings changed;
    changed.enabled = false;
    changed.instrument = "no-such-instrument";
    Guarded<Settings> settings(changed);
    const std::filesystem::path path = tmp / "config" / "settings.json";
    LogFile log = open_log(tmp.path());
    log_line(log, "earlier");

    bool prevented = false;
    on_run_event(NO_APP, {platform::desktop::RunEventKind::Exit, 0, &prevented},
                 {settings, path, log});
    EXPECT_FALSE(prevented);
    EXPECT_EQ(test_support::read_bytes(path), settings_text(changed));
    std::string text = test_support::read_bytes(log_path(tmp.path()));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::string line = last_line(text);
    EXPECT_EQ(line.substr(line.find(' ') + 1), "exiting");
}

TEST(RunEvents, ExitingIsLoggedEvenWhenTheSaveFails) {
    test_support::TempDir tmp;
    test_support::write_bytes(tmp / "file", "not a folder");
    Guarded<Settings> settings;
    const std::filesystem::path path = tmp / "file" / "settings.json";
    LogFile log = open_log(tmp.path());
    on_run_event(NO_APP, {platform::desktop::RunEventKind::Exit, 0, nullptr},
                 {settings, path, log});
    EXPECT_FALSE(std::filesystem::exists(path));
    std::string line = last_line(test_support::read_bytes(log_path(tmp.path())));
    EXPECT_EQ(line.substr(line.find(' ') + 1), "exiting");
}

} // namespace
