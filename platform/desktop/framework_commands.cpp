// The layer's own commands ("plugin:<group>|<command>") that the panel's page and its grants
// use: the event group, the app group's identity and the window group's queries. Each call is
// checked against the context's command authority first. Granted commands that the layer does
// not provide are answered with a rejection that names them.

#include "platform/desktop/app_core.h"

#include <nlohmann/json.hpp>

#include <map>

namespace platform::desktop::detail {

namespace {

using nlohmann::json;

struct CommandError {
    std::string message;
};

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json arguments(const Invocation& call) {
    if (call.payload.kind == Payload::Kind::Bytes)
        throw CommandError{"command " + call.name + " expects JSON arguments, not bytes"};
    json args = json::parse(call.payload.json, nullptr, false);
    return args.is_object() ? args : json::object();
}

const json& required(const json& args, const Invocation& call, const char* key) {
    auto found = args.find(key);
    if (found == args.end())
        throw CommandError{"invalid args `" + std::string(key) + "` for command `" + call.name +
                           "`: command " + call.name + " missing required key " + key};
    return *found;
}

std::string event_name(const json& args, const Invocation& call) {
    const json& event = required(args, call, "event");
    if (!event.is_string() || !EventRegistry::valid_name(event.get<std::string>()))
        throw CommandError{"invalid args `event` for command `" + call.name +
                           "`: event names hold only letters, digits, '-', '/', ':' and '_'"};
    return event.get<std::string>();
}

std::int64_t integer(const json& args, const Invocation& call, const char* key) {
    const json& value = required(args, call, key);
    if (!value.is_number_integer())
        throw CommandError{"invalid args `" + std::string(key) + "` for command `" + call.name +
                           "`: expected an integer"};
    return value.get<std::int64_t>();
}

json size_json(PhysicalSize s) {
    return {{"width", s.width}, {"height", s.height}};
}
json position_json(PhysicalPosition p) {
    return {{"x", p.x}, {"y", p.y}};
}
json monitor_json(const std::optional<Monitor>& m) {
    if (!m) return nullptr;
    return {{"name", m->name},
            {"position", position_json(m->position)},
            {"size", size_json(m->size)},
            {"workArea",
             {{"position", position_json(m->work_position)}, {"size", size_json(m->work_size)}}},
            {"scaleFactor", m->scale_factor}};
}

template <class T> const T& value_of(const Result<T>& result) {
    if (!result) throw CommandError{result.error()};
    return *result;
}

Window target_window(AppCore& app, const Invocation& call, const json& args) {
    std::string label = call.window_label;
    if (auto found = args.find("label"); found != args.end() && found->is_string())
        label = found->get<std::string>();
    auto window = app.find_window(label);
    if (!window) throw CommandError{"window not found: " + label};
    return Window(window);
}

using Body = std::function<json(AppCore&, const Invocation&, const json&)>;
using WindowQuery = std::function<json(const Window&, const WindowDefinition&)>;

Body window_query(WindowQuery query) {
    return [query = std::move(query)](AppCore& app, const Invocation& call, const json& args) {
        Window window = target_window(app, call, args);
        WindowDefinition definition;
        if (auto core = app.find_window(window.label())) definition = core->definition;
        return query(window, definition);
    };
}

const std::map<std::string, Body, std::less<>>& commands() {
    static const std::map<std::string, Body, std::less<>> table = {
        {"plugin:event|listen",
         [](AppCore& app, const Invocation& call, const json& args) -> json {
             std::string event = event_name(args, call);
             std::int64_t handler = integer(args, call, "handler");
             app.events.listen(call.window_label, event, handler);
             return handler;
         }},
        {"plugin:event|unlisten",
         [](AppCore& app, const Invocation& call, const json& args) -> json {
             std::string event = event_name(args, call);
             app.events.unlisten(call.window_label, event, integer(args, call, "eventId"));
             return nullptr;
         }},
        {"plugin:event|emit",
         [](AppCore& app, const Invocation& call, const json& args) -> json {
             std::string event = event_name(args, call);
             json payload = args.contains("payload") ? args["payload"] : json(nullptr);
             auto sent = app.handle().emit(event, dump(payload));
             if (!sent) throw CommandError{sent.error()};
             return nullptr;
         }},
        {"plugin:event|emit_to",
         [](AppCore& app, const Invocation& call, const json& args) -> json {
             const json& target = required(args, call, "target");
             std::string label;
             if (target.is_string()) {
                 label = target.get<std::string>();
             } else if (target.is_object() && target.contains("label") &&
                        target["label"].is_string()) {
                 label = target["label"].get<std::string>();
             } else {
                 throw CommandError{"invalid args `target` for command `" + call.name +
                                    "`: expected a window label"};
             }
             std::string event = event_name(args, call);
             json payload = args.contains("payload") ? args["payload"] : json(nullptr);
             auto sent = app.handle().emit_to(label, event, dump(payload));
             if (!sent) throw CommandError{sent.error()};
             return nullptr;
         }},
        {"plugin:app|name",
         [](AppCore& app, const Invocation&, const json&) -> json {
             return app.context.config.product_name;
         }},
        {"plugin:app|version",
         [](AppCore& app, const Invocation&, const json&) -> json {
             return app.context.config.version;
         }},
        {"plugin:app|identifier",
         [](AppCore& app, const Invocation&, const json&) -> json {
             return app.context.config.identifier;
         }},
        {"plugin:window|scale_factor",
         window_query([](const Window& w, const WindowDefinition&) -> json {
             return value_of(w.scale_factor());
         })},
        {"plugin:window|inner_size",
         window_query([](const Window& w, const WindowDefinition&) -> json {
             return size_json(value_of(w.inner_size()));
         })},
        {"plugin:window|outer_size",
         window_query([](const Window& w, const WindowDefinition&) -> json {
             return size_json(value_of(w.outer_size()));
         })},
        {"plugin:window|inner_position",
         window_query([](const Window& w, const WindowDefinition&) -> json {
             return position_json(value_of(w.inner_position()));
         })},
        {"plugin:window|outer_position",
         window_query([](const Window& w, const WindowDefinition&) -> json {
             return position_json(value_of(w.outer_position()));
         })},
        {"plugin:window|is_visible",
         window_query([](const Window& w, const WindowDefinition&) -> json {
             return value_of(w.is_visible());
         })},
        {"plugin:window|is_focused",
         window_query([](const Window& w, const WindowDefinition&) -> json {
             return value_of(w.is_focused());
         })},
        {"plugin:window|title", window_query([](const Window& w, const WindowDefinition&) -> json {
             return value_of(w.title());
         })},
        {"plugin:window|current_monitor",
         window_query([](const Window& w, const WindowDefinition&) -> json {
             return monitor_json(value_of(w.current_monitor()));
         })},
        {"plugin:window|primary_monitor",
         window_query([](const Window& w, const WindowDefinition&) -> json {
             return monitor_json(value_of(w.primary_monitor()));
         })},
        {"plugin:window|is_decorated",
         window_query(
             [](const Window&, const WindowDefinition& d) -> json { return d.decorations; })},
        {"plugin:window|is_resizable",
         window_query(
             [](const Window&, const WindowDefinition& d) -> json { return d.resizable; })},
        {"plugin:window|is_maximizable",
         window_query(
             [](const Window&, const WindowDefinition& d) -> json { return d.maximizable; })},
        {"plugin:window|is_minimizable",
         window_query(
             [](const Window&, const WindowDefinition& d) -> json { return d.minimizable; })},
        {"plugin:window|is_closable",
         window_query([](const Window&, const WindowDefinition& d) -> json { return d.closable; })},
    };
    return table;
}

} // namespace

void run_framework_command(AppCore& app, Invocation& call) {
    const std::string& key = call.name;
    if (!app.context.authority) {
        call.reply.reject("Command " + key + " not allowed by ACL");
        return;
    }
    auto allowed = app.context.authority->check(key, CallOrigin{call.window_label, true});
    if (!allowed) {
        call.reply.reject(allowed.error());
        return;
    }
    const auto& table = commands();
    auto found = table.find(key);
    if (found == table.end()) {
        call.reply.reject("Command " + key + " is not available in this program");
        return;
    }
    try {
        call.reply.resolve(dump(found->second(app, call, arguments(call))));
    } catch (const CommandError& e) {
        call.reply.reject(e.message);
    }
}

} // namespace platform::desktop::detail
