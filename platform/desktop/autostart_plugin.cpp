#include "platform/desktop/autostart_plugin.h"

#include <glib.h>

namespace platform::desktop {

namespace {

class AutostartPlugin final : public Plugin {
  public:
    explicit AutostartPlugin(std::vector<std::string> arguments)
        : arguments_(std::move(arguments)) {}

    std::string_view name() const override { return "autostart"; }

    Result<void> initialize(const AppHandle& app) override {
        const auto& context = app.context();
        std::string name =
            context.package.name.empty() ? context.config.product_name : context.package.name;
        if (name.empty()) return make_error("the application has no name to start at login");
        auto autostart = std::make_shared<Autostart>(
            AutostartOptions{autostart_entry_name(name), name, arguments_, "", ""});
        if (!app.manage(std::move(autostart)))
            return make_error("start at login is registered already");
        return {};
    }

  private:
    std::vector<std::string> arguments_;
};

} // namespace

std::string autostart_entry_name(const std::string& package_name) {
    std::string name;
    for (unsigned char c : package_name) {
        char lower = g_ascii_tolower(static_cast<char>(c));
        name +=
            (g_ascii_isalnum(lower) || lower == '.' || lower == '_' || lower == '-') ? lower : '-';
    }
    return name;
}

std::unique_ptr<Plugin> autostart_plugin(std::vector<std::string> arguments) {
    return std::make_unique<AutostartPlugin>(std::move(arguments));
}

} // namespace platform::desktop
