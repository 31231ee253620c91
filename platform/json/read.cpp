#include "platform/json/read.h"

#include <cmath>
#include <limits>

namespace platform::json {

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

Result<std::int32_t> read_int32(const Value& value) {
    const auto* n = value.as_number();
    if (!n || !n->integer) return make_error("expected an integer");
    if (*n->integer < std::numeric_limits<std::int32_t>::min() ||
        *n->integer > std::numeric_limits<std::int32_t>::max())
        return make_error("integer out of range");
    return static_cast<std::int32_t>(*n->integer);
}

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
    if (std::fabs(value) >= OVERFLOW_FROM)
        return std::signbit(value) ? -std::numeric_limits<float>::infinity()
                                   : std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace platform::json
