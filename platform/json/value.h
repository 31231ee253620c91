#pragma once
// A parsed JSON document as a plain tree, and the strict parser that builds it.
//
// The tree keeps what the program's readers need and a general-purpose JSON type hides: every
// member of an object in file order (a key given twice stays twice, so a reader can reject a
// known key given twice), and whether a number was written as a plain integer.

#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::json {

struct Number {
    double value = 0.0;
    // Present when the text was an integer (no fraction, no exponent) that fits 64 bits.
    std::optional<std::int64_t> integer;
};

class Value {
  public:
    enum class Kind { Null, Bool, Number, String, Array, Object };
    struct Entry;
    using Array = std::vector<Value>;
    using Object = std::vector<Entry>;

    Value() = default;
    explicit Value(bool b);
    explicit Value(Number n);
    explicit Value(std::string s);
    explicit Value(Array a);
    explicit Value(Object o);
    Value(Value&&) noexcept;
    Value& operator=(Value&&) noexcept;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    // Deep documents are taken apart without recursion, so nesting depth never costs stack.
    ~Value();

    Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    const bool* as_bool() const noexcept { return std::get_if<bool>(&data_); }
    const Number* as_number() const noexcept { return std::get_if<Number>(&data_); }
    const std::string* as_string() const noexcept { return std::get_if<std::string>(&data_); }
    const Array* as_array() const noexcept { return std::get_if<Array>(&data_); }
    const Object* as_object() const noexcept { return std::get_if<Object>(&data_); }
    Array* as_array() noexcept { return std::get_if<Array>(&data_); }
    Object* as_object() noexcept { return std::get_if<Object>(&data_); }

  private:
    void take_children(std::vector<Value>& into) noexcept;
    std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

struct Value::Entry {
    std::string key; // escapes decoded
    Value value;
};

// Defined here, where Entry is complete.
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(Number n) : data_(n) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}
inline Value::Value(Value&&) noexcept = default;

// Parses one JSON document by RFC 8259, strictly: no byte-order mark, no comments, no trailing
// commas, nothing but space, tab, line feed and carriage return around the document, strings
// in valid UTF-8, and no number too large for a double.
Result<Value> parse(std::string_view text);

} // namespace platform::json
