/*
 * Turns the payload of a panel call into typed values or into the rejection text for the page. The
 * constructor splits the JSON object into undecoded members once; a getter then has member() find
 * and parse the one it wants, tests its type and converts it. Rejections made here are worded by
 * reject(), which puts the key and the command in front of the cause. The getters change nothing,
 * so they may be called in any order, and a caller's order decides which of several bad arguments
 * is reported.
 */
#include "app/panel/arguments.h"

#include "platform/json/read.h"
#include "platform/json/write.h"

namespace app::panel {

using platform::make_error;
using platform::json::Value;

namespace {

// What a member holds, for the rejection of a wrong type: `string "loud"`, `integer 1`.
std::string found_text(const Value& value) {
    // Filled in by the number and string cases alone; the other kinds return a fixed text.
    std::string out;
    switch (value.kind()) {
    case Value::Kind::Null:
        return "null";
    case Value::Kind::Bool:
        return *value.as_bool() ? "boolean true" : "boolean false";
    case Value::Kind::Number:
        // The kind is already known to be Number, so the pointer is dereferenced without a test. A
        // number with an integer form is shown by its digits, any other through write_double.
        if (const auto& number = *value.as_number(); number.integer) {
            out = "integer " + std::to_string(*number.integer);
        } else {
            out = "number ";
            platform::json::write_double(out, number.value);
        }
        return out;
    case Value::Kind::String:
        out = "string ";
        platform::json::write_string(out, *value.as_string());
        return out;
    case Value::Kind::Array:
        return "an array";
    case Value::Kind::Object:
        return "an object";
    }
    // Reached only by a kind outside the enumerators; it gives every path a return value.
    return "a value";
}

// For the text "loud" where a number belongs: `invalid type: string "loud", expected a number`.
std::string wrong_type(const Value& value, std::string_view expected) {
    return "invalid type: " + found_text(value) + ", expected " + std::string(expected);
}

// `name` is the page's own text and gets its quotes from write_string; `accepted` is inserted as
// it stands and must bring its own.
std::string unknown_name(std::string_view name, std::string_view accepted) {
    std::string out = "unknown name ";
    platform::json::write_string(out, name);
    out += ", expected one of ";
    out += accepted;
    return out;
}

// These two lists serve the message alone. What is accepted is decided by layout_from_text and
// style_from_text, so a new name there has to be added here by hand.
constexpr std::string_view LAYOUT_NAMES = "\"melodic\", \"chromatic\"";
constexpr std::string_view STYLE_NAMES = "\"classical\", \"waltz\", \"jazz\", \"orchestral\", "
                                         "\"epic\", \"ambient\", \"lofi\", \"acoustic\"";

} // namespace

// Also used by the dispatcher for the argument `state`, so that a missing state reads like a bad
// value argument.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += command;
    out += "`: ";
    out += cause;
    return out;
}

Arguments::Arguments(std::string_view command, const CommandPayload& payload)
    : command_(command), bytes_(payload.kind == CommandPayload::Kind::Bytes) {
    // Bytes leave members_ empty; bytes_ lets member() tell this case from a key that is merely
    // missing.
    if (bytes_) return;
    // The reason for a failed split is dropped here. A required key then counts as missing, and an
    // optional one as left out.
    if (auto members = platform::json::split_object(payload.json)) members_ = std::move(*members);
}

platform::Error Arguments::reject(std::string_view key, std::string_view cause) const {
    return make_error(invalid_args_text(key, command_, cause));
}

platform::Result<std::optional<Value>> Arguments::member(std::string_view key,
                                                         bool optional) const {
    // Tested before `optional` is looked at: a bytes payload is rejected even for a key that may
    // be missing, so style() does not turn it into None.
    if (bytes_)
        return reject(key, "command " + command_ + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload");
    const platform::json::RawMember* found = nullptr;
    // As in a JavaScript object, the last of two equal keys counts.
    for (const auto& entry : members_)
        if (entry.key == key) found = &entry;
    // A missing optional key is a success holding an empty optional, which keeps it apart from an
    // error. With `optional` false, a success always holds a value.
    if (!found) {
        if (optional) return std::optional<Value>();
        return reject(key, "command " + command_ + " missing required key " + std::string(key));
    }
    // The member's text is parsed only now, so a malformed value rejects the call under its own
    // key, with the parser's text as the cause.
    auto value = platform::json::parse_page_value(found->value);
    if (!value) return reject(key, value.error());
    return std::optional<Value>(std::move(*value));
}

platform::Result<bool> Arguments::boolean(std::string_view key) const {
    auto value = member(key, false);
    // The error from member() already names the key and the command; passing it through reject()
    // would put the prefix in front twice. The getters below do the same.
    if (!value) return make_error(value.error());
    // Two steps lead to the value, through the Result and the optional. The second needs no test
    // because the key was asked for as required.
    if (const bool* b = (*value)->as_bool()) return *b;
    return reject(key, wrong_type(**value, "a boolean"));
}

platform::Result<float> Arguments::number(std::string_view key) const {
    auto value = member(key, false);
    if (!value) return make_error(value.error());
    if (const auto* n = (*value)->as_number()) return platform::json::to_single(n->value);
    return reject(key, wrong_type(**value, "a number"));
}

platform::Result<std::string> Arguments::text(std::string_view key) const {
    auto value = member(key, false);
    if (!value) return make_error(value.error());
    if (const auto* s = (*value)->as_string()) return *s;
    return reject(key, wrong_type(**value, "a string"));
}

platform::Result<core::instruments::Layout> Arguments::layout(std::string_view key) const {
    auto value = member(key, false);
    if (!value) return make_error(value.error());
    const auto* name = (*value)->as_string();
    if (!name) return reject(key, wrong_type(**value, "a layout name"));
    // A string that names no layout gets the list of accepted names, while a value that is no
    // string was rejected above by its type.
    if (auto layout = core::instruments::layout_from_text(*name)) return *layout;
    return reject(key, unknown_name(*name, LAYOUT_NAMES));
}

platform::Result<core::backing::BackingStyle> Arguments::style(std::string_view key) const {
    auto value = member(key, true);
    if (!value) return make_error(value.error());
    // The empty optional must be tested first, since is_null() needs a value to look at. Null is
    // accepted here, before the string test below would reject it as a wrong type.
    if (!*value || (*value)->is_null()) return core::backing::BackingStyle::None;
    const auto* name = (*value)->as_string();
    if (!name) return reject(key, wrong_type(**value, "a style name or null"));
    if (auto style = core::backing::style_from_text(*name)) return *style;
    return reject(key, unknown_name(*name, STYLE_NAMES));
}

} // namespace app::panel
