/*
 * Appends JSON text to a string the caller owns, never clearing what it already holds. Floats and
 * doubles go through one template that takes the shortest digits from std::to_chars and lays them
 * out again in a fixed notation. ObjectWriter adds only braces, separators and keys: the caller
 * appends one value after each key call and finishes with end, as no destructor closes the object.
 */
#include "platform/json/write.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace platform::json {

void write_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Plain char may be signed, which would make UTF-8 bytes from 0x80 up negative and send
        // them into the control-character branch.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += HEX[byte >> 4];
                out += HEX[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

namespace {

// Both precisions share the layout; only the shortest digits differ.
template <class Float> void write_shortest(std::string& out, Float value) {
    // JSON has no spelling for infinity or NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == Float{0}) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits in scientific form, e.g. "-2.5e-07", then laid out anew.
    char buffer[32];
    // The value keeps its own type here: 0.1f gives the single digit 1, whereas widened to double
    // it would need many more.
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, ec == std::errc{} ? static_cast<std::size_t>(end - buffer) : 0);
    if (sci.starts_with('-')) {
        out += '-';
        sci.remove_prefix(1);
    }
    // For 2.5e-07 this leaves the digits 25 and the exponent -7, the place of the first digit.
    const auto e_at = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e_at))
        if (c != '.') digits += c;
    const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());

    if (exponent >= -6 && exponent <= 12) {
        if (exponent < 0) {
            out += "0.";
            // Digits 25 with exponent -3 get two zeros: 0.0025.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            // Number of digits before the point. With exponent 2 it is 3, so 15 is padded to 150.0
            // and 12345 is split into 123.45.
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, whole);
                out += '.';
                out.append(digits, whole);
            }
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    // Written from the integer, so the zero padding of to_chars is gone: e-07 becomes e-7.
    out += std::to_string(std::abs(exponent));
}

} // namespace

void write_single(std::string& out, float value) {
    write_shortest(out, value);
}

void write_double(std::string& out, double value) {
    write_shortest(out, value);
}

void write_int(std::string& out, std::int64_t value) {
    out += std::to_string(value);
}

void write_bool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

// Keeps a reference, so the string must outlive the writer.
ObjectWriter::ObjectWriter(std::string& out, Style style) : out_(out), style_(style) {
    out_ += style_ == Style::Indented ? "{\n" : "{";
}

std::string& ObjectWriter::key(std::string_view name) {
    // The separator goes before every key but the first, so none is left hanging at the end.
    if (!first_) out_ += style_ == Style::Indented ? ",\n" : ",";
    first_ = false;
    if (style_ == Style::Indented) out_ += "  ";
    write_string(out_, name);
    out_ += style_ == Style::Indented ? ": " : ":";
    return out_;
}

void ObjectWriter::end() {
    // An empty indented object already has the line feed from the constructor; a second one would
    // leave a blank line.
    if (style_ == Style::Indented && !first_) out_ += '\n';
    out_ += '}';
}

} // namespace platform::json
