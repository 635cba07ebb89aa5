/*
 * Pins down how JSONValue reads, prints, compares and converts JSON, one rule to a test. Text goes
 * in through parse or tryParse, which refuse the same documents but report it by exception or by
 * an empty optional. Values go out through text or print, which give the same bytes and differ in
 * how they report failure. The last tests cross over to nlohmann::json and back. No state is
 * shared between tests.
 */
#include "DoredizAgent/Text/JSONValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace dorediz::agent {
namespace {

using Kind = JSONValue::Kind;

TEST(JSONValueRead, AnyTopLevelValue) {
    EXPECT_EQ(JSONValue::parse("1"), JSONValue(1));
    EXPECT_EQ(JSONValue::parse("1").kind(), Kind::number);
    EXPECT_EQ(JSONValue::parse("true").kind(), Kind::boolean);
    EXPECT_EQ(JSONValue::parse("\"x\""), JSONValue("x"));
    EXPECT_TRUE(JSONValue::parse("null").isNull());
    const auto a = JSONValue::parse("[1, true]");
    ASSERT_NE(a.array(), nullptr);
    EXPECT_EQ(a.element(0)->kind(), Kind::number);
    EXPECT_EQ(a.element(1)->kind(), Kind::boolean);
}

TEST(JSONValueRead, NullMemberIsNullNotMissing) {
    const auto v = JSONValue::parse(R"({"a": null})");
    ASSERT_NE(v.member("a"), nullptr);
    EXPECT_TRUE(v.member("a")->isNull());
    EXPECT_EQ(v.member("b"), nullptr);
}

TEST(JSONValueRead, EveryNumberIsADouble) {
    EXPECT_EQ(*JSONValue::parse("3.0").number(), 3.0);
    EXPECT_EQ(*JSONValue::parse("-0").number(), 0.0);
    // 2^64 - 1 has no exact double, so the parsed text and the literal both round up to 2^64. An
    // integer past the signed 64-bit range is still read.
    EXPECT_EQ(*JSONValue::parse("18446744073709551615").number(), 18446744073709551615.0);
    EXPECT_EQ(*JSONValue::parse("1e300").number(), 1e300);
    // Beyond 2^53 precision goes, but the value stays a number.
    EXPECT_EQ(*JSONValue::parse("9007199254740993").number(), 9007199254740992.0);
}

TEST(JSONValueRead, RejectsBadDocuments) {
    // Besides broken syntax the list holds numbers too large for a double (1e400), a raw control
    // byte inside a string, the stray byte FF, and ED A0 80, which is a surrogate written as UTF-8
    // and so ill-formed.
    const char* bad[] = {
        "",       " ",         "{",          "[1,]",     "{\"a\":1,}", "tru",
        "1 2",    "{} x",      "\"\\x\"",    "\"\xff\"", "NaN",        "1e400",
        "-1e400", "{\"a\" 1}", "[\"\x01\"]", "'a'",      "01",         "\"\xed\xa0\x80\""};
    for (const char* text : bad) {
        EXPECT_THROW(JSONValue::parse(text), JSONParseError) << text;
        EXPECT_FALSE(JSONValue::tryParse(text).has_value()) << text;
    }
}

TEST(JSONValueRead, DepthIsBounded) {
    // Exactly maxDepth nested arrays must still parse, so the limit is inclusive. The 100000
    // brackets below must end in JSONParseError rather than exhaust the stack.
    const std::string ok =
        std::string(JSONValue::maxDepth, '[') + std::string(JSONValue::maxDepth, ']');
    EXPECT_NO_THROW(JSONValue::parse(ok));
    const std::string deep(100000, '[');
    EXPECT_THROW(JSONValue::parse(deep + std::string(100000, ']')), JSONParseError);
}

TEST(JSONValueRead, RepeatedKeyLastWins) {
    EXPECT_EQ(JSONValue::parse(R"({"a":1,"a":2})"), JSONValue(JSONValue::Object{{"a", 2}}));
}

struct Golden {
    const char* name;
    JSONValue value;
    bool pretty;
    const char* text;
};

TEST(JSONValuePrint, GoldenBytes) {
    using O = JSONValue::Object;
    using A = JSONValue::Array;
    // An integral double prints without an exponent while it is below 1e15: 999999999999999.0
    // keeps its digits, but 1e15 gives 1e+15. Object keys come out in byte order, so "B" (0x42)
    // precedes "a" (0x61), and "é", whose first UTF-8 byte is 0xC3, comes last.
    const Golden cases[] = {
        {"integer literal", 3, false, "3"},
        {"integral double", JSONValue::parse("3.0"), false, "3"},
        {"negative zero", -0.0, false, "0"},
        {"fraction", 2.5, false, "2.5"},
        {"1e15 stays double", 1e15, false, "1e+15"},
        {"below 1e15 integer", 999999999999999.0, false, "999999999999999"},
        {"negative integer", -42, false, "-42"},
        {"small fraction", 0.1, false, "0.1"},
        {"huge", 1.5e300, false, "1.5e+300"},
        {"sorted, slash, compact", O{{"b", 1}, {"a", "x/y"}}, false, R"({"a":"x/y","b":1})"},
        {"non-ascii raw", "é", false, "\"é\""},
        {"escapes", "q\"b\\n\nt\tc\x01", false, R"("q\"b\\n\nt\tc\u0001")"},
        {"null", nullptr, false, "null"},
        {"booleans", A{true, false}, false, "[true,false]"},
        {"empty containers", A{A{}, O{}}, false, "[[],{}]"},
        {"pretty", O{{"b", A{1, 2}}, {"a", O{{"c", nullptr}}}, {"e", O{}}}, true,
         "{\n  \"a\" : {\n    \"c\" : null\n  },\n  \"b\" : [\n    1,\n    2\n  ],\n  \"e\" : "
         "{}\n}"},
        {"byte order of keys", O{{"b", 1}, {"B", 2}, {"é", 3}, {"a", 4}}, false,
         R"({"B":2,"a":4,"b":1,"é":3})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.text(c.pretty), c.text) << c.name;
        EXPECT_EQ(*c.value.print(c.pretty), c.text) << c.name;
    }
}

TEST(JSONValuePrint, NonFiniteGivesEmptyOutput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The bad number sits at the top, in an array, and in an array inside an object. One at any of
    // these depths voids the whole output, so no partial JSON gets out.
    for (const JSONValue& v : {JSONValue(JSONValue::Array{1, nan}), JSONValue(inf),
                               JSONValue(JSONValue::Object{{"a", JSONValue::Array{-inf}}})}) {
        EXPECT_EQ(v.text(), "");
        EXPECT_EQ(v.text(true), "");
        EXPECT_FALSE(v.print().has_value());
    }
}

TEST(JSONValuePrint, IllFormedUtf8PrintsAsReplacement) {
    const JSONValue v(JSONValue::Object{{"k\xff", std::string("a\xC3(b")}});
    // C3 opens a two-byte sequence but "(" can't continue it, so just the C3 becomes U+FFFD (EF BF
    // BD) and the "(" is kept. Keys are repaired in the same way as values.
    EXPECT_EQ(v.text(), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD(b\"}");
    EXPECT_NO_THROW(JSONValue::parse(v.text()));
}

TEST(JSONValuePrint, RoundTripsDoubles) {
    // 1e16 + 2 needs 17 significant digits; without the last one it would read back as 1e16.
    // 4.9e-324 is the smallest subnormal double.
    for (double d : {0.1, 1.0 / 3, 1e15, 1e16 + 2, -2.5e-300, 123456789.125, 4.9e-324}) {
        EXPECT_EQ(*JSONValue::parse(JSONValue(d).text()).number(), d) << d;
    }
}

TEST(JSONValueAccess, Accessors) {
    // The fraction is cut toward zero, not floored: -7.9 gives -7. No value comes back for a
    // string, for NaN or for 1e19, which is past the signed 64-bit maximum of about 9.22e18.
    EXPECT_EQ(JSONValue(7.9).integer(), 7);
    EXPECT_EQ(JSONValue(-7.9).integer(), -7);
    EXPECT_EQ(JSONValue("7").integer(), std::nullopt);
    EXPECT_EQ(JSONValue(1e19).integer(), std::nullopt);
    EXPECT_EQ(JSONValue(std::nan("")).integer(), std::nullopt);
    EXPECT_EQ(JSONValue(true).number(), std::nullopt);
    EXPECT_EQ(JSONValue(1).boolean(), std::nullopt);
    EXPECT_NE(JSONValue(1), JSONValue(true));
    const JSONValue a(JSONValue::Array{1, 2});
    EXPECT_EQ(a.element(-1), nullptr);
    EXPECT_EQ(a.element(2), nullptr);
    EXPECT_EQ(*a.element(1), JSONValue(2));
    EXPECT_EQ(a.member("x"), nullptr);
    EXPECT_EQ(JSONValue("s").element(0), nullptr);
}

TEST(JSONValueEquality, ObjectsIgnoreOrderAndHashAlike) {
    const auto x = JSONValue::parse(R"({"a":1,"b":[true,null]})");
    const auto y = JSONValue::parse(R"({"b":[true,null],"a":1.0})");
    EXPECT_EQ(x, y);
    EXPECT_EQ(x.hash(), y.hash());
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    // Zero and negative zero compare equal, so they must hash alike, or an unordered_set could
    // hold both.
    EXPECT_EQ(JSONValue(0.0).hash(), JSONValue(-0.0).hash());
    EXPECT_NE(JSONValue(std::nan("")), JSONValue(std::nan("")));
    EXPECT_NE(JSONValue(nullptr).hash(), JSONValue(false).hash());
    std::unordered_set<JSONValue> set{x, y, JSONValue(1)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(JSONValueAny, IntegralNumbersBecomeIntegers) {
    EXPECT_TRUE(JSONValue(3).anyValue().is_number_integer());
    EXPECT_TRUE(JSONValue(2.5).anyValue().is_number_float());
    EXPECT_TRUE(JSONValue(1e15).anyValue().is_number_float());
    EXPECT_TRUE(JSONValue(true).anyValue().is_boolean());
    const auto any = nlohmann::json::parse(R"({"a":[1,2.5,"s",null,false]})");
    EXPECT_EQ(JSONValue::fromAny(any), JSONValue::parse(any.dump()));
    // fromAny turns binary data into a string, unlike get<JSONValue>() in the next test, which
    // throws type_error for it.
    EXPECT_EQ(JSONValue::fromAny(nlohmann::json::binary({1, 2})).kind(), Kind::string);
}

TEST(JSONValueAny, SerialisesAsOneValue) {
    struct Record {
        JSONValue data;
    };
    nlohmann::json j = {{"data", JSONValue(JSONValue::Object{{"k", 1}})}};
    EXPECT_EQ(j.dump(), R"({"data":{"k":1}})");
    const auto back = j.at("data").get<JSONValue>();
    EXPECT_EQ(back, JSONValue(JSONValue::Object{{"k", 1}}));
    EXPECT_EQ(nlohmann::json(5).get<JSONValue>().kind(), Kind::number);
    EXPECT_THROW(nlohmann::json::binary({1}).get<JSONValue>(), nlohmann::json::type_error);
}

}  // namespace
}  // namespace dorediz::agent
