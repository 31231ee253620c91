/*
 * Finds where the members of a JSON object's text begin and end, parses single values, and turns
 * parsed values into plain C++ types. split_object only scans: it steps over each value by its
 * brackets and quotes and hands the text back, so a caller parses it afterwards with
 * parse_page_value, which split_object itself uses for the keys. parse_page_value tries the strict
 * parser first and falls back to its own handling of numbers and strings only when that fails. The
 * read functions then take the resulting Value and give an error when its kind does not fit.
 * Nothing is kept between calls.
 */
#include "platform/json/read.h"

#include <cmath>
#include <limits>
#include <optional>

namespace platform::json {

namespace {

constexpr auto NOT_FOUND = std::string_view::npos;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at]))
        ++at;
    return at;
}

// Strips only the four spaces JSON knows; text made of nothing else gives an empty view.
std::string_view trimmed(std::string_view text) {
    const std::size_t from = skip_space(text, 0);
    std::size_t to = text.size();
    while (to > from && is_space(text[to - 1]))
        --to;
    return text.substr(from, to - from);
}

// Just past the closing quote of the string that starts at `at`; NOT_FOUND when it never ends.
std::size_t string_end(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        // The character after a backslash is skipped unseen, so in "a\"b" the middle quote does
        // not end the string. A backslash as the last character moves past the end and gives
        // NOT_FOUND.
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return NOT_FOUND;
}

// Just past the value that starts at `at`: a string, an array or object (brackets counted
// outside strings), or anything else up to the next space, comma or closing bracket.
std::size_t value_end(std::string_view text, std::size_t at) {
    if (at >= text.size()) return NOT_FOUND;
    if (text[at] == '"') return string_end(text, at);
    if (text[at] == '{' || text[at] == '[') {
        // One counter serves both bracket kinds, so mismatched pairs such as [} pass here and are
        // refused only when the value is parsed. For [1,"]"] the string is jumped from index 3 to
        // 6, its bracket is never counted, and the result is 7.
        int depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                at = string_end(text, at);
                if (at == NOT_FOUND) return NOT_FOUND;
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return at + 1;
            ++at;
        }
        return NOT_FOUND;
    }
    const std::size_t from = at;
    while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != '}' &&
           text[at] != ']')
        ++at;
    // An empty run means no value stood here, which is what makes {"a":} malformed.
    return at == from ? NOT_FOUND : at;
}

// A number as the JSON grammar writes it.
bool is_number_text(std::string_view text) {
    std::size_t at = 0;
    auto digits = [&] {
        const std::size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        return at > from;
    };
    if (at < text.size() && text[at] == '-') ++at;
    // A leading zero must stand alone: for 01 the scan stops at index 1, and the final length
    // check refuses it.
    if (at < text.size() && text[at] == '0')
        ++at;
    else if (!digits())
        return false;
    // The comma operator steps over the point before digits are demanded, so 1. fails while 1.5
    // passes.
    if (at < text.size() && text[at] == '.' && (++at, !digits())) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (!digits()) return false;
    }
    return at == text.size();
}

// The code unit of the escape "\uXXXX" at `at`, or none.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
    // The length is tested first, so a caller may pass a position at or near the end of the text;
    // pair_surrogates does so when it looks for a second half.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        unit <<= 4;
        if (c >= '0' && c <= '9')
            unit |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            unit |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            unit |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return unit;
}

// The string's text with every escaped surrogate that has no partner written as \ufffd.
std::string pair_surrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] != '\\') {
            out += text[at++];
            continue;
        }
        const auto unit = unicode_escape(text, at);
        if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
            out.append(text.substr(at, 2)); // any other escape
            at += 2;
            continue;
        }
        // Only a high half (D800 to DBFF) looks ahead for a partner; a low half met first is
        // already alone.
        const auto low = *unit < 0xDC00 ? unicode_escape(text, at + 6) : std::nullopt;
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            out.append(text.substr(at, 12));
            at += 12;
        } else {
            out += "\\ufffd";
            at += 6;
        }
    }
    return out;
}

} // namespace

