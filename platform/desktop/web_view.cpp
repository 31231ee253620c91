// The web view of a window: the embedded files served through the layer's own scheme with the
// security policy as a response header, navigation kept to that scheme, the API scripts run at
// document start, and the page's calls received through a script message handler with reply.

#include "platform/desktop/app_core.h"
#include "platform/desktop/webkit_api.h"

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <utility>

namespace platform::desktop::detail {

namespace {

// Used both to register the handler and as the detail of the signal name in make_web_view; the two
// must agree or on_message is never called.
constexpr const char* MESSAGE_HANDLER = "tinklet";

// Ends without a slash: load_page adds one, and is_local_uri checks the character that follows.
std::string scheme_prefix() {
    return std::string(SCHEME) + "://" + std::string(SCHEME_HOST);
}

// Goes by the end of the path and is case-sensitive: "/index.html" gives text/html, while "/A.PNG"
// matches no entry and falls through to the generic binary type.
const char* media_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 14> TYPES{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
        {".webp", "image/webp"},
    }};
    for (const auto& [extension, type] : TYPES) {
        if (path.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

// g_bytes_new copies the body, so the caller's vector may go as soon as this returns. The
// response, the stream and the bytes are released here once the request has been finished; the
// headers are not, since the response owns them by then. An empty policy sends no policy header at
// all.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, const char* type,
             const std::vector<std::uint8_t>& body, const std::string& policy) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        wk().webkit_uri_scheme_response_new(stream, gint64(body.size()));
    wk().webkit_uri_scheme_response_set_status(response, guint(status), reason);
    wk().webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = wk().soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!policy.empty())
        wk().soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    wk().webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    wk().webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// `data` is the AppCore registered in make_web_context, which therefore has to outlive the web
// context. A URI with our scheme but another host never reaches the assets and gets the same 404
// as a missing file. The 404 carries the policy header too.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<AppCore*>(data);
    const std::string& policy = app.context.config.security.content_security_policy;
    const char* uri = wk().webkit_uri_scheme_request_get_uri(request);
    std::optional<std::vector<std::uint8_t>> file;
    std::string path;
    if (is_local_uri(uri)) {
        const char* asked = wk().webkit_uri_scheme_request_get_path(request);
        // A missing or empty path counts as the root, and the root is served as /index.html; the
        // media type is then chosen from that replaced path, not from the one asked for.
        path = asked && *asked ? asked : "/";
        if (path == "/") path = "/index.html";
        if (app.context.assets) file = app.context.assets->get(path);
    }
    if (!file) {
        respond(request, 404, "Not Found", "text/plain", {}, policy);
        return;
    }
    respond(request, 200, "OK", media_type(path), *file, policy);
}

// TRUE tells WebKit that the decision was made here, FALSE leaves it to WebKit's default handling,
// as for response decisions. An ignored navigation leaves the current page where it is.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* navigation = reinterpret_cast<WebKitNavigationPolicyDecision*>(decision);
        WebKitNavigationAction* action =
            wk().webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri =
            wk().webkit_uri_request_get_uri(wk().webkit_navigation_action_get_request(action));
        if (is_local_uri(uri)) {
            wk().webkit_policy_decision_use(decision);
        } else {
            wk().webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        wk().webkit_policy_decision_ignore(decision); // pages open no windows
        return TRUE;
    default:
        return FALSE;
    }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& w = *static_cast<WindowCore*>(data);
    // Only the start of a load may clear the listeners: in a later phase the new document's
    // scripts may already have registered theirs, and those would be lost.
    if (event != WEBKIT_LOAD_STARTED) return;
    // A new document: the old one's listeners went with it.
    if (auto app = w.app.lock()) app->events.forget_window(w.label);
}

