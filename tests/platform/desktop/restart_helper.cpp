// A program that restarts itself once through the layer, for the restart test. It holds a lock
// on a file while it runs; the restarted image reports whether that lock is free, the
// arguments it got, and whether the environment still hides EGL (the first image makes no
// page, so it never opened the web context for which the layer hides it).
//   restart_helper LOG LOCK [ARGS...]

#include "platform/desktop/app.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace platform::desktop;

class LoggingPlugin final : public Plugin {
  public:
    explicit LoggingPlugin(std::string log) : log_(std::move(log)) {}
    std::string_view name() const override { return "logging"; }
    platform::Result<void> initialize(const AppHandle&) override { return {}; }
    void release() noexcept override { std::ofstream(log_, std::ios::app) << "released\n"; }

  private:
    std::string log_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string log = argv[1];
    if (std::getenv("TINKLET_TEST_RESTARTED")) {
        int fd = open(argv[2], O_RDWR | O_CLOEXEC);
        bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        std::ofstream out(log, std::ios::app);
        out << "restarted lock=" << (free ? "free" : "held") << " args=";
        for (int i = 1; i < argc; ++i)
            out << (i > 1 ? "|" : "") << argv[i];
        out << " egl=" << (std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") ? "hidden" : "visible")
            << "\n";
        return 0;
    }
    // Deliberately inheritable: the restart must close it.
    int fd = open(argv[2], O_RDWR | O_CREAT, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return 3;
    setenv("TINKLET_TEST_RESTARTED", "1", 1);

    GeneratedContext context;
    context.config.product_name = "Restart Test";
    context.config.identifier = "app.tinklet.restart-test";
    auto app = Builder()
                   .pages_on_demand()
                   .plugin(std::make_unique<LoggingPlugin>(log))
                   .setup([](const AppHandle& handle) -> platform::Result<void> {
                       handle.restart();
                       return {};
                   })
                   .build(std::move(context));
    if (!app) return 4;
    int code = app->run([&](const AppHandle&, const RunEvent& event) {
        if (event.kind == RunEventKind::Exit) std::ofstream(log, std::ios::app) << "exit event\n";
    });
    std::ofstream(log, std::ios::app) << "run returned " << code << "\n";
    return 5;
}
