// The whole program: the built executable started in the private session (Xvfb, a session bus
// with the tests' StatusNotifierWatcher, PulseAudio with null sinks), each run with its own
// data, configuration and runtime folders.
// GoogleTest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "app/log.h"
#include "app/settings.h"
#include "tests/platform/audio/pulse_helpers.h"
#include "tests/support/fake_input_devices.h"
#include "tests/support/fake_login_manager.h"
#include "tests/support/text.h"
#include "tests/support/tray_host.h"
#include "tests/system/program.h"

#include <linux/input-event-codes.h>

#include <cstdio>
#include <regex>

using namespace tinklet::system_test;
using tinklet::testing::TrayHost;

namespace {

constexpr const char* PIECES_SOURCE = TINKLET_SOURCE_DIR "/resources/pieces";
constexpr const char* SOUNDFONT_SOURCE =
    TINKLET_SOURCE_DIR "/resources/soundfont/GeneralUser-GS.sf2";

// Every message the program may log starts with one of these; nothing else (a key's name, a
// typed character) may ever appear.
bool is_known_message(const std::string& message) {
    for (std::string_view prefix :
         {app::LOG_STARTING, app::LOG_LOADED, app::LOG_LISTENER_INSTALLED, app::LOG_LISTENER_FAILED,
          app::LOG_FIRST_KEY, app::LOG_AUTOSTART_ENABLED, app::LOG_AUTOSTART_FAILED,
          app::LOG_NEXT_PIECE_FAILED, app::LOG_SELFTEST, app::LOG_EXITING})
        if (message.starts_with(prefix)) return true;
    return false;
}

using ::test_support::occurrences;

// The description of the null sink, as the audio output names its device.
std::string sink_description(const std::string& sink) {
    std::string listing;
    if (FILE* pipe = ::popen("pactl list sinks 2>/dev/null", "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            listing.append(buffer, n);
        ::pclose(pipe);
    }
    std::istringstream in(listing);
    bool in_sink = false;
    for (std::string line; std::getline(in, line);) {
        const auto text = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        if (text.starts_with("Name: ")) in_sink = text.substr(6) == sink;
        if (in_sink && text.starts_with("Description: ")) return text.substr(13);
    }
    return "";
}

// A program folder of its own: a copy of the executable with the resources beside it, so
// that a test can give it a broken SoundFont or catalogue.
std::filesystem::path program_copy(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    fs::create_directories(folder / "soundfont");
    fs::copy_file(built_program(), folder / "tinklet");
    fs::create_directories(folder / "pieces");
    for (const auto& entry : fs::directory_iterator(PIECES_SOURCE))
        fs::copy_file(entry.path(), folder / "pieces" / entry.path().filename());
    fs::create_symlink(SOUNDFONT_SOURCE, folder / "soundfont" / "GeneralUser-GS.sf2");
    return folder / "tinklet";
}

class WholeProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!session_available())
            GTEST_SKIP() << "needs DISPLAY, PULSE_SERVER and a session bus (run under "
                            "scripts/testenv)";
        if (!std::filesystem::exists(built_program())) GTEST_SKIP() << "the program is not built";
        if (!std::filesystem::exists(SOUNDFONT_SOURCE))
            GTEST_SKIP() << "the bundled SoundFont is missing (scripts/setup places it)";
        tray_ = std::make_unique<TrayHost>();
        ASSERT_TRUE(tray_->ready()) << "could not own the StatusNotifierWatcher name";
    }

    Launch quiet_launch() {
        Launch launch;
        launch.environment["TINKLET_NO_AUTOSTART"] = "1";
        return launch;
    }

    Folder home_;
    std::unique_ptr<TrayHost> tray_;
};

