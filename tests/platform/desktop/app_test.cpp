// The application's life: plugins, setup, run events, main-thread tasks and restart.

#include "tests/platform/desktop/page_harness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::desktop {
namespace {

using test_support::test_context;

// Runs whole applications through Builder, build() and run(), then checks the order of what they
// report, the exit code and the fate of main-thread tasks. Plugins, the setup function and the run
// callback append to one Log, so a single vector shows their order relative to each other. Its
// mutex guards appends; the test reads the lines directly once run() has returned. A setup error
// surfaces from run(), not from build(). The restart test works on a separate helper process,
// because a restart replaces the process that asks for it.
struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
};

class RecordingPlugin final : public Plugin {
  public:
    RecordingPlugin(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
    std::string_view name() const override { return name_; }
    Result<void> initialize(const AppHandle&) override {
        log_.add("init " + name_);
        return {};
    }
    void release() noexcept override { log_.add("release " + name_); }

  private:
    std::string name_;
    // Borrowed, so the Log must outlive the application: release() still writes to it at the end
    // of the run.
    Log& log_;
};

// An ExitRequested event without a code becomes "exit requested none", and an Exit event with code
// 7 becomes "exit 7".
std::string describe(const RunEvent& event) {
    std::string code = event.exit_code ? std::to_string(*event.exit_code) : "none";
    return (event.kind == RunEventKind::Exit ? "exit " : "exit requested ") + code;
}

TEST(RunEvents, ExitWithoutCodeCanBePreventedAndExitWithCodeEndsWithTheExitEvent) {
    REQUIRE_DISPLAY();
    Log log;
    auto app = Builder()
                   .plugin(std::make_unique<RecordingPlugin>("guard", log))
                   .plugin(std::make_unique<RecordingPlugin>("autostart", log))
                   .setup([&](const AppHandle& handle) -> Result<void> {
                       log.add("setup");
                       // Closing the last window asks for an exit without a code.
                       auto window = handle.get_window("main");
                       if (!window) return make_error("no window");
                       return window->close();
                   })
                   .build(test_context("none"));
    ASSERT_TRUE(app.ok()) << app.error();
    int code = app->run([&](const AppHandle& handle, const RunEvent& event) {
        log.add(describe(event));
        // Only the request without a code is held back. exit(7) raises a second request that
        // carries its code, and that one has to pass or the run would not end.
        if (event.kind == RunEventKind::ExitRequested && !event.exit_code) {
            event.prevent_exit();
            EXPECT_FALSE(handle.get_window("main").has_value());
            handle.exit(7);
        }
    });
    EXPECT_EQ(code, 7);
    // Plugins start in the order they were registered and are released in reverse, after the final
    // exit event.
    const std::vector<std::string> expected = {"init guard",          "init autostart",   "setup",
                                               "exit requested none", "exit requested 7", "exit 7",
                                               "release autostart",   "release guard"};
    EXPECT_EQ(log.lines, expected);
}

TEST(RunEvents, SetupErrorEndsTheRunWithItsText) {
    REQUIRE_DISPLAY();
    bool any_event = false;
    auto app = Builder()
                   .setup([](const AppHandle&) -> Result<void> {
                       return make_error("could not read the SoundFont at /x: gone");
                   })
                   .build(test_context("none"));
    ASSERT_TRUE(app.ok()) << app.error();
    ::testing::internal::CaptureStderr();
    int code = app->run([&](const AppHandle&, const RunEvent&) { any_event = true; });
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(code, 0);
    EXPECT_NE(err.find("Failed to setup app: could not read the SoundFont at /x: gone"),
              std::string::npos)
        << err;
    // The run callback sees no event at all when setup fails, not even an exit.
    EXPECT_FALSE(any_event);
}

TEST(MainThread, TasksRunThereInOrderAndWaitedTasksGiveTheirValue) {
    REQUIRE_DISPLAY();
    // Needs no lock: only main-thread tasks touch it during the run, and the test reads it after
    // joining the poster.
    std::vector<int> order;
    bool all_on_main = true;
    Result<int> waited = make_error("not run");
    std::thread poster;
    auto app =
        Builder()
            .setup([&](const AppHandle& handle) -> Result<void> {
                EXPECT_TRUE(handle.is_main_thread());
                // The thread outlives the setup call, so it takes its own copy of the handle and
                // not the reference.
                poster = std::thread([&, handle] {
                    for (int i = 0; i < 200; ++i) {
                        (void)handle.run_on_main_thread([&, i, handle] {
                            all_on_main = all_on_main && handle.is_main_thread();
                            order.push_back(i);
                        });
                    }
                    // Queued behind the 200: it sees all of them.
                    waited = handle.run_on_main_thread_and_wait([&] { return int(order.size()); });
                    // Reached only after the waited task has returned, so the exit cannot overtake
                    // the 200 queued tasks.
                    handle.exit(0);
                });
                return {};
            })
            .build(test_context("none"));
    ASSERT_TRUE(app.ok()) << app.error();
    // Kept so that the calls made after the run has ended still have a handle to go through.
    AppHandle handle = app->handle();
    EXPECT_EQ(app->run({}), 0);
    poster.join();
    ASSERT_TRUE(waited.ok()) << waited.error();
    EXPECT_EQ(*waited, 200);
    EXPECT_TRUE(all_on_main);
    ASSERT_EQ(order.size(), 200u);
    // Each number is pushed once, so 200 sorted entries mean exactly 0 to 199 in posting order.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

    // After the run nothing waits forever.
    std::thread late([&] {
        // Both forms must return an error once the loop is gone; a wait that blocked here would
        // hang the join below.
        EXPECT_FALSE(handle.run_on_main_thread_and_wait([] {}).ok());
        EXPECT_FALSE(handle.run_on_main_thread([] {}).ok());
    });
    late.join();
}

TEST(RunEvents, ExitWhileACommandWaitsForTheMainThreadStillEndsTheRun) {
    REQUIRE_DISPLAY();
    test_support::PageRun run;
    std::atomic<bool> released = false;
    auto extra = [&](const Invocation& call, const AppHandle& app) {
        if (call.name != "loaded") return false;
        // Asks for the exit while this command is still unanswered, so the run has to end around a
        // busy handler.
        app.exit(0);
        // Keeps asking the main thread until the run has ended and the answer is an error.
        Window window = *app.get_window("main");
        while (window.is_visible().ok()) {
        }
        // Reached only when is_visible() turns into an error. The check after run() shows that the
        // handler got out of its loop.
        released = true;
        return call.reply.resolve("null");
    };
    EXPECT_EQ(run.run(test_context("loaded"), extra), 0);
    EXPECT_TRUE(released);
}

TEST(Restart, ReplacesTheProcessWithTheSameArgumentsAfterReleasingItsLocks) {
    REQUIRE_DISPLAY();
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    fs::path dir = fs::temp_directory_path() / ("tinklet-restart-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string log = (dir / "log").string(), lock = (dir / "lock").string();

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The argument with a space shows that the restart passes arguments on one by one and does
        // not split them again.
        execl(RESTART_HELPER, RESTART_HELPER, log.c_str(), lock.c_str(), "two words", "--autostart",
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and buffered output inherited
        // from the parent, and 127 fails the status check.
        _exit(127);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t done = 0;
    // Polls so that a stuck helper fails the test after 60 seconds instead of hanging it.
    // Replacing a process keeps its id, so this wait covers the restarted program too.
    while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        kill(child, SIGKILL);
        // Collects the killed child so that it does not remain as a zombie.
        waitpid(child, &status, 0);
        FAIL() << "the helper did not end";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "exit event\nreleased\nrestarted lock=free args=" + log + "|" + lock +
                              "|two words|--autostart egl=visible\n");
    fs::remove_all(dir);
}

} // namespace
} // namespace platform::desktop
