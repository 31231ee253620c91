#pragma once
// Runs an application with the test front end until the page says it is done (or a generous
// deadline passes) and collects what the page reported.

#include "tests/platform/desktop/test_frontend.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace platform::desktop::test_support {

// WebKit keeps a page's local storage in the user's data folder under the program's name, so
// test cases of one binary that run side by side would share (and lock) one storage database.
// Each test process gets data and cache folders of its own, set before GLib first reads them.
inline const bool private_web_data = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tinklet-webdata.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    static const std::filesystem::path folder = pattern;
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return true;
}();

inline bool have_display() {
    return std::getenv("DISPLAY") != nullptr;
}

#define REQUIRE_DISPLAY()                                                                          \
    if (!::platform::desktop::test_support::have_display())                                        \
    GTEST_SKIP() << "needs an X display and a session bus (run under scripts/testenv)"

using ExtraHandler = std::function<bool(const Invocation&, const AppHandle&)>;

struct PageRun {
    Reports reports;
    int exit_code = -1;
    std::string build_error;
    bool pages_on_demand = false;

    // Handles "report" and "done"; everything else goes to `extra`.
    CommandHandler handler(ExtraHandler extra) {
        return [this, extra = std::move(extra)](const Invocation& call, const AppHandle& app) {
            if (call.name == "report") {
                auto args = nlohmann::json::parse(call.payload.json);
                reports.put(args.at("key").get<std::string>(), args.at("value").dump());
                call.reply.resolve("null");
                return true;
            }
            if (call.name == "done") {
                call.reply.resolve("null");
                app.exit(0);
                return true;
            }
            return extra && extra(call, app);
        };
    }

    int run(GeneratedContext context, ExtraHandler extra, SetupHandler setup = {},
            RunEventHandler on_run_event = {}) {
        Builder builder;
        builder.invoke_handler(handler(std::move(extra))).setup(std::move(setup));
        if (pages_on_demand) builder.pages_on_demand();
        auto app = builder.build(std::move(context));
        if (!app) {
            build_error = app.error();
            return -1;
        }
        // Ends a run that hangs, so the test fails instead of timing out.
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        AppHandle handle = app->handle();
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!finished.wait_for(lock, std::chrono::seconds(90), [&] { return done; })) {
                ADD_FAILURE() << "the run did not end in time";
                handle.exit(99);
            }
        });
        exit_code = app->run(std::move(on_run_event));
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
        watchdog.join();
        return exit_code;
    }

    nlohmann::json report(const std::string& key) {
        std::string text = reports.wait(key, std::chrono::seconds(0));
        if (text.empty()) return "missing report " + key;
        return nlohmann::json::parse(text);
    }
};

} // namespace platform::desktop::test_support