TEST_F(WholeProgram, SelfTestLineReportsSoundOnTheDefaultSinkAndTheTrayItemRegisters) {
    // A sustained instrument keeps the chord loud while the level is read; the bundled
    // SoundFont's piano has nearly died away by then.
    const std::string saved = R"({"instrument": "church_organ"})";
    write_text(home_ / "data" / "settings.json", saved);
    Launch launch = quiet_launch();
    launch.environment["TINKLET_SELFTEST"] = "";
    Program program(home_.path(), launch);

    ASSERT_TRUE(eventually([&] { return tray_->has_item_of(program.pid()); })) << program.output();
    ASSERT_TRUE(program.wait_for_log(app::LOG_SELFTEST)) << program.output();
    const std::string line = *program.logged(app::LOG_SELFTEST);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        line, m,
        std::regex(R"re(selftest: device="(.*)" rate=(\d+) running=(true|false) )re"
                   R"re(callbacks=(\d+) level_during_chord=(\d+\.\d{3}) error=(.*))re")))
        << line;
    const char* sink = std::getenv("TINKLET_TEST_SINK");
    EXPECT_EQ(m[1].str(), sink_description(sink ? sink : "tinklet_a")) << line;
    EXPECT_GT(std::stoul(m[4].str()), 0u) << line;
    EXPECT_GT(std::stod(m[5].str()), 0.0) << line;
    EXPECT_EQ(m[6].str(), "None") << line;
    EXPECT_TRUE(program.running());

    // Without start at login nothing is registered and start-up writes no settings.
    EXPECT_EQ(read_text(program.data_dir() / "settings.json"), saved);
    EXPECT_FALSE(std::filesystem::exists(program.config_dir() / "autostart" / "tinklet.desktop"));
}

TEST_F(WholeProgram, FirstRunRegistersAtLoginAndQuitFromTheTrayLogsExitingLast) {
    Program program(home_.path(), Launch{});
    ASSERT_TRUE(program.wait_for_log(app::LOG_AUTOSTART_ENABLED)) << program.output();
    const auto entry = read_text(program.config_dir() / "autostart" / "tinklet.desktop");
    EXPECT_NE(entry.find("--autostart"), std::string::npos) << entry;
    app::Settings expected;
    expected.autostart_set = true;
    const auto settings = program.data_dir() / "settings.json";
    EXPECT_TRUE(eventually([&] { return read_text(settings) == app::settings_text(expected); }))
        << read_text(settings);

    ASSERT_TRUE(eventually([&] { return tray_->has_item_of(program.pid()); }));
    ASSERT_TRUE(tray_->click_menu(program.pid(), "Quit Tinklet"));
    EXPECT_EQ(program.wait_exit(), 0) << program.output();
    const auto messages = program.log_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), app::LOG_EXITING);
}

TEST_F(WholeProgram, TypedKeysAreHeardOnTheSinkAndNoKeyReachesTheLog) {
    XSession x;
    ASSERT_TRUE(x.ok());
    const char* sink = std::getenv("TINKLET_TEST_SINK");
    SinkRecorder recorder(sink ? sink : "tinklet_a");
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder.wait_until_flowing());

    Program program(home_.path(), quiet_launch());
    ASSERT_TRUE(program.wait_for_log(app::LOG_LISTENER_INSTALLED)) << program.output();
    recorder.arm();
    // a, s, d, f, j, k, l and the space bar, by their Linux input codes.
    for (unsigned code : {30u, 31u, 32u, 33u, 36u, 37u, 38u, 57u}) {
        x.key(code, true);
        std::this_thread::sleep_for(120ms);
        x.key(code, false);
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_TRUE(eventually([&] { return recorder.heard_at().has_value(); }, 20s))
        << "peak " << recorder.peak();
    ASSERT_TRUE(program.wait_for_log(app::LOG_FIRST_KEY));

    const auto messages = program.log_messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string(app::LOG_FIRST_KEY)), 1);
    for (const auto& message : messages)
        EXPECT_TRUE(is_known_message(message)) << message;
}

// On a Wayland desktop the keys come from the kernel's input devices (fake ones here); the X
// server is there only for the toolkit, as XWayland would be.
TEST_F(WholeProgram, OnAWaylandDesktopKeysFromTheInputDevicesAreHeard) {
    std::string why_not;
    auto devices = test_support::FakeInputDevices::mount(why_not);
    if (!devices) GTEST_SKIP() << "fake input devices unavailable: " << why_not;
    devices->add("event2", test_support::FakeDeviceKind::Keyboard);
    const char* sink = std::getenv("TINKLET_TEST_SINK");
    SinkRecorder recorder(sink ? sink : "tinklet_a");
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder.wait_until_flowing());

    Launch launch = quiet_launch();
    launch.environment["WAYLAND_DISPLAY"] = "tinklet-test-wayland";
    launch.environment["XDG_SESSION_TYPE"] = "wayland";
    launch.environment["TINKLET_KEY_SOURCE"] = std::nullopt;
    launch.environment["TINKLET_TEST_INPUT_DIR"] = devices->folder().string();
    // No system bus at all: keys are heard as ever, which is said once.
    launch.environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/tinklet-no-bus";
    Program program(home_.path(), launch);
    ASSERT_TRUE(program.wait_for_log(app::LOG_LISTENER_INSTALLED)) << program.output();
    recorder.arm();
    for (unsigned code : {KEY_A, KEY_S, KEY_D, KEY_F}) {
        devices->key("event2", code, 1);
        std::this_thread::sleep_for(120ms);
        devices->key("event2", code, 0);
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_TRUE(eventually([&] { return recorder.heard_at().has_value(); }, 20s))
        << "peak " << recorder.peak();
    ASSERT_TRUE(program.wait_for_log(app::LOG_FIRST_KEY));
    for (const auto& message : program.log_messages())
        EXPECT_TRUE(is_known_message(message)) << message;
    const std::string output = program.output();
    EXPECT_EQ(occurrences(output, "keyboard listener: no system bus"), 1u) << output;
}

