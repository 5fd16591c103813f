// JSON parsing and the descriptions of values in error texts.
#include "common/json_value.hpp"

#include <gtest/gtest.h>

namespace zuna::json {
namespace {

// Returns an empty Json when parsing fails, after recording the failure, so a broken case still
// runs its later expectations instead of aborting the test.
Json parsed(std::string_view text) {
    auto r = parse(text);
    EXPECT_TRUE(r) << text;
    return r ? std::move(r).value() : Json();
}

TEST(JsonDescribe, NamesEachKindOfValue) {
    struct Case {
        const char* json;
        const char* description;
    };
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-1", "integer `-1`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"99999999999999999999", "integer `99999999999999999999`"},
        {"-99999999999999999999", "integer `-99999999999999999999`"},
        {"12.5", "floating point `12.5`"},
        {"1.0", "floating point `1.0`"},
        {"1250.0", "floating point `1250.0`"},
        {"1e3", "floating point `1000.0`"},
        {"1e20", "floating point `1e20`"},
        {"1.5e-7", "floating point `1.5e-7`"},
        {"0.001", "floating point `0.001`"},
        {"-0.0", "floating point `-0.0`"},
        {"1234.5", "floating point `1234.5`"},
        {R"("1234")", R"(string "1234")"},
        {R"("a\"b\\c\n\t")", R"(string "a\"b\\c\n\t")"},
        {R"("\u001b")", R"(string "\u{1b}")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(parsed(c.json)), c.description) << c.json;
}

TEST(JsonParse, RejectsMalformedTextAndOutOfRangeNumbers) {
    // The inputs are empty input, an unclosed object, a trailing comma, a missing colon, doubles
    // that overflow (1e400, -1e999) and a truncated literal.
    for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "1e400", "-1e999", "nul"}) {
        EXPECT_FALSE(parse(text)) << text;
    }
}

TEST(JsonParse, RepeatedKeyKeepsTheLastValue) {
    // The second "a" replaces the first one whole, which is why its nested member "b" can be
    // reached.
    EXPECT_EQ(parsed(R"({"a":1,"a":{"b":2}})")["a"]["b"], 2);
}

TEST(JsonScalars, IntegerRanges) {
    struct Case {
        const char* json;
        const char* i64;  // value text or error text
        const char* u16;
    };
    // Each column holds either the decimal value or the exact error text. Integers outside the
    // target range say "invalid value", and anything that is not an integer (1.0 included) says
    // "invalid type".
    const Case cases[] = {
        {"0", "0", "0"},
        {"65535", "65535", "65535"},
        {"65536", "65536", "invalid value: integer `65536`, expected u16"},
        {"-1", "-1", "invalid value: integer `-1`, expected u16"},
        {"9223372036854775807", "9223372036854775807",
         "invalid value: integer `9223372036854775807`, expected u16"},
        {"-9223372036854775808", "-9223372036854775808",
         "invalid value: integer `-9223372036854775808`, expected u16"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64",
         "invalid value: integer `9223372036854775808`, expected u16"},
        {"-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected i64",
         "invalid value: integer `-9223372036854775809`, expected u16"},
        {"123456789012345678901234567890",
         "invalid value: integer `123456789012345678901234567890`, expected i64",
         "invalid value: integer `123456789012345678901234567890`, expected u16"},
        {"12.5", "invalid type: floating point `12.5`, expected i64",
         "invalid type: floating point `12.5`, expected u16"},
        {"1.0", "invalid type: floating point `1.0`, expected i64",
         "invalid type: floating point `1.0`, expected u16"},
        {"\"1234\"", "invalid type: string \"1234\", expected i64",
         "invalid type: string \"1234\", expected u16"},
        {"null", "invalid type: null, expected i64", "invalid type: null, expected u16"},
    };
    for (const Case& c : cases) {
        const Json v = parsed(c.json);
        auto i = to_i64(v);
        // Success and failure are folded into one string, so a single comparison checks both the
        // outcome and the message.
        EXPECT_EQ(i ? std::to_string(*i) : i.error(), c.i64) << c.json;
        auto u = to_u16(v);
        EXPECT_EQ(u ? std::to_string(*u) : u.error(), c.u16) << c.json;
    }
}

TEST(JsonScalars, FloatsAcceptEveryNumberAndStringsOnlyStrings) {
    EXPECT_EQ(*to_f64(parsed("21")), 21.0);
    EXPECT_EQ(*to_f64(parsed("0.5")), 0.5);
    // Integers beyond the i64 range still convert. 18446744073709551615 rounds to the nearest
    // double, the same double the literal on the right rounds to.
    EXPECT_EQ(*to_f64(parsed("18446744073709551615")), 18446744073709551615.0);
    EXPECT_EQ(*to_f64(parsed("100000000000000000000")), 1e20);
    EXPECT_EQ(to_f64(parsed("\"2\"")).error(), "invalid type: string \"2\", expected f64");
    // to_string accepts the empty string but no other kind of value, not even null.
    EXPECT_EQ(*to_string(parsed("\"\"")), "");
    EXPECT_EQ(to_string(parsed("17")).error(), "invalid type: integer `17`, expected a string");
    EXPECT_EQ(to_string(parsed("null")).error(), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace zuna::json
