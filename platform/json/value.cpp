#include "platform/json/value.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace platform::json {

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        std::vector<Value> old;
        take_children(old);
        data_ = std::move(other.data_);
        // `old` is dismantled by its elements' own destructors, which never recurse.
    }
    return *this;
}

Value::~Value() {
    std::vector<Value> pending;
    take_children(pending);
    while (!pending.empty()) {
        Value last = std::move(pending.back());
        pending.pop_back();
        last.take_children(pending);
    }
}

void Value::take_children(std::vector<Value>& into) noexcept {
    // Moving leaves the source vectors empty, so the values left behind own nothing.
    if (auto* items = std::get_if<Array>(&data_)) {
        for (auto& item : *items)
            if (item.as_array() || item.as_object()) into.push_back(std::move(item));
        items->clear();
    } else if (auto* members = std::get_if<Object>(&data_)) {
        for (auto& member : *members)
            if (member.value.as_array() || member.value.as_object())
                into.push_back(std::move(member.value));
        members->clear();
    }
}

namespace {

// Builds the tree from the parser's events. Containers are appended to their parent only
// after the parent's earlier elements, so the pointers on the stack stay valid: a parent
// grows again only once its open child has ended.
class TreeBuilder {
  public:
    using json = nlohmann::json;

    bool null() { return add(Value{}); }
    bool boolean(bool b) { return add(Value{b}); }
    bool number_integer(json::number_integer_t n) {
        return add(Value{Number{static_cast<double>(n), n}});
    }
    bool number_unsigned(json::number_unsigned_t n) {
        std::optional<std::int64_t> integer;
        if (n <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            integer = static_cast<std::int64_t>(n);
        return add(Value{Number{static_cast<double>(n), integer}});
    }
    bool number_float(json::number_float_t d, const json::string_t&) {
        return add(Value{Number{d, std::nullopt}});
    }
    bool string(json::string_t& s) { return add(Value{std::move(s)}); }
    bool binary(json::binary_t&) { return false; } // never produced by the text parser
    bool start_object(std::size_t) { return open(Value{Value::Object{}}); }
    bool key(json::string_t& k) {
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value{Value::Array{}}); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    Value take_root() { return std::move(root_); }
    const std::string& error() const { return error_; }

  private:
    bool add(Value v) {
        append(std::move(v));
        return true;
    }
    Value* append(Value v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Value& parent = *open_.back();
        if (auto* items = parent.as_array()) {
            items->push_back(std::move(v));
            return &items->back();
        }
        auto* members = parent.as_object();
        members->push_back(Value::Entry{std::move(pending_key_), std::move(v)});
        return &members->back().value;
    }
    bool open(Value v) {
        open_.push_back(append(std::move(v)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Value root_;
    std::vector<Value*> open_;
    std::string pending_key_;
    std::string error_;
};

} // namespace

Result<Value> parse(std::string_view text) {
    // The parser skips a UTF-8 byte-order mark on its own; strict JSON has none.
    if (text.starts_with("\xEF\xBB\xBF")) return make_error("byte-order mark before the document");
    // The parser takes a zero byte for the end of the input. Valid JSON holds none (not even
    // inside a string, where control characters must be escaped), so one is an error.
    if (text.find('\0') != std::string_view::npos) return make_error("zero byte in the document");
    TreeBuilder builder;
    const bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                              nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) return make_error(builder.error().empty() ? "invalid JSON" : builder.error());
    return builder.take_root();
}

} // namespace platform::json
