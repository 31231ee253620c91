// Pages made on demand: a window without a page until it is first shown, shown only once its
// page has answered its first calls, and its page (with WebKit's processes) released while it
// is hidden, with a call still in flight, its code leaving this process's resident set soon
// after; the next show makes the page anew.

#include "tests/platform/desktop/page_harness.h"
#include "tests/support/child_processes.h"
#include "tests/support/eventually.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace platform::desktop {
namespace {

using ::test_support::eventually;
using test_support::PageRun;
using test_support::test_context;

// The processes this one started whose name begins with "WebKit".
int webkit_children() {
    return int(::test_support::child_processes(::getpid(), "WebKit").size());
}

// Kilobytes of WebKit's and JavaScriptCore's code resident in this process.
long webkit_code_resident_kib() {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool code = false;
    long kib = 0;
    while (std::getline(smaps, line)) {
        if (line.find('-') < line.find(' ')) // a mapping's first line
            code = line.find(" r-xp ") != std::string::npos &&
                   (line.find("/libwebkit2gtk-4.1.so") != std::string::npos ||
                    line.find("/libjavascriptcoregtk-4.1.so") != std::string::npos);
        else if (code && line.starts_with("Rss:"))
            kib += std::atol(line.c_str() + 4);
    }
    return kib;
}

TEST(PagesOnDemand, MadeAtTheFirstShowShownOnceSettledReleasedWithACallInFlightAndMadeAnew) {
    REQUIRE_DISPLAY();
    PageRun run;
    run.pages_on_demand = true;
    std::mutex mutex;
    std::condition_variable changed;
    int hellos = 0;
    std::vector<bool> visible_at_hello;
    std::optional<Reply> held; // the first page's slow call, answered after its release
    std::thread driver;

    auto extra = [&](const Invocation& call, const AppHandle& app) {
        if (call.name == "hello") {
            const bool visible = *app.get_window("main")->is_visible();
            std::lock_guard lock(mutex);
            ++hellos;
            visible_at_hello.push_back(visible);
            changed.notify_all();
            return call.reply.resolve("null");
        }
        if (call.name == "slow") {
            std::lock_guard lock(mutex);
            if (!held) {
                held = call.reply;
                changed.notify_all();
                return true;
            }
            return call.reply.resolve("2");
        }
        return false;
    };

    auto setup = [&](const AppHandle& app) -> Result<void> {
        driver = std::thread([&, app] {
            Window window = *app.get_window("main");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_EQ(*window.has_page(), false) << "no page before the first show";
            EXPECT_EQ(webkit_children(), 0);

            EXPECT_TRUE(window.show().ok());
            EXPECT_TRUE(window.set_focus().ok());
            EXPECT_TRUE(eventually([&] { return *window.is_visible(); }));
            EXPECT_EQ(*window.has_page(), true);
            EXPECT_GT(webkit_children(), 0);
            {
                std::unique_lock lock(mutex);
                EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20),
                                             [&] { return held.has_value(); }));
                // The window appeared only after the page's first call had been answered.
                EXPECT_EQ(visible_at_hello, std::vector<bool>{false});
            }

            // Released while its slow call is in flight: the call is still answered, and no
            // WebKit process stays behind.
            EXPECT_TRUE(window.hide().ok());
            EXPECT_TRUE(window.release_page().ok());
            EXPECT_EQ(*window.has_page(), false);
            {
                std::lock_guard lock(mutex);
                ASSERT_TRUE(held.has_value());
                EXPECT_TRUE(held->resolve("1")) << "answered once, to a page that is gone";
            }
            EXPECT_TRUE(eventually([] { return webkit_children() == 0; }))
                << webkit_children() << " WebKit processes remain";

            // Shown again: a new page, which runs from the start.
            EXPECT_TRUE(window.show().ok());
            EXPECT_TRUE(eventually([&] { return *window.is_visible(); }));
            EXPECT_EQ(run.reports.wait("slow", std::chrono::seconds(20)),
                      R"({"ok":true,"value":2})");
            const long code_while_alive = webkit_code_resident_kib();
            {
                std::lock_guard lock(mutex);
                EXPECT_EQ(visible_at_hello, (std::vector<bool>{false, false}));
            }

            // Hidden past the release delay: released by itself.
            EXPECT_TRUE(window.set_page_release_delay(std::chrono::milliseconds(300)).ok());
            EXPECT_TRUE(window.hide().ok());
            EXPECT_TRUE(eventually([&] { return !*window.has_page(); }));
            // WebKit stays loaded, but its code no longer stays resident in this process.
            const auto paged_out = [&] {
                return webkit_code_resident_kib() < code_while_alive / 4;
            };
            EXPECT_TRUE(eventually(paged_out, std::chrono::seconds(40)))
                << webkit_code_resident_kib() << " KiB of WebKit's code resident, "
                << code_while_alive << " KiB while the page was alive";
            app.exit(0);
        });
        return {};
    };

    EXPECT_EQ(run.run(test_context("demand"), extra, setup), 0) << run.build_error;
    if (driver.joinable()) driver.join();
}

// A show that a hide overtakes before the page has settled never appears; the page is made
// all the same and waits for the next show.
TEST(PagesOnDemand, AHideBeforeThePageSettledCancelsTheShow) {
    REQUIRE_DISPLAY();
    PageRun run;
    run.pages_on_demand = true;
    std::thread driver;
    std::atomic<bool> ever_visible{false};
    std::atomic<int> hellos{0};

    auto extra = [&](const Invocation& call, const AppHandle&) {
        if (call.name == "hello") {
            ++hellos;
            return call.reply.resolve("null");
        }
        if (call.name == "slow") return call.reply.resolve("2");
        return false;
    };
    auto setup = [&](const AppHandle& app) -> Result<void> {
        driver = std::thread([&, app] {
            Window window = *app.get_window("main");
            EXPECT_TRUE(window.show().ok());
            EXPECT_TRUE(window.hide().ok());
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
            while (std::chrono::steady_clock::now() < until) {
                if (*window.is_visible()) ever_visible = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_EQ(hellos.load(), 1) << "the page was made and ran";
            EXPECT_EQ(*window.has_page(), true);
            EXPECT_TRUE(window.show().ok());
            EXPECT_TRUE(eventually([&] { return *window.is_visible(); }));
            EXPECT_EQ(hellos.load(), 1) << "the same page, not a new one";
            app.exit(0);
        });
        return {};
    };
    EXPECT_EQ(run.run(test_context("demand"), extra, setup), 0) << run.build_error;
    if (driver.joinable()) driver.join();
    EXPECT_FALSE(ever_visible.load());
}

} // namespace
} // namespace platform::desktop
