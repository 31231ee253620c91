#pragma once
// The shared core behind App, AppHandle and Window (internal to the layer). Fields marked
// "main thread" are touched only there; the rest is safe from any thread.

#include "platform/desktop/app.h"
#include "platform/desktop/command_channel.h"
#include "platform/desktop/events.h"
#include "platform/desktop/main_thread.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop::detail {

struct AppCore;

struct WindowCore {
    std::string label;
    WindowDefinition definition;
    std::weak_ptr<AppCore> app;
    std::shared_ptr<MainThread> main;

    // main thread
    GtkWidget* window = nullptr;   // null once destroyed
    WebKitWebView* view = nullptr; // null until the page is made, and again once released
    std::string released_page_uri; // the address the page showed when it was released
    // Made on demand: the page is made when the window is first shown, and the window itself
    // is shown once the page has settled; none while it is released.
    bool page_on_demand = false;
    bool page_settled = false;
    bool show_pending = false;                          // a show waits for the page to settle
    bool focus_pending = false;                         // and a focus request with it
    std::optional<unsigned long> focus_at_show_request; // the X focus when the show was asked
    unsigned page_generation = 0; // stale settle probes and timers see a newer number
    std::shared_ptr<int> calls_in_flight = std::make_shared<int>(0); // calls not yet released
    unsigned calls_seen = 0;
    guint settle_timeout_source = 0;
    // Released once the window has stayed hidden this long; zero keeps it.
    std::chrono::milliseconds release_delay{0};
    guint release_source = 0;
    std::vector<WindowEventHandler> handlers;
    std::optional<PhysicalPosition> last_position;
    std::optional<PhysicalSize> last_size;
    int last_scale = 0;
    bool focused = false;
    guint focus_out_source = 0; // a focus loss waiting to be reported
};

struct AppCore : std::enable_shared_from_this<AppCore> {
    GeneratedContext context;
    std::shared_ptr<MainThread> main;
    ManagedState state;
    std::vector<std::unique_ptr<Plugin>> plugins;
    CommandHandler command_handler;
    SetupHandler setup;
    std::filesystem::path development_resources;
    bool pages_on_demand = false;
    std::filesystem::path executable;
    std::vector<std::string> arguments; // argv as the process got it, for restart
    EventRegistry events;
    std::unique_ptr<CommandChannel> commands;

    mutable std::mutex windows_mutex;
    std::vector<std::shared_ptr<WindowCore>> windows;

    // main thread
    RunEventHandler on_run_event;
    WebKitWebContext* web_context = nullptr;
    GMainLoop* loop = nullptr;
    bool ended = false;
    int exit_code = 0;

    AppHandle handle() { return AppHandle(shared_from_this()); }
    std::shared_ptr<WindowCore> find_window(std::string_view label) const;

    // main thread
    void deliver_run_event(RunEvent& event);
    void request_exit(std::optional<int> code);
    void end_run(int code);
    void restart_now();
    void window_destroyed(WindowCore& window);
    // A window's page went away: once no window holds one, the web context goes too, and
    // with it WebKit's processes.
    void page_released();
    void release_plugins() noexcept;
    void dispatch(Invocation& call); // command thread
};

// True when the machine has a GPU render node; without one, GL only means Mesa's software
// rasteriser, whose code and threads cost memory that drawing on the CPU does not need.
bool has_gpu();

// web_view.cpp, main thread
WebKitWebContext* make_web_context(AppCore& app);
WebKitWebView* make_web_view(AppCore& app, const std::shared_ptr<WindowCore>& window);
void load_page(WebKitWebView* view, const std::string& url);
// Calls `settled` once the page has loaded, its fonts are ready and a round trip through it
// passed with none of its calls in flight; nothing when a newer page came meanwhile.
void wait_until_settled(const std::shared_ptr<WindowCore>& window, std::function<void()> settled);
bool is_local_uri(const char* uri);
void evaluate_script(WindowCore& window, const std::string& script);

// window.cpp, main thread
std::shared_ptr<WindowCore> create_window(AppCore& app, const WindowDefinition& definition);
void destroy_window(WindowCore& window);
// Makes the window's web view and loads its page, when it has none.
void make_page(AppCore& app, const std::shared_ptr<WindowCore>& window);
// Drops the window's web view; its calls in flight are still answered or rejected.
void release_page(WindowCore& window);

// framework_commands.cpp, command thread
void run_framework_command(AppCore& app, Invocation& call);

} // namespace platform::desktop::detail
