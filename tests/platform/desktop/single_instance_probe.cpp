// A program that uses the one-instance guard the way the application does, for the tests to run
// as real first and second instances.
//   probe claim IDENTIFIER [ARGS...]   claims the guard with its whole argument list; the first
//                                     instance prints "first" and then every hand-over it gets,
//                                     until its standard input closes; a later one prints
//                                     "second handed_over=0|1" and exits 0
//   probe send SOCKET [ARGS...]        only the hand-over; exit 0 when confirmed, 3 when not
//   probe app IDENTIFIER [ARGS...]     an application built with the guard's plugin: prints
//                                     "setup" when its setup runs and every hand-over it gets
//                                     (with "main-thread=1" when it came on the main thread
//                                     and the display's startup notification id then),
//                                     until its standard input closes
#include "platform/desktop/single_instance.h"
#include "platform/desktop/single_instance_plugin.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void print_line(const std::string& key, const std::string& value) {
    gchar* escaped = g_strescape(value.c_str(), nullptr);
    std::printf("%s=%s\n", key.c_str(), escaped);
    std::fflush(stdout);
    g_free(escaped);
}

void print_hand_over(const std::vector<std::string>& arguments, const std::string& working_dir,
                     const std::string& startup_id = "") {
    print_line("cwd", working_dir);
    if (!startup_id.empty()) print_line("startup", startup_id);
    for (const auto& argument : arguments)
        print_line("arg", argument);
    std::printf("end\n");
    std::fflush(stdout);
}

// Ends the loop when standard input closes.
void quit_when_stdin_closes(std::function<void()> quit) {
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
            char byte;
            if (read(fd, &byte, 1) > 0) return G_SOURCE_CONTINUE;
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(quit)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int run_app(const char* identifier) {
    using namespace platform::desktop;
    GeneratedContext context;
    context.config.identifier = identifier;
    context.config.product_name = "Probe";
    auto app = Builder()
                   .plugin(single_instance_plugin([](const AppHandle& handle,
                                                     std::vector<std::string> arguments,
                                                     std::string working_dir) {
                       std::printf("main-thread=%d\n", handle.is_main_thread() ? 1 : 0);
                       const char* id =
                           gdk_x11_display_get_startup_notification_id(gdk_display_get_default());
                       std::printf("display-startup-id=%s\n", id ? id : "");
                       print_hand_over(arguments, working_dir);
                   }))
                   .setup([](const AppHandle& handle) -> platform::Result<void> {
                       std::printf("setup\n");
                       std::fflush(stdout);
                       quit_when_stdin_closes([handle] { handle.exit(0); });
                       return {};
                   })
                   .build(std::move(context));
    if (!app.ok()) {
        std::printf("error=%s\n", app.error().c_str());
        return 1;
    }
    return app->run([](const AppHandle&, const RunEvent&) {});
}

} // namespace

int main(int argc, char** argv) {
    using platform::desktop::SingleInstance;
    if (argc < 3) return 2;
    std::string mode = argv[1];
    if (mode == "send") {
        gchar* cwd = g_get_current_dir();
        auto sent = platform::desktop::hand_over_to_first_instance(
            argv[2], {std::vector<std::string>(argv + 3, argv + argc), cwd, ""});
        g_free(cwd);
        std::printf("%s\n", sent.ok() ? "sent" : sent.error().c_str());
        return sent.ok() ? 0 : 3;
    }
    if (mode == "app") return run_app(argv[2]);
    if (mode != "claim") return 2;

    auto claim = SingleInstance::claim(
        argv[2],
        {std::vector<std::string>(argv, argv + argc), "",
         g_getenv("DESKTOP_STARTUP_ID") ? g_getenv("DESKTOP_STARTUP_ID") : ""},
        [](platform::desktop::SecondLaunch launch) {
            print_hand_over(launch.arguments, launch.working_dir, launch.startup_id);
        });
    if (!claim.ok()) {
        std::printf("error=%s\n", claim.error().c_str());
        return 1;
    }
    if (!claim->guard) {
        std::printf("second handed_over=%d\n", claim->handed_over ? 1 : 0);
        return 0;
    }
    std::printf("first\n");
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    quit_when_stdin_closes([loop] { g_main_loop_quit(loop); });
    // A forgotten probe must not outlive its test.
    g_timeout_add_seconds(
        120,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