// Answers one call of the page. The answer travels to the main thread, where the reply object
// lives; a JSON text {"ok":..., "value"|"error":...} that the API script unpacks.
class WebReplySink final : public ReplySink {
  public:
    // `in_flight` counts the window's calls whose sink is alive (main thread only).
    WebReplySink(std::shared_ptr<MainThread> main, WebKitScriptMessageReply* reply,
                 JSCContext* context, std::shared_ptr<int> in_flight)
        : main_(std::move(main)), reply_(wk().webkit_script_message_reply_ref(reply)),
          context_(static_cast<JSCContext*>(g_object_ref(context))),
          in_flight_(std::move(in_flight)) {
        // Matched by the decrement in the destructor's release step, so a call counts as in flight
        // until that step has run, not merely until it was answered.
        ++*in_flight_;
    }

    // The release step works on copies of the members because this object is gone by the time the
    // queue runs it. Its own share of the counter keeps the count valid even if the window has
    // been destroyed meanwhile.
    ~WebReplySink() override {
        auto* reply = reply_;
        auto* context = context_;
        auto release = [reply, context, in_flight = in_flight_] {
            wk().webkit_script_message_reply_unref(reply);
            g_object_unref(context);
            --*in_flight;
        };
        // Always queued, so that an answer queued before it goes out first (the last copy of a
        // reply can go away on the main thread while its answer is still queued). Once the
        // loop has ended, nothing is queued any more.
        if (!main_->post(release) && main_->is_current()) release();
    }

    // On success `text` must already be JSON, as it is inserted unquoted: "3" becomes
    // {"ok":true,"value":3}. On failure it is plain text and is quoted and escaped here; bytes
    // that are not valid UTF-8 are replaced, where the library's default would throw.
    void deliver(bool ok, std::string text) override {
        std::string answer =
            ok ? "{\"ok\":true,\"value\":" + text + "}"
               : "{\"ok\":false,\"error\":" +
                     nlohmann::json(text).dump(-1, ' ', false,
                                               nlohmann::json::error_handler_t::replace) +
                     "}";
        auto* reply = reply_;
        auto* context = context_;
        // Captures the bare pointers without references of its own. They stay valid because the
        // destructor queues their release behind this step.
        auto send = [reply, context, answer = std::move(answer)] {
            JSCValue* value = wk().jsc_value_new_string(context, answer.c_str());
            wk().webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        };
        if (main_->is_current()) {
            send();
        } else {
            (void)main_->post(std::move(send));
        }
    }

  private:
    std::shared_ptr<MainThread> main_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::shared_ptr<int> in_flight_;
};

// `present` separates a property that is missing or not a string from one that is an empty string;
// both return "". The property value and the C string belong to this function and are freed here.
std::string string_property(JSCValue* object, const char* name, bool& present) {
    JSCValue* value = wk().jsc_value_object_get_property(object, name);
    std::string text;
    present = value && wk().jsc_value_is_string(value);
    if (present) {
        char* s = wk().jsc_value_to_string(value);
        text = s;
        g_free(s);
    }
    if (value) g_object_unref(value);
    return text;
}

// The bytes of a call as the API script sends them: an array of numbers 0..255.
bool bytes_property(JSCValue* object, std::vector<std::uint8_t>& bytes) {
    JSCValue* value = wk().jsc_value_object_get_property(object, "bytes");
    bool ok = false;
    if (value && wk().jsc_value_is_array(value)) {
        if (char* json = wk().jsc_value_to_json(value, 0)) {
            // Parsing without exceptions: malformed text yields a discarded value, which is not an
            // array, so `ok` stays false.
            auto parsed = nlohmann::json::parse(json, nullptr, false);
            g_free(json);
            if (parsed.is_array()) {
                ok = true;
                for (const auto& b : parsed) {
                    if (!b.is_number_integer() || b.get<int>() < 0 || b.get<int>() > 255) {
                        // The bytes before the bad element stay in the output: [7, 300] returns
                        // false with 7 already stored. The caller must drop the vector on false.
                        // An empty array succeeds with no bytes.
                        ok = false;
                        break;
                    }
                    bytes.push_back(std::uint8_t(b.get<int>()));
                }
            }
        }
    }
    if (value) g_object_unref(value);
    return ok;
}

