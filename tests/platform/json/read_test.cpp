/*
 * Runs the JSON readers over small tables of texts and compares each result with an expected value
 * or an expected failure. The tests of typed readers first turn the text into a Value through
 * doc(), so the text has to pass the strict parser before the reader sees it. The tests of
 * split_object and parse_page_value hand over the raw text instead, since those two accept input
 * such as 1e400 that the strict parser refuses. Failing cases return or skip before the result is
 * dereferenced.
 */
#include "platform/json/read.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace platform::json {
namespace {

// Uses EXPECT_TRUE because the ASSERT_ macros return without a value and so compile only in void
// functions. After a failed parse the caller goes on with a default Value, and the failure is
// already recorded with its text.
Value doc(std::string_view text) {
    auto v = parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? std::move(v.value()) : Value{};
}

// The order matters: the index of a key is its bit in the FieldMask, the number given to the
// callback and its position when the record is an array. "b" is index 1, bit 0b010 and the second
// array element.
constexpr std::array<std::string_view, 3> KEYS{"a", "b", "c"};

// When ok is false, given and values are not compared, so those rows leave them at 0 and empty.
struct RecordCase {
    const char* text;
    bool ok;
    FieldMask given;
    std::map<std::size_t, std::int32_t> values;
};

class ReadRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(ReadRecord, MatchesKnownKeysOrPositions) {
    const auto& c = GetParam();
    const Value v = doc(c.text);
    std::map<std::size_t, std::int32_t> seen;
    // An error returned from the callback has to fail the whole record. With {"a":"1"} the key is
    // known, but read_int32 refuses the string, and read_record must report that.
    auto result = read_record(v, KEYS, [&](std::size_t i, const Value& field) -> Result<void> {
        auto n = read_int32(field);
        if (!n) return make_error(n.error());
        seen[i] = *n;
        return {};
    });
    ASSERT_EQ(result.ok(), c.ok) << c.text;
    // A failed result has no mask to read, and seen may already hold fields visited before the
    // error, so neither is checked.
    if (!c.ok) return;
    EXPECT_EQ(*result, c.given) << c.text;
    EXPECT_EQ(seen, c.values) << c.text;
}

// {"c":3,"a":1} sets bits 2 and 0, hence 0b101, whatever the order in the text. Keys match by
// exact case, so "A" is unknown, and unknown keys are skipped even when repeated or deeply nested,
// while a repeated known key is an error. An array may be shorter than KEYS but not longer.
INSTANTIATE_TEST_SUITE_P(
    Records, ReadRecord,
    testing::Values(RecordCase{"{}", true, 0, {}}, RecordCase{"[]", true, 0, {}},
                    RecordCase{R"({"c":3,"a":1})", true, 0b101, {{0, 1}, {2, 3}}},
                    RecordCase{R"({"A":1,"x":{"deep":[null]},"x":2,"b":2})", true, 0b010, {{1, 2}}},
                    RecordCase{R"({"a":1,"a":1})", false, 0, {}},
                    RecordCase{R"({"a":"1"})", false, 0, {}},
                    RecordCase{"[1,2]", true, 0b011, {{0, 1}, {1, 2}}},
                    RecordCase{"[1,2,3]", true, 0b111, {{0, 1}, {1, 2}, {2, 3}}},
                    RecordCase{"[1,2,3,4]", false, 0, {}}, RecordCase{"null", false, 0, {}},
                    RecordCase{"\"a\"", false, 0, {}}, RecordCase{"7", false, 0, {}}));

// The object form counts only with exactly one key whose value is null: a value of 1, a second key
// or no key at all is an error.
TEST(ReadName, TakesAStringOrAOneKeyObjectWithNull) {
    struct Case {
        const char* text;
        const char* name; // nullptr: an error
    };
    for (const Case c :
         {Case{"\"lofi\"", "lofi"}, Case{R"({"chromatic":null})", "chromatic"},
          Case{R"({"chromatic":1})", nullptr}, Case{R"({"a":null,"b":null})", nullptr},
          Case{"{}", nullptr}, Case{"null", nullptr}, Case{"[\"lofi\"]", nullptr}}) {
        const Value v = doc(c.text);
        const auto name = read_name(v);
        ASSERT_EQ(name.ok(), c.name != nullptr) << c.text;
        if (c.name) {
            EXPECT_EQ(*name, c.name) << c.text;
        }
    }
}

// The spelling decides as well as the value: 2.0 and 1e1 are whole numbers but are refused for
// their fraction or exponent. The limits are tested on both sides, so 2147483647 passes and
// 2147483648 does not.
TEST(ReadInt32, TakesOnlyPlainIntegersInRange) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    for (const Case c :
         {Case{"30", 30}, Case{"-12", -12}, Case{"-2147483648", INT32_MIN},
          Case{"2147483647", INT32_MAX}, Case{"2147483648", std::nullopt},
          Case{"-2147483649", std::nullopt}, Case{"2.0", std::nullopt}, Case{"1e1", std::nullopt},
          Case{"\"1\"", std::nullopt}, Case{"null", std::nullopt}}) {
        const auto n = read_int32(doc(c.text));
        ASSERT_EQ(n.ok(), c.value.has_value()) << c.text;
        if (c.value) {
            EXPECT_EQ(*n, *c.value) << c.text;
        }
    }
}

