#include "platform/desktop/app.h"

#include "platform/desktop/app_core.h"
#include "platform/desktop/folders.h"
#include "platform/desktop/page_out.h"
#include "platform/desktop/webkit_api.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <linux/close_range.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform::desktop {

namespace detail {

namespace {

// The arguments the process was started with, read back from the kernel so that a restart
// repeats them exactly.
std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string::size_type start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

} // namespace

std::shared_ptr<WindowCore> AppCore::find_window(std::string_view label) const {
    std::lock_guard lock(windows_mutex);
    for (const auto& w : windows) {
        if (w->label == label) return w;
    }
    return nullptr;
}

void AppCore::deliver_run_event(RunEvent& event) {
    if (!on_run_event) return;
    try {
        on_run_event(handle(), event);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run event handler failed: %s\n", e.what());
    }
}

void AppCore::request_exit(std::optional<int> code) {
    if (ended) return;
    bool prevented = false;
    RunEvent requested{RunEventKind::ExitRequested, code, &prevented};
    deliver_run_event(requested);
    if (prevented || ended) return;
    end_run(code.value_or(0));
}

void AppCore::end_run(int code) {
    if (ended) return;
    ended = true;
    exit_code = code;
    RunEvent exit{RunEventKind::Exit, code, nullptr};
    deliver_run_event(exit);
    release_plugins();
    if (loop) g_main_loop_quit(loop);
}

void AppCore::release_plugins() noexcept {
    for (auto it = plugins.rbegin(); it != plugins.rend(); ++it)
        (*it)->release();
}

void AppCore::restart_now() {
    if (ended) return;
    ended = true;
    RunEvent exit{RunEventKind::Exit, 0, nullptr};
    deliver_run_event(exit);
    release_plugins();
    // Nothing of this process may outlive the exec: every descriptor beyond the standard three
    // closes with it, so locks and sockets are free for the new image.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(executable.c_str(), argv.data());
    std::fprintf(stderr, "could not restart %s: %s\n", executable.c_str(), std::strerror(errno));
    exit_code = 1;
    if (loop) g_main_loop_quit(loop);
}

void AppCore::window_destroyed(WindowCore& window) {
    events.forget_window(window.label);
    bool none_left = false;
    {
        std::lock_guard lock(windows_mutex);
        std::erase_if(windows, [&](const auto& w) { return w.get() == &window; });
        none_left = windows.empty();
    }
    if (none_left) request_exit(std::nullopt);
}

void AppCore::page_released() {
    {
        std::lock_guard lock(windows_mutex);
        for (const auto& w : windows)
            if (w->view) return;
    }
    if (web_context) g_object_unref(web_context);
    web_context = nullptr;
    // What the page's objects held on this side goes back to the system, not just the heap.
    malloc_trim(0);
    // So do the resident pages of WebKit's own files, if no page was made meanwhile: a while
    // later, once what the context's end set going has run (a collection of the script
    // engine's heap some seconds on brings a few megabytes of its code back in).
    auto* weak = new std::weak_ptr<AppCore>(weak_from_this());
    g_timeout_add_seconds_full(
        G_PRIORITY_LOW, guint(PAGE_OUT_DELAY.count()),
        [](gpointer data) {
            auto app = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
            if (app && !app->web_context) page_out_webkit_files();
            return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<AppCore>*>(data); });
}

void AppCore::dispatch(Invocation& call) {
    if (call.name.starts_with("plugin:")) {
        run_framework_command(*this, call);
        return;
    }
    bool handled = command_handler && command_handler(call, handle());
    if (!handled) call.reply.reject("Command " + call.name + " not found");
}

} // namespace detail

// ---- AppHandle ----

const GeneratedContext& AppHandle::context() const {
    return core_->context;
}

ManagedState& AppHandle::managed_state() const {
    return core_->state;
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    auto found = core_->find_window(label);
    if (!found) return std::nullopt;
    return Window(std::move(found));
}