// The listener's environment is read once: an unknown source is said once on standard error,
// while every start of the housekeeping retry fails with the install error.
TEST_F(WholeProgram, AnUnknownKeySourceIsSaidOnceAndEveryStartFails) {
    Launch launch = quiet_launch();
    launch.environment["TINKLET_KEY_SOURCE"] = "libinput";
    Program program(home_.path(), launch);
    const std::string failed =
        std::string(app::LOG_LISTENER_FAILED) + "could not install the keyboard listener";
    ASSERT_TRUE(eventually([&] {
        const auto messages = program.log_messages();
        return std::count(messages.begin(), messages.end(), failed) >= 3;
    })) << program.output();
    const std::string output = program.output();
    EXPECT_EQ(occurrences(output, "TINKLET_KEY_SOURCE must be"), 1u) << output;
}

// The program reading fake input devices and following a login session that a fake login
// manager on a private system bus flips, playing to a sound server of the test's own: silence
// on the session's shared one could be broken by other tests. The keyboard's node is open only
// while the program lets keys through, which shows from outside when the session opened.
class LoginSessionProgram : public WholeProgram {
  protected:
    void SetUp() override {
        WholeProgram::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why_not;
        devices_ = test_support::FakeInputDevices::mount(why_not);
        if (!devices_) GTEST_SKIP() << "fake input devices unavailable: " << why_not;
        login_ = test_support::FakeLoginManager::start({}, why_not);
        if (!login_) GTEST_SKIP() << "no fake login manager: " << why_not;
        devices_->add("event2", test_support::FakeDeviceKind::Keyboard);
        pulse_ = std::make_unique<tinklet_test::PrivatePulse>(
            std::vector<std::pair<std::string, std::uint32_t>>{{"tinklet_locked", 48000}});
        ASSERT_TRUE(pulse_->ready());
        recorder_ = std::make_unique<SinkRecorder>("tinklet_locked", pulse_->server());
        ASSERT_TRUE(recorder_->ok());
        ASSERT_TRUE(recorder_->wait_until_flowing());
    }

    Launch login_launch() {
        Launch launch = quiet_launch();
        launch.environment["PULSE_SERVER"] = pulse_->server();
        launch.environment["TINKLET_KEY_SOURCE"] = "evdev";
        launch.environment["TINKLET_TEST_INPUT_DIR"] = devices_->folder().string();
        launch.environment["DBUS_SYSTEM_BUS_ADDRESS"] = login_->address();
        return launch;
    }

    bool keyboard_open(bool open) {
        return eventually([&] { return devices_->open_handles("event2") == (open ? 1 : 0); }, 20s);
    }

    void type(std::initializer_list<unsigned> codes) {
        for (unsigned code : codes) {
            devices_->key("event2", code, 1);
            std::this_thread::sleep_for(120ms);
            devices_->key("event2", code, 0);
            std::this_thread::sleep_for(60ms);
        }
    }
    bool heard_when_typing(std::initializer_list<unsigned> codes) {
        recorder_->arm();
        type(codes);
        return eventually([&] { return recorder_->heard_at().has_value(); }, 20s);
    }
    bool silent_when_typing(std::initializer_list<unsigned> codes) {
        recorder_->arm();
        type(codes);
        std::this_thread::sleep_for(1500ms);
        return !recorder_->heard_at().has_value();
    }

    std::unique_ptr<test_support::FakeInputDevices> devices_;
    std::unique_ptr<test_support::FakeLoginManager> login_;
    std::unique_ptr<tinklet_test::PrivatePulse> pulse_;
    std::unique_ptr<SinkRecorder> recorder_;
};