// Each path returns TRUE, which tells WebKit that the reply is taken care of here, now or later.
// Once the sink exists, rejections and results go through `answer`, and the sink's own references
// let a command reply long after this handler has returned.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& w = *static_cast<WindowCore*>(data);
    auto app = w.app.lock();
    // No sink exists yet, so the error is put on the reply directly.
    if (!app || app->ended || !app->commands) {
        wk().webkit_script_message_reply_return_error_message(reply, "the application has ended");
        return TRUE;
    }
    // Counted before any check, so that a call rejected further down still tells a running settle
    // probe that the page was active.
    ++w.calls_seen;
    auto sink = std::make_shared<WebReplySink>(w.main, reply, wk().jsc_value_get_context(message),
                                               w.calls_in_flight);
    bool named = false;
    // A message that is not an object leaves `named` false and is rejected below like one without
    // a "cmd" string.
    std::string name =
        wk().jsc_value_is_object(message) ? string_property(message, "cmd", named) : "";
    Reply answer(name, sink);
    if (!named) {
        answer.reject("a call needs a command name");
        return TRUE;
    }

    // Only the pages of our own scheme in the command window may call anything.
    const char* page = w.view ? wk().webkit_web_view_get_uri(w.view) : nullptr;
    // Checked on each call against the address the view has at that moment, so a window that has
    // moved to another page is judged by the new one. No view or no address means refusal.
    if (!page || !is_local_uri(page) || w.label != COMMAND_WINDOW_LABEL) {
        answer.reject("Command " + name +
                      (name.starts_with("plugin:") ? " not allowed by ACL"
                                                   : " not allowed from this window"));
        return TRUE;
    }

    Payload payload;
    JSCValue* bytes_value = wk().jsc_value_object_get_property(message, "bytes");
    // Mere presence of "bytes" selects the binary form, and "payload" is then not looked at. A
    // null there is present too: it is no array, so the call is rejected rather than treated as
    // one without bytes.
    bool has_bytes = bytes_value && !wk().jsc_value_is_undefined(bytes_value);
    if (bytes_value) g_object_unref(bytes_value);
    if (has_bytes) {
        payload.kind = Payload::Kind::Bytes;
        payload.json.clear();
        if (!bytes_property(message, payload.bytes)) {
            answer.reject("the bytes of command " + name + " are not bytes");
            return TRUE;
        }
    } else {
        JSCValue* args = wk().jsc_value_object_get_property(message, "payload");
        char* json = args ? wk().jsc_value_to_json(args, 0) : nullptr;
        // A payload without a JSON form, such as undefined, reaches the command as the JSON text
        // null, so the command does not get an empty string. g_free accepts the null pointer.
        payload.json = json ? json : "null";
        g_free(json);
        if (args) g_object_unref(args);
    }
    app->commands->submit(Invocation{std::move(name), std::move(payload), w.label, answer});
    return TRUE;
}

// One probe of whether a page has settled; it deletes itself when done or stale.
struct SettleProbe {
    // Weak, so that a waiting probe does not keep a closed window alive.
    std::weak_ptr<WindowCore> window;
    // The page this probe belongs to; once the window's generation differs, the probe is stale and
    // ends without calling `settled`.
    unsigned generation = 0;
    // The window's call count when the script was last started, compared again when its answer
    // arrives.
    unsigned calls_seen = 0;
    std::function<void()> settled;

    // Asked again after each asynchronous step, since the window may have closed or moved on in
    // between. Null means that the probe must be deleted; otherwise the returned pointer keeps the
    // window alive while the callback uses it.
    std::shared_ptr<WindowCore> current() const {
        auto w = window.lock();
        // A page that the settle limit already let through is not probed any further.
        if (!w || !w->view || w->page_generation != generation || w->page_settled) return nullptr;
        return w;
    }
};

