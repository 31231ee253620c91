#include "platform/desktop/single_instance_plugin.h"

#include "platform/desktop/single_instance.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace platform::desktop {

namespace {

// The command line as the kernel keeps it: each argument followed by a NUL byte.
std::vector<std::string> own_command_line() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return arguments;
}

class SingleInstancePlugin final : public Plugin {
  public:
    SingleInstancePlugin(SecondInstanceHandler handler, std::vector<std::string> arguments)
        : handler_(std::move(handler)), arguments_(std::move(arguments)) {}

    std::string_view name() const override { return "single-instance"; }

    Result<void> initialize(const AppHandle& app) override {
        // The guard outlives nothing of the application: it holds the core weakly.
        std::weak_ptr<detail::AppCore> core = app.core();
        SecondLaunch own;
        own.arguments = arguments_.empty() ? own_command_line() : std::move(arguments_);
        // The toolkit took the launcher's id out of the environment when it opened the display.
        GdkDisplay* own_display = gdk_display_get_default();
        if (own_display != nullptr && GDK_IS_X11_DISPLAY(own_display)) {
            const char* id = gdk_x11_display_get_startup_notification_id(own_display);
            if (id != nullptr) own.startup_id = id;
        }
        auto claim = SingleInstance::claim(
            app.context().config.identifier, std::move(own),
            [core, handler = handler_](SecondLaunch launch) {
                auto alive = core.lock();
                if (!alive || !handler) return;
                // The launch's id carries the time of the user's action, so the window that
                // the handler shows may take the focus; then the launch feedback ends.
                GdkDisplay* display = gdk_display_get_default();
                bool x11 = display != nullptr && GDK_IS_X11_DISPLAY(display);
                if (x11 && !launch.startup_id.empty())
                    gdk_x11_display_set_startup_notification_id(display, launch.startup_id.c_str());
                handler(AppHandle(alive), std::move(launch.arguments),
                        std::move(launch.working_dir));
                if (x11 && !launch.startup_id.empty())
                    gdk_notify_startup_complete_with_id(launch.startup_id.c_str());
            });
        if (!claim) return make_error(claim.error());
        if (!claim->guard) {
            // Another instance runs and has been told (or could not be): this launch ends here,
            // before the program's setup touches anything.
            std::fflush(nullptr);
            std::exit(0);
        }
        guard_ = std::move(claim->guard);
        return {};
    }

    // Before the process ends or replaces itself: the socket goes and the lock is free.
    void release() noexcept override { guard_.reset(); }

  private:
    SecondInstanceHandler handler_;
    std::vector<std::string> arguments_;
    std::unique_ptr<SingleInstance> guard_;
};

} // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler handler,
                                               std::vector<std::string> arguments) {
    return std::make_unique<SingleInstancePlugin>(std::move(handler), std::move(arguments));
}

} // namespace platform::desktop