// The screen locked (logind's LockedHint): a key typed then leaves the sink silent; unlocked,
// the next key sounds.
TEST_F(LoginSessionProgram, AKeyTypedWhileTheScreenIsLockedIsNotHeardAndOneAfterTheUnlockIs) {
    Program program(home_.path(), login_launch());
    ASSERT_TRUE(program.wait_for_log(app::LOG_LISTENER_INSTALLED)) << program.output();
    ASSERT_TRUE(keyboard_open(true)) << program.output();
    EXPECT_EQ(login_->pid_lookups(), 1);

    login_->set_locked(true);
    ASSERT_TRUE(keyboard_open(false)) << "the keyboard stays open while the screen is locked";
    EXPECT_TRUE(silent_when_typing({KEY_P, KEY_A, KEY_S, KEY_S})) << "peak " << recorder_->peak();

    login_->set_locked(false);
    ASSERT_TRUE(keyboard_open(true));
    EXPECT_TRUE(heard_when_typing({KEY_A, KEY_S, KEY_D, KEY_F})) << "peak " << recorder_->peak();
    EXPECT_EQ(program.output().find("keyboard listener:"), std::string::npos) << program.output();
}

// A login manager that does not answer holds up nothing: the tray icon comes and the listener
// starts, but keys are silent until it answers; then they sound, and a lock silences them.
TEST_F(LoginSessionProgram, WithTheLoginManagerFrozenTheTrayComesAndKeysAreSilentUntilItAnswers) {
    login_->freeze();
    Program program(home_.path(), login_launch());
    ASSERT_TRUE(eventually([&] { return tray_->has_item_of(program.pid()); })) << program.output();
    ASSERT_TRUE(program.wait_for_log(app::LOG_LISTENER_INSTALLED)) << program.output();
    EXPECT_TRUE(keyboard_open(false));
    EXPECT_TRUE(silent_when_typing({KEY_P, KEY_A, KEY_S, KEY_S})) << "peak " << recorder_->peak();

    login_->thaw();
    ASSERT_TRUE(keyboard_open(true)) << program.output();
    EXPECT_TRUE(heard_when_typing({KEY_A, KEY_S, KEY_D, KEY_F})) << "peak " << recorder_->peak();
    login_->set_locked(true);
    ASSERT_TRUE(keyboard_open(false));
    std::this_thread::sleep_for(3s); // the notes typed before the lock die away
    EXPECT_TRUE(silent_when_typing({KEY_G, KEY_H})) << "peak " << recorder_->peak();
    EXPECT_EQ(program.output().find("keys are heard also while"), std::string::npos)
        << program.output();
}

TEST_F(WholeProgram, SecondLaunchEndsWithZeroAndOpensTheRunningPanel) {
    XSession x;
    ASSERT_TRUE(x.ok());
    // Started at login after the welcome notice was dismissed: no panel of its own accord.
    write_text(home_ / "data" / "settings.json", R"({"welcomed": true, "autostart_set": true})");
    Launch first_launch = quiet_launch();
    first_launch.arguments = {"--autostart"};
    Program first(home_.path(), first_launch);
    ASSERT_TRUE(eventually([&] { return tray_->has_item_of(first.pid()); })) << first.output();
    ASSERT_TRUE(first.wait_for_log(app::LOG_LISTENER_INSTALLED));
    std::this_thread::sleep_for(1500ms); // well past the 700 ms of a delayed show
    EXPECT_FALSE(x.viewable_window_of(first.pid()).has_value());
    const auto lines_before = first.log_messages().size();

    Program second(home_.path(), quiet_launch());
    EXPECT_EQ(second.wait_exit(), 0) << second.output();
    EXPECT_TRUE(eventually([&] { return x.viewable_window_of(first.pid()).has_value(); }));
    EXPECT_EQ(first.log_messages().size(), lines_before) << "the second launch wrote to the log";
    EXPECT_TRUE(first.running());
}

TEST_F(WholeProgram, TheFirstShowComesOfItsOwnAccordUnlessStartedAtLoginAfterTheWelcome) {
    XSession x;
    ASSERT_TRUE(x.ok());
    // The hidden case (at login, welcomed) is the second-launch test's starting point.
    for (bool at_login : {false, true}) {
        SCOPED_TRACE(at_login ? "--autostart, not welcomed" : "no arguments");
        Folder home;
        Launch launch = quiet_launch();
        if (at_login) launch.arguments = {"--autostart"};
        Program program(home.path(), launch);
        EXPECT_TRUE(eventually([&] { return x.viewable_window_of(program.pid()).has_value(); }))
            << program.output();
    }
}

