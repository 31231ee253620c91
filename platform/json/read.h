#pragma once
// Reading records out of a parsed document. A record is an object whose known keys are matched
// byte for byte (others are skipped, a known key given twice is an error), or an array of its
// values in field order. Every reader gives an error rather than guess: the program's files
// are discarded whole when any part of them is wrong.

#include "platform/json/value.h"
#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

// Bit i is set when field i was given.
using FieldMask = std::uint64_t;

// Calls `read_field(index, value)` (returning Result<void>) for every field the record gives,
// in the order given, and stops at the first error. At most 64 fields.
template <class ReadField>
Result<FieldMask> read_record(const Value& record, std::span<const std::string_view> keys,
                              ReadField&& read_field) {
    FieldMask given = 0;
    if (const auto* items = record.as_array()) {
        if (items->size() > keys.size()) return make_error("too many values in a record");
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (auto r = read_field(i, (*items)[i]); !r) return make_error(r.error());
            given |= FieldMask{1} << i;
        }
        return given;
    }
    const auto* members = record.as_object();
    if (!members) return make_error("a record must be an object or an array");
    for (const auto& member : *members) {
        std::size_t i = 0;
        while (i < keys.size() && keys[i] != member.key)
            ++i;
        if (i == keys.size()) continue;
        if (given & (FieldMask{1} << i)) return make_error("\"" + member.key + "\" given twice");
        if (auto r = read_field(i, member.value); !r)
            return make_error("\"" + member.key + "\": " + r.error());
        given |= FieldMask{1} << i;
    }
    return given;
}

Result<bool> read_bool(const Value& value);
Result<std::string> read_string(const Value& value);
// Any number, read as a double and rounded to single precision.
Result<float> read_single(const Value& value);
// Only an integer written without fraction or exponent, within the 32-bit range.
Result<std::int32_t> read_int32(const Value& value);
// A name: a string, or an object with exactly one key (the name) whose value is null.
Result<std::string_view> read_name(const Value& value);

// One member of a JSON object, its value still as text.
struct RawMember {
    std::string key;   // escapes decoded
    std::string value; // the value's text, not yet checked
};

// Splits the text of one JSON object into its members, in the order given, checking only the
// object's own structure: braces, keys, colons, commas and where each value ends. Each value
// is decoded later on its own (parse_page_value), so that a member its reader refuses hides
// no other member. A member whose key cannot be decoded is left out. Fails for anything but
// an object.
Result<std::vector<RawMember>> split_object(std::string_view text);

// Parses one value as `parse` does, but reads two things that the JSON of a web page can hold
// as the page means them: a number beyond the double range is an infinity of its sign, and an
// escaped surrogate without its partner is U+FFFD (as the page's own conversion of such a
// string to UTF-8 gives it).
Result<Value> parse_page_value(std::string_view text);

// Rounds to single precision as the hardware does; a magnitude too large for a float becomes
// an infinity of its sign.
float to_single(double value) noexcept;

} // namespace platform::json