// The page has settled when it shows the document it was asked for, completely loaded with
// its fonts, and no call of it was in flight or arrived while the probe went through it.
constexpr const char* SETTLE_SCRIPT =
    "await document.fonts.ready; return document.readyState === 'complete' ? location.href : '';";
// The delay before the first probe, between two probes, and between checks while the page is still
// loading.
constexpr guint SETTLE_RETRY_MS = 10;

gboolean send_probe(gpointer data);

// The probe has one owner at a time: the pending script call until now, this function from here
// on, and then either nobody or the next timer. The finish call comes before the staleness check
// because its result and error have to be freed either way. A failed script leaves `href` empty
// and so leads to another try.
void probe_answered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* probe = static_cast<SettleProbe*>(data);
    GError* error = nullptr;
    JSCValue* value = wk().webkit_web_view_call_async_javascript_function_finish(
        reinterpret_cast<WebKitWebView*>(source), result, &error);
    std::string href;
    if (value && wk().jsc_value_is_string(value)) {
        char* text = wk().jsc_value_to_string(value);
        href = text;
        g_free(text);
    }
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    auto w = probe->current();
    if (!w) {
        delete probe;
        return;
    }
    const char* wanted = wk().webkit_web_view_get_uri(w->view);
    // Both counters are needed. If the probe started at 4 calls seen and one more arrived and was
    // answered meanwhile, none is in flight but 5 have been seen, so the page is probed again.
    if (!href.empty() && wanted && href == wanted && *w->calls_in_flight == 0 &&
        w->calls_seen == probe->calls_seen) {
        // The callback is moved out and the probe deleted first, so nothing of the probe is in use
        // while the callback runs, even if it starts another wait.
        auto settled = std::move(probe->settled);
        delete probe;
        settled();
        return;
    }
    g_timeout_add(SETTLE_RETRY_MS, send_probe, probe);
}

// Runs as a timer. While the page loads, the same timer keeps firing and keeps the probe; once the
// script is started the probe belongs to probe_answered, so the timer must end, or two callbacks
// would hold the same probe.
gboolean send_probe(gpointer data) {
    auto* probe = static_cast<SettleProbe*>(data);
    auto w = probe->current();
    if (!w) {
        delete probe;
        return G_SOURCE_REMOVE;
    }
    if (wk().webkit_web_view_is_loading(w->view)) return G_SOURCE_CONTINUE; // asked again shortly
    // Taken before the script starts, so that a call arriving while the script waits for the fonts
    // shows up as a difference.
    probe->calls_seen = w->calls_seen;
    wk().webkit_web_view_call_async_javascript_function(
        w->view, SETTLE_SCRIPT, -1, nullptr, nullptr, nullptr, nullptr, probe_answered, probe);
    return G_SOURCE_REMOVE;
}

} // namespace

// Looks for a render node, such as renderD128; a directory with only card0 does not count, nor
// does a missing one. The answer is found once and kept, so a device that appears later goes
// unnoticed until the process restarts.
bool has_gpu() {
    static const bool found = [] {
        GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
        if (!dir) return false;
        bool any = false;
        while (const char* name = g_dir_read_name(dir))
            any = any || g_str_has_prefix(name, "renderD");
        g_dir_close(dir);
        return any;
    }();
    return found;
}

// Decides what is served, where pages may navigate and who may call commands, so a change here
// affects all three.
bool is_local_uri(const char* uri) {
    if (!uri) return false;
    std::string_view text(uri);
    static const std::string prefix = scheme_prefix();
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    // The prefix must end at the host's end: followed by "/a.html" or by nothing it matches,
    // followed by "x/a.html" it would be a different host and does not.
    return text.empty() || text.front() == '/';
}

