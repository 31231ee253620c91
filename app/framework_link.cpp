#include "app/framework_link.h"

#include "app/key_bridge.h"
#include "app/panel_window.h"
#include "app/tray_texts.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/tray_app.h"

#include <string>

namespace app {

namespace {

using platform::desktop::AppHandle;
using platform::desktop::Autostart;

class FrameworkLink final : public DesktopLink {
  public:
    explicit FrameworkLink(AppHandle app) : app_(std::move(app)) {}

    void emit(std::string_view event, std::string_view json_payload) const override {
        (void)app_.emit(event, json_payload);
    }

    void set_tray_tooltip(const std::atomic<bool>& enabled) const override {
        // The wait keeps `enabled` alive for the task; a task that is dropped never runs.
        (void)app_.run_on_main_thread_and_wait([app = app_, &enabled] {
            if (auto* icon = platform::desktop::tray_icon_by_id(app, std::string(TRAY_ICON)))
                icon->set_tooltip(std::string(enabled.load() ? TOOLTIP_ON : TOOLTIP_OFF));
        });
    }

    void hide_panel() const override { hide_main_window(app_); }

    void exit(int code) const override { app_.exit(code); }
    void restart() const override { app_.restart(); }

    platform::Result<void> set_autostart(bool on) const override {
        auto autostart = app_.state<Autostart>();
        if (!autostart) return platform::make_error("start at login is not available");
        return on ? autostart->enable() : autostart->disable();
    }

    platform::Result<bool> autostart_enabled() const override {
        auto autostart = app_.state<Autostart>();
        if (!autostart) return platform::make_error("start at login is not available");
        return autostart->is_enabled();
    }

  private:
    AppHandle app_;
};

} // namespace

DesktopLinkPtr framework_link(const AppHandle& app) {
    return std::make_shared<FrameworkLink>(app);
}

std::shared_ptr<AppState> managed_app_state(const AppHandle& app) {
    return app.state<AppState>();
}

void start_listener(const std::shared_ptr<AppState>& state, const AppHandle& app) {
    start_listener(state, framework_link(app));
}

} // namespace app
