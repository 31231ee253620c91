#include "app/setup.h"

#include "app/background_threads.h"
#include "app/data_dir.h"
#include "app/files.h"
#include "app/framework_link.h"
#include "app/log.h"
#include "app/panel/invoke_handler.h"
#include "app/pieces.h"
#include "app/run_events.h"
#include "app/settings.h"
#include "app/tray_menu.h"
#include "config/embedded_assets.h"
#include "config/generated_context.h"
#include "core/audio/audio_thread.h"
#include "core/engine/engine.h"
#include "core/engine/loading.h"
#include "core/engine/shared_engine.h"
#include "platform/desktop/api_scripts.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/autostart_plugin.h"
#include "platform/desktop/single_instance_plugin.h"
#include "quillet/session/session_watch.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace app {

namespace {

using platform::desktop::AppHandle;

// Exit status of a start-up that cannot go on (a thread that cannot be made, a context that
// cannot be built).
constexpr int STARTUP_ABORT_STATUS = 101;
constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
constexpr const char* CONTEXT_THREAD_NAME = "context-build";

[[noreturn]] void abort_startup(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(STARTUP_ABORT_STATUS);
}

// ---- the application context, built on a thread with a large stack ----

struct ContextJob {
    config::EmbeddedAssetTable assets;
    config::ContextInputs inputs;
    std::optional<platform::Result<platform::desktop::GeneratedContext>> result;
};

void* context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    pthread_setname_np(pthread_self(), CONTEXT_THREAD_NAME);
    job->result.emplace(config::context_thread_main(job->assets, std::move(job->inputs)));
    return nullptr;
}

config::IconSize dialog_icon_size() {
    gint width = 0;
    gint height = 0;
    if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DIALOG, &width, &height)) return {};
    return {width, height};
}

platform::desktop::GeneratedContext build_context() {
    ContextJob job{config::EmbeddedAssetTable(config::generated::ui_assets()), {}, std::nullopt};
    job.inputs.api_scripts = {std::string(platform::desktop::core_api_script()),
                              std::string(platform::desktop::autostart_api_script())};
    job.inputs.large_icon_size = dialog_icon_size;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_STACK_BYTES);
    pthread_t thread{};
    const int created = pthread_create(&thread, &attributes, context_thread, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        abort_startup(std::string("unable to create thread with 8MiB stack: ") +
                      std::strerror(created));
    if (const int joined = pthread_join(thread, nullptr); joined != 0)
        abort_startup(std::string("could not wait for the context thread: ") +
                      std::strerror(joined));
    if (!job.result) abort_startup("the context thread ended without a result");
    if (!*job.result) abort_startup(job.result->error());
    return std::move(**job.result);
}

// ---- start-up helpers ----

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

bool environment_has(const char* name) {
    return std::getenv(name) != nullptr;
}

// Starts a detached thread; a thread that cannot be made ends the program with `failure`.
template <class F> void spawn_detached(const char* failure, const char* name, F body) {
    try {
        std::thread([name, body = std::move(body)]() mutable {
            if (name != nullptr) pthread_setname_np(pthread_self(), name);
            // A failure on a background thread ends that thread only.
            try {
                body();
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error& error) {
        abort_startup(std::string(failure) + ": " + error.what());
    }
}

platform::Result<core::engine::SharedSoundFont> read_soundfont(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes)
        return platform::make_error("could not read the SoundFont at " + path.string() + ": " +
                                    bytes.error());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    return core::engine::load_soundfont(std::span<const std::uint8_t>(data, bytes->size()));
}

// The loaded settings applied to the engine, which nobody else holds yet.
void apply_settings(core::engine::Engine& engine, const Settings& settings) {
    if (!settings.enabled) engine.set_enabled(false);
    if (!engine.set_instrument(settings.instrument)) (void)engine.set_instrument("piano");
    engine.set_layout(settings.layout);
    // Also notes the current sample clock as the time of the last key press.
    engine.set_follow_typing(settings.follow_typing);
    engine.set_key_volume(clamp_volume(settings.key_volume));
    engine.set_backing_volume(clamp_volume(settings.backing_volume));
    if (settings.backing_style != core::backing::BackingStyle::None)
        engine.set_backing(settings.backing_style);
}

void register_at_login_once(const AppHandle& app, AppState& state) {
    bool already = false;
    {
        auto settings = state.settings.lock();
        already = settings->autostart_set;
    }
    if (already || environment_has(NO_AUTOSTART_VARIABLE)) return;

    auto autostart = app.state<platform::desktop::Autostart>();
    platform::Result<void> enabled =
        autostart ? autostart->enable() : platform::make_error("start at login is not available");
    if (enabled)
        log_line(state, LOG_AUTOSTART_ENABLED);
    else
        log_line(state, std::string(LOG_AUTOSTART_FAILED) + enabled.error());
    {
        auto settings = state.settings.lock();
        settings->autostart_set = true;
    }
    persist_settings(state);
}

} // namespace

bool launched_at_login(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), AUTOSTART_ARGUMENT) != arguments.end();
}

