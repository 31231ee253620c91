// Time per save of the settings: the volume sliders save on every step while they are dragged.
// Each save builds the text, writes and flushes "settings.tmp" and renames it over
// "settings.json" in a fresh folder under the system's temporary folder.

#include "app/settings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void persist_settings(benchmark::State& state) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tinklet-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path folder = pattern;
    app::Guarded<app::Settings> settings;
    int step = 0;
    for (auto _ : state) {
        { // a slider step: change under the lock, then save in a scope of its own
            auto s = settings.lock();
            s->key_volume = static_cast<float>(step++ % 151) / 100.0f;
        }
        app::persist_settings(settings, folder / "settings.json");
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(persist_settings)->Unit(benchmark::kMicrosecond);

void settings_text(benchmark::State& state) {
    const app::Settings s;
    for (auto _ : state)
        benchmark::DoNotOptimize(app::settings_text(s));
}
BENCHMARK(settings_text);

} // namespace
