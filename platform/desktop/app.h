#pragma once
// The application: a builder that takes plugins, the command handler and the setup callback;
// the event loop that runs on the calling thread; and the handle through which every other
// part of the program reaches the application from any thread.
//
//   auto app = Builder().plugin(...).invoke_handler(handler).setup(setup).build(context);
//   return app->run(on_run_event); // the exit code; the caller ends the process with it
//
// When the loop is ready the layer creates the configured windows (hidden unless defined
// visible) and then calls setup; a setup error ends the run with "Failed to setup app: " and
// the error's text on standard error.

#include "platform/desktop/command.h"
#include "platform/desktop/context.h"
#include "platform/desktop/managed_state.h"
#include "platform/desktop/window.h"
#include "platform/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform::desktop {

namespace detail {
struct AppCore;
}

// The scheme and host that pages of the layer are served from, and the label of the only
// window whose pages may call commands.
inline constexpr std::string_view SCHEME = "tinklet";
inline constexpr std::string_view SCHEME_HOST = "localhost";
inline constexpr std::string_view COMMAND_WINDOW_LABEL = "main";
// The origin that the security policy's connect-src names for the command channel.
inline constexpr std::string_view IPC_ORIGIN = "http://ipc.localhost";

enum class RunEventKind { ExitRequested, Exit };

// Delivered on the main thread.
struct RunEvent {
    RunEventKind kind = RunEventKind::Exit;
    // ExitRequested: the code asked for, none when the last window went away. Exit: the code
    // the run ends with.
    std::optional<int> exit_code;
    // ExitRequested: keeps the application running.
    void prevent_exit() const {
        if (exit_prevented_) *exit_prevented_ = true;
    }
    bool* exit_prevented_ = nullptr;
};

class AppHandle;

// A service registered with the builder. It is initialised while the application is built,
// before the loop runs and before setup, in the order of registration.
class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    virtual Result<void> initialize(const AppHandle& app) = 0;
    // Called on the main thread just before the run ends or the process replaces itself:
    // release locks, sockets and files. Called in reverse order of registration.
    virtual void release() noexcept {}
};

// Handles the page's calls of the application's own commands, on the command thread. True
// when the name is handled (the reply is then answered by the handler, now or later); false
// rejects the call with "Command " + name + " not found".
using CommandHandler = std::function<bool(const Invocation& call, const AppHandle& app)>;
using SetupHandler = std::function<Result<void>(const AppHandle& app)>;
using RunEventHandler = std::function<void(const AppHandle& app, const RunEvent& event)>;

class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

    const GeneratedContext& context() const;

    std::optional<Window> get_window(std::string_view label) const;

    // Delivers the event to every listener of that name in every page. `json_payload` must be
    // a JSON text; an event that cannot be delivered is dropped.
    Result<void> emit(std::string_view event, std::string_view json_payload) const;
    // The same for the pages of one window.
    Result<void> emit_to(std::string_view window_label, std::string_view event,
                         std::string_view json_payload) const;

    bool is_main_thread() const;
    // Queues the task for the main thread; an error when the run has ended.
    Result<void> run_on_main_thread(std::function<void()> task) const;
    // Runs the task on the main thread and waits for it; at once when called there.
    Result<void> run_on_main_thread_and_wait(std::function<void()> task) const;
    template <class F, class R = std::invoke_result_t<F&>>
    requires(!std::is_void_v<R>) Result<R> run_on_main_thread_and_wait(F task)
    const {
        std::optional<R> result;
        auto done = run_on_main_thread_and_wait(
            std::function<void()>([&result, &task] { result.emplace(task()); }));
        if (!done) return make_error(done.error());
        return std::move(*result);
    }

    // Asks for the end of the run with the code (ExitRequested, then Exit).
    void exit(int code) const;
    // Replaces the process image with the same executable and arguments, after the Exit event
    // and after every plugin released its locks and sockets.
    void restart() const;

    // The per-user data and configuration folders joined with the application identifier.
    Result<std::filesystem::path> app_data_dir() const;
    Result<std::filesystem::path> app_config_dir() const;
    // The executable's folder when it holds the resources, else the development fallback.
    Result<std::filesystem::path> resource_dir() const;

    template <class T> bool manage(std::shared_ptr<T> value) const {
        return managed_state().manage<T>(std::move(value));
    }
    template <class T>
    requires(!std::is_pointer_v<T>) bool manage(T value) const {
        return manage<T>(std::make_shared<T>(std::move(value)));
    }
    // The managed value of type T, or null when none was registered.
    template <class T> std::shared_ptr<T> state() const { return managed_state().get<T>(); }

    const std::shared_ptr<detail::AppCore>& core() const { return core_; }

  private:
    ManagedState& managed_state() const;
    std::shared_ptr<detail::AppCore> core_;
};

class App {
  public:
    explicit App(std::shared_ptr<detail::AppCore> core);
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    AppHandle handle() const;
    // Runs the event loop on this thread (the thread that built the application) until the
    // run ends; returns the exit code.
    int run(RunEventHandler on_run_event);

  private:
    std::shared_ptr<detail::AppCore> core_;
};

// Sets the variables that GTK and WebKit read from the environment, for this process and for
// the web processes it starts; a variable already set is left as it is. Another thread may read
// the environment at any time, so it must not change once a thread runs: a program calls this
// first in main, and nothing changes the environment afterwards. Builder::build calls it too,
// which then changes nothing.
void prepare_environment();

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHandler setup);
    // The folder that the resource lookup falls back to when the executable's folder holds no
    // resources; fixed when the program is built.
    Builder& development_resources(std::filesystem::path folder);
    // Windows make their web view when first shown rather than when created, and may release
    // it while hidden (Window::set_page_release_delay).
    Builder& pages_on_demand();

    // Opens the display, initialises the plugins and makes the application. Call it on the
    // thread that will run the loop.
    Result<App> build(GeneratedContext context);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace platform::desktop