// Returns null when WebKit could not be loaded, which is tested before any of its functions is
// used. The caller owns the returned context. `app` is handed to the scheme handler as a plain
// pointer.
WebKitWebContext* make_web_context(AppCore& app) {
    if (!webkit_api()) return nullptr;
    WebKitWebContext* context = wk().webkit_web_context_new();
    // Small local pages: no memory cache, no page cache, no cached web processes.
    wk().webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::string scheme(SCHEME);
    wk().webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &app,
                                                nullptr);
    WebKitSecurityManager* security = wk().webkit_web_context_get_security_manager(context);
    // Without this, WebKit could treat the scheme's resources as insecure content; the next call
    // makes the scheme take part in cross-origin requests under the CORS rules.
    wk().webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    wk().webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return context;
}

// The scripts and the message handler go into the content manager before the view is built around
// it, so they are in place for the first document. The signal handlers get the window as a plain
// pointer that holds no reference, so the window has to outlive their use. The new view has a
// floating reference, which the container it is put into takes over.
WebKitWebView* make_web_view(AppCore& app, const std::shared_ptr<WindowCore>& window) {
    WebKitUserContentManager* content = wk().webkit_user_content_manager_new();
    // Added in the order of the list and for the top frame only; a nested frame does not get the
    // API scripts. The manager keeps its own reference to each script.
    for (const auto& script : app.context.api_scripts) {
        WebKitUserScript* user_script = wk().webkit_user_script_new(
            script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        wk().webkit_user_content_manager_add_script(content, user_script);
        wk().webkit_user_script_unref(user_script);
    }
    wk().webkit_user_content_manager_register_script_message_handler_with_reply(
        content, MESSAGE_HANDLER, nullptr);
    // The part after "::" is the signal's detail and limits the callback to messages sent to this
    // handler.
    std::string signal = std::string("script-message-with-reply-received::") + MESSAGE_HANDLER;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), window.get());

    auto* view = reinterpret_cast<WebKitWebView*>(
        g_object_new(wk().webkit_web_view_get_type(), "web-context", app.web_context,
                     "user-content-manager", content, nullptr));
    // The view holds its own reference to the manager by now.
    g_object_unref(content);
    WebKitSettings* settings = wk().webkit_web_view_get_settings(view);
    wk().webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    wk().webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Without a GPU the page is drawn on the CPU into shared memory: no GL context in the UI
    // process.
    if (!has_gpu())
        wk().webkit_settings_set_hardware_acceleration_policy(
            settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Only the variable's presence counts: set to "0" or to nothing, it still turns the output on.
    if (g_getenv("TINKLET_WEBVIEW_CONSOLE"))
        wk().webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window.get());
    return view;
}

// A url containing "://" is loaded as it stands; anything else is taken as a path under our own
// host. "a.html" and "/a.html" give the same address, since one leading slash is dropped before
// one is added, and an empty url gives the root, which on_scheme_request serves as /index.html.
void load_page(WebKitWebView* view, const std::string& url) {
    std::string uri = url.find("://") != std::string::npos
                          ? url
                          : scheme_prefix() + "/" + url.substr(url.starts_with('/') ? 1 : 0);
    wk().webkit_web_view_load_uri(view, uri.c_str());
}

// Binds the wait to the page generation of this moment, so the window's generation has to be up to
// date before the call. `settled` runs at most once, from the main loop and never inside this
// call; it does not run at all if the page is replaced, the view goes away or the page is marked
// settled first. The call count of 0 is a placeholder that send_probe overwrites.
void wait_until_settled(const std::shared_ptr<WindowCore>& window, std::function<void()> settled) {
    auto* probe = new SettleProbe{window, window->page_generation, 0, std::move(settled)};
    g_timeout_add(SETTLE_RETRY_MS, send_probe, probe);
}

// Starts the script and returns at once; with no callback given, its result and any error in it
// are dropped. Without a view the script is discarded, not kept for later.
void evaluate_script(WindowCore& window, const std::string& script) {
    if (!window.view) return;
    wk().webkit_web_view_evaluate_javascript(window.view, script.c_str(), gssize(script.size()),
                                             nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace platform::desktop::detail
