#pragma once
// An application state for the shell's handler tests: engines over recording synthesizers (no
// sound), an audio handle no thread listens to, the settings file and the log in a folder of
// the test's.

#include "app/app_state.h"
#include "tests/support/engine_fixtures.h"

#include <atomic>
#include <filesystem>
#include <memory>

namespace app::test_support {

inline std::shared_ptr<AppState> make_shell_state(const std::filesystem::path& folder,
                                                  tinklet::testing::RecordingSynths& synths,
                                                  Settings settings = {}, bool pinned = false) {
    core::audio::AudioHandle audio{core::audio::make_wake_channel().first,
                                   std::make_shared<std::atomic<bool>>(true),
                                   std::make_shared<std::atomic<std::uint64_t>>(0),
                                   std::make_shared<core::audio::SharedStatus>()};
    core::engine::Engine engine(synths.factory(), 44100);
    if (!settings.enabled) engine.set_enabled(false);
    return std::make_shared<AppState>(
        AppStateParts{std::move(audio),
                      std::make_shared<core::engine::SharedEngine>(std::move(engine)),
                      settings,
                      folder / "settings.json",
                      {},
                      folder / "pieces",
                      open_log(folder),
                      pinned,
                      std::chrono::steady_clock::now()});
}

} // namespace app::test_support