TEST_F(WholeProgram, ADataFolderThatCannotBeCreatedEndsStartUpNamingIt) {
    write_text(home_ / "plain-file", "not a folder");
    const auto data = home_ / "plain-file" / "data";
    Launch launch = quiet_launch();
    launch.environment["TINKLET_DATA_DIR"] = data.string();
    Program program(home_.path(), launch);
    const auto status = program.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(
        program.output().find("Failed to setup app: could not create " + data.string() + ": "),
        std::string::npos)
        << program.output();
    EXPECT_FALSE(tray_->has_item_of(program.pid())) << tray_->describe_items();
}

TEST_F(WholeProgram, ABrokenSoundFontEndsStartUpAfterTheFirstLogLine) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> break_it;
        const char* error;
    };
    const std::vector<Case> cases{
        {"unreadable",
         [](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         },
         "Failed to setup app: could not read the SoundFont at "},
        {"not a SoundFont",
         [](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             write_text(file, "RIFF but nothing of a SoundFont");
         },
         "Failed to setup app: could not read SoundFont: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder home;
        const auto executable = program_copy(home / "program");
        c.break_it(home / "program" / "soundfont" / "GeneralUser-GS.sf2");
        Launch launch = quiet_launch();
        launch.executable = executable;
        Program program(home.path(), launch);
        const auto status = program.wait_exit();
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0);
        EXPECT_NE(program.output().find(c.error), std::string::npos) << program.output();
        const auto messages = program.log_messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "starting Tinklet 0.1.0 on linux");
        EXPECT_FALSE(tray_->has_item_of(program.pid())) << tray_->describe_items();
    }
}

TEST_F(WholeProgram, CorruptSettingsAndCatalogueStartWithDefaultsAndNoPieces) {
    const auto executable = program_copy(home_ / "program");
    write_text(home_ / "program" / "pieces" / "pieces.json", R"([{"id": "a", "id": "b"}])");
    write_text(home_ / "data" / "settings.json", R"({"enabled": false, "instrument": )");
    Launch launch;
    launch.executable = executable;
    Program program(home_.path(), launch);
    ASSERT_TRUE(program.wait_for_log(app::LOG_AUTOSTART_ENABLED)) << program.output();
    EXPECT_EQ(program.logged(app::LOG_LOADED), "loaded SoundFont and 0 pieces");
    // The defaults, with the first run's registration noted.
    app::Settings expected;
    expected.autostart_set = true;
    // The log line comes just before the settings are written.
    const auto settings = program.data_dir() / "settings.json";
    EXPECT_TRUE(eventually([&] { return read_text(settings) == app::settings_text(expected); }))
        << read_text(settings);
    EXPECT_TRUE(eventually([&] { return tray_->has_item_of(program.pid()); }));
}

TEST_F(WholeProgram, TheInstalledProgramRunsFromItsOwnFolderWithItsOwnResources) {
    const auto prefix = home_ / "prefix";
    const std::string install = std::string("'") + TINKLET_CMAKE + "' --install '" +
                                TINKLET_BINARY_DIR + "' --prefix '" + prefix.string() + "' > '" +
                                (home_ / "install.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << read_text(home_ / "install.txt");
    for (const char* file :
         {"share/applications/tinklet.desktop", "share/icons/hicolor/48x48/apps/tinklet.png",
          "share/icons/hicolor/256x256/apps/tinklet.png",
          "lib/tinklet/soundfont/GeneralUser-GS.sf2", "lib/tinklet/pieces/pieces.json",
          "lib/udev/rules.d/70-tinklet.rules"})
        EXPECT_TRUE(std::filesystem::exists(prefix / file)) << file;
    const auto entry = read_text(prefix / "share/applications/tinklet.desktop");
    EXPECT_NE(entry.find("\nExec=tinklet\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=tinklet\n"), std::string::npos) << entry;

    // A catalogue of one entry tells the installed resources from the source tree's.
    write_text(prefix / "lib/tinklet/pieces/pieces.json",
               R"([{"id": "only", "title": "Only", "composer": "", "file": "ode_to_joy.mid"}])");
    Launch launch = quiet_launch();
    launch.executable = prefix / "bin" / "tinklet";
    Program program(home_.path(), launch);
    ASSERT_TRUE(program.wait_for_log(app::LOG_LOADED)) << program.output();
    EXPECT_EQ(program.logged(app::LOG_LOADED), "loaded SoundFont and 1 pieces");
    EXPECT_TRUE(eventually([&] { return tray_->has_item_of(program.pid()); }));
}

} // namespace