bool wants_delayed_show(bool at_login, bool welcomed) {
    return !(at_login && welcomed);
}

platform::Result<void> setup(const AppHandle& app, quillet::ListenerEnvironment listener) {
    // Folders, the data folder and the log.
    auto folders = resolve_folders(data_dir_override(), app.app_data_dir(), app.app_config_dir());
    if (!folders) return platform::make_error(folders.error());
    if (auto created = create_data_dir(folders->data_dir); !created)
        return platform::make_error(created.error());
    LogFile log = open_log(folders->data_dir);
    log_line(log, std::string(LOG_STARTING) + std::string(LOG_PLATFORM));

    // Settings, SoundFont and catalogue.
    const std::filesystem::path settings_path = folders->settings_dir / SETTINGS_FILE;
    Settings settings = load_settings(settings_path);
    const auto resource_dir = app.resource_dir();
    auto soundfont = read_soundfont(resolve_resource(resource_dir, SOUNDFONT_RESOURCE));
    if (!soundfont) return platform::make_error(soundfont.error());
    const std::filesystem::path pieces_dir = resolve_resource(resource_dir, PIECES_RESOURCE);
    std::vector<PieceInfo> pieces = load_pieces(pieces_dir);
    log_line(log,
             std::string(LOG_LOADED) + std::to_string(pieces.size()) + std::string(LOG_PIECES));

    // The engine with the settings applied, then shared with the audio output.
    core::engine::Engine engine(*soundfont, START_SAMPLE_RATE);
    // The engine's synthesizers now hold the samples, and the engine always keeps some alive
    // (it builds new ones before it drops the old), so the file's copy of them can go.
    (*soundfont)->release_sample_data();
    apply_settings(engine, settings);
    auto shared_engine = std::make_shared<core::engine::SharedEngine>(std::move(engine));
    // One connection to logind for the program, before the threads that share it start.
    listener.session = quillet::session::watch_login_session();
    core::audio::AudioHandle audio = core::audio::start_audio(shared_engine);

    auto state = std::make_shared<AppState>(
        AppStateParts{std::move(audio), std::move(shared_engine), std::move(settings),
                      settings_path, std::move(pieces), pieces_dir, std::move(log), pin_requested(),
                      std::chrono::steady_clock::now(), std::move(listener)});
    app.manage(state);

    if (auto tray =
            build_tray(app, *state,
                       [](const AppHandle& handle, bool on) { panel::apply_enabled(handle, on); });
        !tray)
        return tray;

    if (auto window = app.get_window(MAIN_WINDOW)) {
        window->on_window_event(main_window_event_handler(app, state->pinned));
        (void)window->set_page_release_delay(page_release_delay());
    }

    start_listener(state, app);
    register_at_login_once(app, *state);

    const DesktopLinkPtr link = framework_link(app);
    spawn_detached("housekeeping thread starts", "housekeeping",
                   [state, link] { housekeeping_thread(state, link); });
    if (environment_has(SELFTEST_VARIABLE))
        spawn_detached("failed to spawn thread", nullptr,
                       [state, link] { run_selftest(state, link); });

    bool welcomed = false;
    {
        auto current = state->settings.lock();
        welcomed = current->welcomed;
    }
    if (wants_delayed_show(launched_at_login(process_arguments()), welcomed)) {
        spawn_detached("failed to spawn thread", nullptr, [app] {
            delayed_show_thread([app] {
                (void)app.run_on_main_thread([app] { show_main_window(app, std::nullopt); });
            });
        });
    }
    return {};
}

int app_main() {
    // Before any thread of the program starts: the environment is set up once and stays as it
    // is from here on, and the listener's part of it is read once.
    platform::desktop::prepare_environment();
    quillet::ListenerEnvironment listener = quillet::read_listener_environment();
    platform::desktop::Builder builder;
    builder.plugin(platform::desktop::single_instance_plugin(on_second_instance));
    builder.plugin(platform::desktop::autostart_plugin({std::string(AUTOSTART_ARGUMENT)}));
    builder.invoke_handler(panel::invoke_handler);
    builder.setup(
        [listener = std::move(listener)](const AppHandle& app) { return setup(app, listener); });
    builder.development_resources(development_resources());
    // The panel's page and WebKit's processes exist only while the panel is in use.
    builder.pages_on_demand();

    auto app = builder.build(build_context());
    if (!app) {
        std::fprintf(stderr, "Tinklet could not start: %s\n", app.error().c_str());
        return 1;
    }
    return app->run(on_run_event);
}

} // namespace app
