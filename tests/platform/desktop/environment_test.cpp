// The process's environment is set once, before the application runs, and stays as it is
// while pages are made and released (other threads may read it at any moment); without a GPU,
// WebKit opens no EGL (Mesa's software rasteriser and LLVM) in this process all the same.

#include "tests/platform/desktop/page_harness.h"
#include "tests/support/eventually.h"

#include <fstream>
#include <set>

extern char** environ;

namespace platform::desktop {
namespace {

using test_support::PageRun;
using test_support::test_context;

std::multiset<std::string> environment_now() {
    std::multiset<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        entries.insert(*entry);
    return entries;
}

// The entries added (+) and taken away (-) since `before`.
std::vector<std::string> changes_since(const std::multiset<std::string>& before) {
    const std::multiset<std::string> now = environment_now();
    std::vector<std::string> changed;
    for (const auto& entry : now)
        if (before.count(entry) < now.count(entry)) changed.push_back("+" + entry);
    for (const auto& entry : before)
        if (now.count(entry) < before.count(entry)) changed.push_back("-" + entry);
    return changed;
}

bool machine_has_gpu() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

// The files of Mesa's EGL driver mapped into this process.
std::vector<std::string> mesa_egl_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        const auto path = line.find('/');
        if (path == std::string::npos) continue;
        const std::string file = line.substr(path);
        if (file.find("libEGL_mesa") != std::string::npos ||
            file.find("libLLVM") != std::string::npos)
            found.insert(file);
    }
    return {found.begin(), found.end()};
}

TEST(Environment, StaysAsBuiltWhilePagesAreMadeAndReleased) {
    REQUIRE_DISPLAY();
    PageRun run;
    run.pages_on_demand = true;
    std::thread driver;
    std::multiset<std::string> at_setup;
    auto extra = [](const Invocation& call, const AppHandle&) {
        return call.name == "loaded" && call.reply.resolve("null");
    };
    auto setup = [&](const AppHandle& app) -> Result<void> {
        at_setup = environment_now();
        driver = std::thread([&, app] {
            Window window = *app.get_window("main");
            for (int round = 0; round < 2; ++round) { // the first page, then one made anew
                EXPECT_TRUE(window.show().ok());
                EXPECT_TRUE(::test_support::eventually([&] { return *window.is_visible(); }));
                if (!machine_has_gpu()) {
                    EXPECT_EQ(mesa_egl_mapped(), std::vector<std::string>{}) << "round " << round;
                }
                EXPECT_TRUE(window.hide().ok());
                EXPECT_TRUE(window.release_page().ok());
                EXPECT_EQ(changes_since(at_setup), std::vector<std::string>{}) << "round " << round;
            }
            app.exit(0);
        });
        return {};
    };
    EXPECT_EQ(run.run(test_context("loaded"), extra, setup), 0) << run.build_error;
    if (driver.joinable()) driver.join();
}

} // namespace
} // namespace platform::desktop
