#pragma once
// The program's entry and its start-up. `app_main` registers the one-instance guard, start at
// login, the panel's command handler and `setup` with the desktop layer, has the application
// context built on a thread of its own, builds the application and runs its event loop on the
// main thread. `setup` runs once on the main thread when the loop is ready and creates
// everything the running program consists of.

#include "app/app_state.h"
#include "platform/desktop/app.h"
#include "platform/result.h"
#include "quillet/listener_environment.h"

#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr std::string_view SOUNDFONT_RESOURCE = "soundfont/GeneralUser-GS.sf2";
inline constexpr std::string_view PIECES_RESOURCE = "pieces";
inline constexpr std::string_view SETTINGS_FILE = "settings.json";
inline constexpr std::uint32_t START_SAMPLE_RATE = 44100;
// Present (any value): start-up never registers start at login.
inline constexpr const char* NO_AUTOSTART_VARIABLE = "TINKLET_NO_AUTOSTART";
// Present (any value): the self-test runs once after start-up.
inline constexpr const char* SELFTEST_VARIABLE = "TINKLET_SELFTEST";

// The process entry: returns the exit code when the event loop has ended. Failures before the
// loop runs end the process with a message on standard error.
int app_main();

// Start-up, called by the desktop layer on the main thread once the loop is ready, with the
// listener's environment as app_main read it. Starts watching the login session for it.
platform::Result<void> setup(const platform::desktop::AppHandle& app,
                             quillet::ListenerEnvironment listener);

// True when an argument equals "--autostart" exactly.
bool launched_at_login(const std::vector<std::string>& arguments);

// The delayed first show happens unless the program was started at login by a user who has
// dismissed the welcome notice.
bool wants_delayed_show(bool launched_at_login, bool welcomed);

} // namespace app
