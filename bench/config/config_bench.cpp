// What the desktop layer pays per page request (file lookup and decompression) and per
// framework command call (grant check), and the one-time assembly of the context.

#include "config/command_grants.h"
#include "config/generated_context.h"

#include <benchmark/benchmark.h>

namespace config::generated {
// Declared by hand rather than through a header, so a name or parameter list that differs from the
// linked definition shows up only as a link error.
const AssetTableData& bench_fixture_assets() noexcept;
}

namespace {

void BM_PathLookup(benchmark::State& state) {
    // Bound once outside the loop, so the timing covers the find call alone, without fetching the
    // table.
    const auto& files = config::generated::bench_fixture_assets().files;
    for (auto _ : state)
        benchmark::DoNotOptimize(files.find("/main.js"));
}
BENCHMARK(BM_PathLookup);

void BM_GetDecompressed(benchmark::State& state) {
    // Built before the loop, so its construction stays out of the figure for get.
    const config::EmbeddedAssetTable table(config::generated::bench_fixture_assets());
    for (auto _ : state)
        benchmark::DoNotOptimize(table.get("/index.html"));
}
BENCHMARK(BM_GetDecompressed);

void BM_CheckGranted(benchmark::State& state) {
    const config::AccessAuthority authority;
    const platform::desktop::CallOrigin origin{"main", true};
    for (auto _ : state)
        benchmark::DoNotOptimize(authority.check("plugin:event|listen", origin));
}
BENCHMARK(BM_CheckGranted);

void BM_CheckRefused(benchmark::State& state) {
    const config::AccessAuthority authority;
    // Same origin as in BM_CheckGranted; only the command string differs, which keeps the two
    // figures comparable.
    const platform::desktop::CallOrigin origin{"main", true};
    for (auto _ : state)
        benchmark::DoNotOptimize(authority.check("plugin:window|show", origin));
}
BENCHMARK(BM_CheckRefused);

void BM_BuildContext(benchmark::State& state) {
    // The table and the context are temporaries of each iteration, so their construction and
    // destruction are both timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(config::build_generated_context(
            config::EmbeddedAssetTable(config::generated::bench_fixture_assets()), {}));
}
BENCHMARK(BM_BuildContext);

} // namespace