namespace {

Result<void> check_event(std::string_view event, std::string_view json_payload) {
    if (!detail::EventRegistry::valid_name(event))
        return make_error("invalid event name \"" + std::string(event) + "\"");
    if (!nlohmann::json::accept(json_payload))
        return make_error("the payload of event " + std::string(event) + " is not JSON");
    return {};
}

void send_event(const std::shared_ptr<detail::AppCore>& core, std::vector<std::string> labels,
                std::string script) {
    if (labels.empty()) return;
    std::weak_ptr<detail::AppCore> weak = core;
    (void)core->main->post([weak, labels = std::move(labels), script = std::move(script)] {
        auto app = weak.lock();
        if (!app) return;
        for (const auto& label : labels) {
            if (auto window = app->find_window(label)) detail::evaluate_script(*window, script);
        }
    });
}

} // namespace

Result<void> AppHandle::emit(std::string_view event, std::string_view json_payload) const {
    if (auto ok = check_event(event, json_payload); !ok) return ok;
    send_event(core_, core_->events.listening_windows(event),
               detail::delivery_script(event, json_payload));
    return {};
}

Result<void> AppHandle::emit_to(std::string_view window_label, std::string_view event,
                                std::string_view json_payload) const {
    if (auto ok = check_event(event, json_payload); !ok) return ok;
    auto labels = core_->events.listening_windows(event);
    std::erase_if(labels, [&](const std::string& l) { return l != window_label; });
    send_event(core_, std::move(labels), detail::delivery_script(event, json_payload));
    return {};
}

bool AppHandle::is_main_thread() const {
    return core_->main->is_current();
}

Result<void> AppHandle::run_on_main_thread(std::function<void()> task) const {
    if (!core_->main->post(std::move(task))) return make_error("the application has ended");
    return {};
}

Result<void> AppHandle::run_on_main_thread_and_wait(std::function<void()> task) const {
    return core_->main->run_and_wait(std::move(task));
}

void AppHandle::exit(int code) const {
    std::weak_ptr<detail::AppCore> weak = core_;
    (void)core_->main->post([weak, code] {
        if (auto app = weak.lock()) app->request_exit(code);
    });
}

void AppHandle::restart() const {
    std::weak_ptr<detail::AppCore> weak = core_;
    (void)core_->main->post([weak] {
        if (auto app = weak.lock()) app->restart_now();
    });
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
    return user_data_dir(core_->context.config.identifier);
}

Result<std::filesystem::path> AppHandle::app_config_dir() const {
    return user_config_dir(core_->context.config.identifier);
}

Result<std::filesystem::path> AppHandle::resource_dir() const {
    auto exe = executable_dir();
    if (!exe) return exe;
    return choose_resource_dir(*exe, core_->development_resources);
}

// ---- App ----

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const {
    return AppHandle(core_);
}

int App::run(RunEventHandler on_run_event) {
    auto& core = *core_;
    if (!core.main->is_current()) {
        std::fprintf(stderr, "the application must run on the thread that built it\n");
        return 1;
    }
    if (core.loop) return 1; // runs once
    core.on_run_event = std::move(on_run_event);
    core.loop = g_main_loop_new(nullptr, FALSE);
    core.commands = std::make_unique<detail::CommandChannel>(
        [weak = std::weak_ptr<detail::AppCore>(core_)](Invocation& call) {
            if (auto app = weak.lock()) app->dispatch(call);
        });
    core.commands->start();

    // Once the loop runs: the windows, then setup.
    (void)core.main->post([&core] {
        if (!core.pages_on_demand) core.web_context = detail::make_web_context(core);
        for (const auto& definition : core.context.config.windows) {
            if (!definition.create) continue;
            auto window = detail::create_window(core, definition);
            std::lock_guard lock(core.windows_mutex);
            core.windows.push_back(std::move(window));
        }
        if (core.setup) {
            Result<void> done = make_error("setup failed");
            try {
                done = core.setup(core.handle());
            } catch (const std::exception& e) {
                done = make_error(e.what());
            }
            if (!done) {
                std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
                core.ended = true;
                core.exit_code = 1;
                core.release_plugins();
                g_main_loop_quit(core.loop);
            }
        }
    });

    g_main_loop_run(core.loop);

    // The run has ended: no more main-thread tasks (a command waiting for one is released with
    // an error, so the command thread can end), no more commands, then the windows.
    core.main->close();
    core.commands->stop();
    std::vector<std::shared_ptr<detail::WindowCore>> windows;
    {
        std::lock_guard lock(core.windows_mutex);
        windows.swap(core.windows);
    }
    for (auto& w : windows)
        detail::destroy_window(*w);
    windows.clear();
    if (core.web_context) {
        g_object_unref(core.web_context);
        core.web_context = nullptr;
    }
    // Let GTK and WebKit finish what the destruction queued.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(core.loop);
    return core.exit_code;
}

