#include "platform/desktop/single_instance_plugin.h"

#include "platform/desktop/single_instance.h"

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
        auto claim = SingleInstance::claim(
            app.context().config.identifier,
            arguments_.empty() ? own_command_line() : std::move(arguments_),
            [core, handler = handler_](std::vector<std::string> arguments,
                                       std::string working_dir) {
                auto alive = core.lock();
                if (alive && handler)
                    handler(AppHandle(alive), std::move(arguments), std::move(working_dir));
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