TEST(ReadSingle, RoundsToFloatAndOverflowsToInfinity) {
    constexpr float INF = std::numeric_limits<float>::infinity();
    constexpr float MAX = std::numeric_limits<float>::max();
    struct Case {
        const char* text;
        float value;
    };
    // The comparison is exact, so each text must give the very float nearest to it. Too large a
    // number is a success holding infinity, not an error, and 1e-50 lies far below half the
    // smallest subnormal float (about 1.4e-45), so it becomes 0.
    for (const Case c : {Case{"2", 2.0f}, Case{"-0.5", -0.5f}, Case{"0.1", 0.1f}, Case{"1e39", INF},
                         Case{"-1e39", -INF}, Case{"3.4028235e38", MAX},
                         // just below the midpoint between FLT_MAX and 2^128: still FLT_MAX
                         Case{"3.40282356e38", MAX},
                         // the midpoint itself rounds to even, which is infinity
                         Case{"3.4028235677973366e38", INF}, Case{"1e-50", 0.0f}}) {
        const auto f = read_single(doc(c.text));
        ASSERT_TRUE(f.ok()) << c.text;
        EXPECT_EQ(*f, c.value) << c.text;
    }
    EXPECT_FALSE(read_single(doc("\"0.5\"")).ok());
    EXPECT_FALSE(read_single(doc("null")).ok());
    // JSON has no text for NaN, so the conversion is called directly; isnan is needed because NaN
    // compares unequal even to itself.
    EXPECT_TRUE(std::isnan(to_single(std::numeric_limits<double>::quiet_NaN())));
}

TEST(ReadScalars, RejectOtherTypes) {
    EXPECT_FALSE(read_bool(doc("0")).ok());
    EXPECT_FALSE(read_bool(doc("null")).ok());
    EXPECT_TRUE(*read_bool(doc("false")) == false);
    EXPECT_FALSE(read_string(doc("null")).ok());
    EXPECT_EQ(*read_string(doc("\"a\\\"b\"")), "a\"b");
}

TEST(SplitObject, ChecksOnlyTheObjectsOwnStructure) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> members; // empty: an error
        // Needed beside members because an empty list is also a valid result: " { } " succeeds
        // with no members.
        bool ok;
    };
    // Keys come back decoded, values as their raw text without the surrounding spaces. In the
    // second row the brace and comma inside "x,}\"y" and the bracket inside "]" belong to strings,
    // so they must not end a value, and both members named "a" are kept in order.
    const std::vector<Case> cases{
        {" { } ", {}, true},
        {R"({"a":1e400, "b" : "x,}\"y" ,"c":[1,{"d":"]"}],"a":null})",
         {{"a", "1e400"}, {"b", R"("x,}\"y")"}, {"c", R"([1,{"d":"]"}])"}, {"a", "null"}},
         true},
        {R"({"\u0061\ud800":tru})", {{"a\xEF\xBF\xBD", "tru"}}, true}, // values are not judged
        {"[1]", {}, false},
        {"null", {}, false},
        {R"({"a":1,})", {}, false},
        {R"({"a":1} x)", {}, false},
        {R"({"a" 1})", {}, false},
        {R"({"a":"open})", {}, false},
        {R"({"a":[1})", {}, false},
        {R"({a:1})", {}, false},
        {"", {}, false},
    };
    for (const auto& c : cases) {
        const auto members = split_object(c.text);
        ASSERT_EQ(members.ok(), c.ok) << c.text;
        if (!c.ok) continue;
        // Collected as pairs of strings so that one comparison covers keys, values, order and
        // repeats.
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& m : *members)
            seen.emplace_back(m.key, m.value);
        EXPECT_EQ(seen, c.members) << c.text;
    }
}

TEST(ParsePageValue, ReadsHugeNumbersAndLoneSurrogatesAsThePageMeansThem) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    // Only the first element names its type; the other two are converted to the pair type deduced
    // from it.
    for (const auto& [text, value] : {std::pair{"1e400", INF}, {" -1E+400 ", -INF}, {"2", 2.0}}) {
        const auto v = parse_page_value(text);
        ASSERT_TRUE(v.ok() && v->as_number()) << text;
        EXPECT_EQ(v->as_number()->value, value) << text;
    }
    const std::pair<const char*, const char*> strings[] = {
        {R"("\ud800")", "\xEF\xBF\xBD"},
        {R"("\udc00z\ud800\u0051")", "\xEF\xBF\xBDz\xEF\xBF\xBDQ"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"}, // a pair stays the one character
        {R"("\\ud800")", "\\ud800"},               // an escaped backslash, no escape
    };
    for (const auto& [text, value] : strings) {
        const auto v = parse_page_value(text);
        ASSERT_TRUE(v.ok() && v->as_string()) << text;
        EXPECT_EQ(*v->as_string(), value) << text;
    }
    // The leniency covers only a number or string standing alone: 1e400 is read as infinity, but
    // [1e400] fails. Other syntax stays strict, so "tru", which split_object passes through as a
    // member value, is refused here.
    for (const char* text : {"01", "1e", "tru", "\"\\x\"", "\"a\xFF\"", "[1e400]", "\"a"})
        EXPECT_FALSE(parse_page_value(text).ok()) << text;
}

} // namespace
} // namespace platform::json