// On every way out of the loop that is not an error, `at` rests on the closing brace, which the
// last check relies on to demand that only space follows. Keys given twice are both returned.
Result<std::vector<RawMember>> split_object(std::string_view text) {
    const auto malformed = [] { return make_error("expected a JSON object"); };
    std::vector<RawMember> members;
    std::size_t at = skip_space(text, 0);
    if (at == text.size() || text[at] != '{') return malformed();
    at = skip_space(text, at + 1);
    const bool no_members = at < text.size() && text[at] == '}';
    while (!no_members) {
        if (at >= text.size() || text[at] != '"') return malformed();
        const std::size_t key_end = string_end(text, at);
        if (key_end == NOT_FOUND) return malformed();
        // The slice starts with a quote, so a successful parse is certain to hold a string and
        // as_string below cannot be null. A failure is not reported at once, because the value
        // must still be stepped over to reach the next member.
        auto key = parse_page_value(text.substr(at, key_end - at));
        at = skip_space(text, key_end);
        if (at >= text.size() || text[at] != ':') return malformed();
        at = skip_space(text, at + 1);
        const std::size_t end = value_end(text, at);
        if (end == NOT_FOUND) return malformed();
        if (key) members.push_back({*key->as_string(), std::string(text.substr(at, end - at))});
        at = skip_space(text, end);
        if (at < text.size() && text[at] == ',') {
            // The loop demands a quote next, so a trailing comma as in {"a":1,} is malformed.
            at = skip_space(text, at + 1);
            continue;
        }
        if (at < text.size() && text[at] == '}') break;
        return malformed();
    }
    if (skip_space(text, at + 1) != text.size()) return malformed();
    return members;
}

// The fallbacks apply to the value itself, not to items nested in an array or object. 1e999
// becomes infinity without an integer, so read_int32 refuses it while read_single passes the
// infinity on. If the repaired string fails too, the first error is returned, which concerns the
// text as given.
Result<Value> parse_page_value(std::string_view text) {
    auto strict = parse(text);
    if (strict) return strict;
    const std::string_view value = trimmed(text);
    // The strict parser refuses a number that the grammar allows only when it is beyond the
    // double range.
    if (is_number_text(value))
        return Value{Number{value.front() == '-' ? -std::numeric_limits<double>::infinity()
                                                 : std::numeric_limits<double>::infinity(),
                            std::nullopt}};
    if (value.starts_with('"')) {
        if (auto paired = parse(pair_surrogates(value))) return paired;
    }
    return strict;
}

Result<bool> read_bool(const Value& value) {
    if (const bool* b = value.as_bool()) return *b;
    return make_error("expected true or false");
}

Result<std::string> read_string(const Value& value) {
    if (const auto* s = value.as_string()) return *s;
    return make_error("expected a string");
}

Result<float> read_single(const Value& value) {
    if (const auto* n = value.as_number()) return to_single(n->value);
    return make_error("expected a number");
}

// 1.0 and 1e3 carry no integer and are refused. The range is compared in 64 bits before the cast,
// so 2147483648 is an error and does not wrap.
Result<std::int32_t> read_int32(const Value& value) {
    const auto* n = value.as_number();
    if (!n || !n->integer) return make_error("expected an integer");
    if (*n->integer < std::numeric_limits<std::int32_t>::min() ||
        *n->integer > std::numeric_limits<std::int32_t>::max())
        return make_error("integer out of range");
    return static_cast<std::int32_t>(*n->integer);
}

// Accepts "off" and {"off":null} alike. The view points into the value's own string or key, so it
// must not be used once that value is changed or destroyed.
Result<std::string_view> read_name(const Value& value) {
    if (const auto* s = value.as_string()) return std::string_view{*s};
    if (const auto* members = value.as_object();
        members && members->size() == 1 && members->front().value.is_null())
        return std::string_view{members->front().key};
    return make_error("expected a name");
}

float to_single(double value) noexcept {
    // Converting a double beyond the float range is undefined behaviour in C++, so the
    // overflow is decided here: from the midpoint between FLT_MAX and 2^128 on, IEEE
    // round-to-nearest gives infinity.
    constexpr double OVERFLOW_FROM = 0x1.ffffffp+127;
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // The midpoint itself counts as overflow, because round-to-nearest sends that tie to the even
    // neighbour, 2^128.
    if (std::fabs(value) >= OVERFLOW_FROM)
        return std::signbit(value) ? -std::numeric_limits<float>::infinity()
                                   : std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace platform::json