// ---- the environment ----

namespace {

void set_unless_present(const char* name, const char* value) {
    if (!g_getenv(name)) g_setenv(name, value, FALSE);
}

} // namespace

void prepare_environment() {
    if (!detail::has_gpu()) {
        // GDK opens GL on the X screen at start to choose its visuals; without a GPU that loads
        // Mesa's software rasteriser for nothing (the web view then draws without GL). GDK
        // reads this only from the environment, before it starts.
        set_unless_present("GDK_GL", "disable");
        // WebKit opens EGL in this process with its first web context, to find the GPU's render
        // node and to check what its DMA-BUF renderer needs; without a GPU that maps Mesa's
        // software rasteriser and LLVM (some 50 MB resident while a page lives, 10 MB after)
        // for a page drawn on the CPU. Given /dev/null for the render node (there is none) and
        // with that renderer off, it opens no EGL here. Both stay set for the web processes, which
        // draw on the CPU all the same and open EGL for themselves.
        set_unless_present("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
        set_unless_present("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null");
    }
    // WebKit starts a thread in this process that reads the system's memory figures every
    // second, for good, once the first page is made. The pages here are small and live only
    // while in use; they need no warning of memory pressure.
    set_unless_present("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
}

// ---- Builder ----

struct Builder::Parts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    CommandHandler command_handler;
    SetupHandler setup;
    std::filesystem::path development_resources;
    bool pages_on_demand = false;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    parts_->plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    parts_->command_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHandler setup) {
    parts_->setup = std::move(setup);
    return *this;
}

Builder& Builder::development_resources(std::filesystem::path folder) {
    parts_->development_resources = std::move(folder);
    return *this;
}

Builder& Builder::pages_on_demand() {
    parts_->pages_on_demand = true;
    return *this;
}

Result<App> Builder::build(GeneratedContext context) {
    // X11 first: GTK 3 on Wayland cannot place a window at screen coordinates, keep it above
    // the others or keep it off the task bar, which the panel beside the tray needs. Under
    // XWayland it is placed as on X11; without XWayland the Wayland backend still opens it.
    gdk_set_allowed_backends("x11,wayland");
    prepare_environment();
    if (!gtk_init_check(nullptr, nullptr)) return make_error("could not open the display");
    auto core = std::make_shared<detail::AppCore>();
    core->context = std::move(context);
    core->main = std::make_shared<detail::MainThread>();
    core->command_handler = std::move(parts_->command_handler);
    core->setup = std::move(parts_->setup);
    core->development_resources = std::move(parts_->development_resources);
    core->pages_on_demand = parts_->pages_on_demand;
    core->arguments = detail::process_arguments();
    std::error_code error;
    core->executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return make_error("could not find the executable: " + error.message());

    if (const auto& icon = core->context.default_window_icon;
        icon && icon->width && icon->height &&
        icon->rgba.size() == std::size_t(icon->width) * icon->height * 4) {
        GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon->width),
                                      int(icon->height), int(icon->width) * 4);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }

    AppHandle handle(core);
    for (auto& plugin : parts_->plugins) {
        auto done = plugin->initialize(handle);
        if (!done) {
            core->release_plugins();
            return make_error("plugin " + std::string(plugin->name()) + ": " + done.error());
        }
        core->plugins.push_back(std::move(plugin));
    }
    parts_->plugins.clear();
    return App(std::move(core));
}

} // namespace platform::desktop
