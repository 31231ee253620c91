/*
 * Compares the exact text produced for floats, strings and objects, since both the digits and the
 * layout are part of what is promised. The write functions put their text into a string passed by
 * the caller, which lets ObjectWriter::key hand that string on for the value. A second float test
 * reads the text back and expects the same number.
 */
#include "platform/json/write.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace platform::json {
namespace {

std::string single(float f) {
    std::string out;
    write_single(out, f);
    return out;
}

TEST(WriteSingle, ShortestDigitsInThePlainOrExponentForm) {
    struct Case {
        float value;
        const char* text;
    };
    // The rows fix where the form changes: 0.000001 and 1e12 are still plain, 1e-7 and 1e13 take
    // an exponent. A whole number in plain form ends in .0, and infinities and NaN become null
    // because JSON has no number for them. The smallest subnormal is about 1.4e-45, yet 1e-45 is
    // enough to read back as the same float.
    for (const Case c : {Case{0.8f, "0.8"},
                         Case{0.45f, "0.45"},
                         Case{1.0f, "1.0"},
                         Case{0.0f, "0.0"},
                         Case{0.07f, "0.07"},
                         Case{10.0f, "10.0"},
                         Case{1.5f, "1.5"},
                         Case{-1.5f, "-1.5"},
                         Case{0.75f, "0.75"},
                         Case{123456.79f, "123456.79"},
                         Case{0.000001f, "0.000001"},
                         Case{0.0000015f, "0.0000015"},
                         Case{1e-7f, "1e-7"},
                         Case{2.5e-7f, "2.5e-7"},
                         Case{-2.5e-7f, "-2.5e-7"},
                         Case{1e12f, "1000000000000.0"},
                         Case{1.5e12f, "1500000000000.0"},
                         Case{1e13f, "1e+13"},
                         Case{std::numeric_limits<float>::max(), "3.4028235e+38"},
                         Case{std::numeric_limits<float>::denorm_min(), "1e-45"},
                         Case{std::numeric_limits<float>::infinity(), "null"},
                         Case{-std::numeric_limits<float>::infinity(), "null"},
                         Case{std::numeric_limits<float>::quiet_NaN(), "null"}})
        EXPECT_EQ(single(c.value), c.text) << c.text;
}

TEST(WriteSingle, ReadsBackAsTheSameFloat) {
    // A spread of bit patterns over every exponent, both signs.
    for (std::uint32_t bits = 1; bits < 0x7f800000u; bits += 0x00012345u) {
        // The loop stops below 0x7f800000, the pattern of infinity, so each value is finite. One
        // exponent spans 0x800000 patterns, and a step of 0x12345 lands in it at least 112 times.
        // Setting the top bit gives the negative twin.
        for (const std::uint32_t sign : {0u, 0x80000000u}) {
            const float f = std::bit_cast<float>(bits | sign);
            const std::string text = single(f);
            EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
            // A point or an exponent marks the text as a float, so the parser does not record it
            // as an integer.
            ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
        }
    }
}

TEST(WriteString, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::string_view text;
        const char* json;
    };
    // The row starting with NUL needs an explicit length of 3, since a C string would end at once.
    // The slash, 0x7f and the UTF-8 bytes of é pass through unescaped.
    for (const Case c : {Case{"piano", R"("piano")"}, Case{"a\"b\\c", R"("a\"b\\c")"},
                         Case{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
                         Case{std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
                         Case{"/ \x7f \xc3\xa9", "\"/ \x7f \xc3\xa9\""}, Case{"", R"("")"}}) {
        std::string out;
        write_string(out, c.text);
        EXPECT_EQ(out, c.json);
    }
}

TEST(ObjectWriter, CompactAndIndentedLayouts) {
    for (const auto style : {ObjectWriter::Style::Compact, ObjectWriter::Style::Indented}) {
        std::string out;
        ObjectWriter w(out, style);
        // key() writes the separator and the name, then returns the output for the value, so
        // exactly one value must be written after each key and before the next call.
        write_int(w.key("n"), -30);
        write_bool(w.key("b"), false);
        write_null(w.key("x"));
        // The closing brace is written here, so out is not a complete object until end() has run.
        w.end();
        EXPECT_EQ(out, style == ObjectWriter::Style::Compact
                           ? R"({"n":-30,"b":false,"x":null})"
                           : "{\n  \"n\": -30,\n  \"b\": false,\n  \"x\": null\n}");
    }
}

} // namespace
} // namespace platform::json
