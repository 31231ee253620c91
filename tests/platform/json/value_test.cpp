/*
 * Checks which texts the strict parser accepts and what the resulting tree keeps: member order,
 * repeated keys, and whether a number was written as an integer. The as_ accessors return a
 * pointer that is null for another type, so tests assert on it before reading through it. The last
 * two tests use very deep nesting to exercise building, destroying and replacing a tree.
 */
#include "platform/json/value.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::json {
namespace {

struct ParseCase {
    // A std::string rather than a C string because one case holds a NUL byte after "[1]", which
    // must reach the parser as a fourth character.
    std::string text;
    bool ok;
};

class ParseStrictness : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseStrictness, AcceptsOnlyStrictJson) {
    const auto& c = GetParam();
    const auto result = parse(c.text);
    EXPECT_EQ(result.ok(), c.ok) << testing::PrintToString(c.text)
                                 << (result.ok() ? "" : " -> " + result.error());
}

// Only space, tab, CR and LF count as whitespace, so a form feed, a NUL or a byte order mark
// around the document is an error. Overflow and underflow differ: 1e400 is refused, while -1e-400
// is accepted.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseStrictness,
    testing::Values(ParseCase{"{}", true}, ParseCase{" \t\r\n[] \r\n\t ", true},
                    ParseCase{"null", true}, ParseCase{"\"a\\u00e9\\ud83d\\ude00\"", true},
                    ParseCase{"1e308", true}, ParseCase{"-1e-400", true}, ParseCase{"", false},
                    ParseCase{"   ", false}, ParseCase{"\xEF\xBB\xBF{}", false},
                    ParseCase{"{} x", false}, ParseCase{"{}{}", false}, ParseCase{"{}\f", false},
                    ParseCase{std::string("[1]\0", 4), false}, ParseCase{"// c\n{}", false},
                    ParseCase{"{}/* c */", false}, ParseCase{"[1,]", false},
                    ParseCase{"{\"a\":1,}", false}, ParseCase{"{'a':1}", false},
                    ParseCase{"1e400", false}, ParseCase{"-1e400", false}, ParseCase{"NaN", false},
                    ParseCase{"01", false}, ParseCase{"[1 2]", false}, ParseCase{"\"\xff\"", false},
                    ParseCase{"\"\\ud800\"", false}, ParseCase{"\"a\nb\"", false},
                    ParseCase{"[", false}));

TEST(Parse, KeepsEveryMemberInFileOrderIncludingRepeatedKeys) {
    auto doc = parse(R"({"b":1,"a\u0041":true,"b":"x"})");
    ASSERT_TRUE(doc.ok());
    const auto* members = doc->as_object();
    ASSERT_NE(members, nullptr);
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].key, "b");
    EXPECT_EQ((*members)[1].key, "aA");
    EXPECT_EQ((*members)[2].key, "b");
    ASSERT_NE((*members)[2].value.as_string(), nullptr);
    EXPECT_EQ(*(*members)[2].value.as_string(), "x");
}

struct NumberCase {
    const char* text;
    double value;
    // Set only when the text has no fraction or exponent and fits in 64 signed bits.
    // 9223372036854775808 is 2^63, one past the maximum, so it keeps its double value but has no
    // integer.
    std::optional<std::int64_t> integer;
};

class ParseNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumbers, RecordsWhetherTheTextWasAnInteger) {
    const auto& c = GetParam();
    auto doc = parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.text;
    const auto* n = doc->as_number();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value, c.value) << c.text;
    EXPECT_EQ(n->integer, c.integer) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseNumbers,
    testing::Values(NumberCase{"30", 30.0, 30}, NumberCase{"-0", 0.0, 0},
                    NumberCase{"2.0", 2.0, std::nullopt}, NumberCase{"1e1", 10.0, std::nullopt},
                    NumberCase{"-9223372036854775808", -9223372036854775808.0,
                               std::numeric_limits<std::int64_t>::min()},
                    NumberCase{"9223372036854775808", 9223372036854775808.0, std::nullopt},
                    NumberCase{"18446744073709551616", 18446744073709551616.0, std::nullopt}));

TEST(Parse, DeepNestingNeitherOverflowsTheStackNorLeaks) {
    // At this depth, code that used a stack frame for each level, in parsing or in destruction,
    // would be likely to exhaust the stack.
    constexpr std::size_t DEPTH = 200000;
    const std::string closed = std::string(DEPTH, '[') + std::string(DEPTH, ']');
    auto doc = parse(closed);
    ASSERT_TRUE(doc.ok());
    EXPECT_NE(doc->as_array(), nullptr);
    // The assignment also destroys the first deep tree. The text stops after the 1 with nothing
    // closed, so the parser must drop a partly built tree of the same depth.
    doc = parse("{\"a\":" + std::string(DEPTH, '[') + "1");
    EXPECT_FALSE(doc.ok());
}

TEST(Value, MoveAssignmentReplacesADeepTree) {
    auto deep = parse(std::string(100000, '[') + std::string(100000, ']'));
    ASSERT_TRUE(deep.ok());
    Value v = std::move(deep.value());
    // Overwriting v has to free the 100000 nested arrays it held before it takes the new value.
    v = Value{true};
    ASSERT_NE(v.as_bool(), nullptr);
    EXPECT_TRUE(*v.as_bool());
}

} // namespace
} // namespace platform::json
