#include "platform/system/JsonString.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace dorediz::platform {
namespace {

std::string literal(std::string_view text, JsonStringOptions options = {}) {
    std::string out = "x";  // appends, never replaces
    appendJsonString(out, text, options);
    return out.substr(1);
}

TEST(JsonString, EscapesTheQuoteTheBackslashAndEveryControlCharacter) {
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"a/b", R"("a/b")"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(literal(c.text), c.written);
        // Well-formed text reads the same whether or not bad bytes would be replaced.
        EXPECT_EQ(literal(c.text, {.replaceInvalidUtf8 = true}), c.written);
    }
}

TEST(JsonString, EscapesTheSlashOnlyWhenAsked) {
    EXPECT_EQ(literal("</script>", {.escapeSlash = true}), R"("<\/script>")");
    EXPECT_EQ(literal("</script>"), R"("</script>")");
}

TEST(JsonString, ReplacesEachByteThatIsNotUtf8WhenAskedAndPassesItThroughOtherwise) {
    struct Case {
        std::string_view text;
        std::string_view replaced;
    };
    const Case cases[] = {
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},                  // cut short at the end
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},              // a surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // > U+10FFFF
        {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(literal(c.text, {.replaceInvalidUtf8 = true}), c.replaced);
        EXPECT_EQ(literal(c.text), "\"" + std::string(c.text) + "\"");
    }
    EXPECT_EQ(literal("\xFF\"\n", {.replaceInvalidUtf8 = true}), "\"\xEF\xBF\xBD\\\"\\n\"");
}

}  // namespace
}  // namespace dorediz::platform
