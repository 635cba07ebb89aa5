#include "DoredizAgent/Chat/MarkdownBlock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorediz::agent {
namespace {

using B = MarkdownBlock;
using Blocks = std::vector<MarkdownBlock>;

TEST(MarkdownBlock, RepliesSplitIntoTheirBlocks) {
    struct Case {
        const char* name;
        std::string text;
        Blocks blocks;
    };
    const std::vector<Case> cases = {
        {"empty text", "", {}},
        {"only blank lines", "\n  \n\t\n", {}},
        {"two lines join into one paragraph", "Hello\n  there  ", {B::paragraph("Hello there")}},
        {"a blank line parts paragraphs", "One\n\nTwo", {B::paragraph("One"), B::paragraph("Two")}},
        {"a heading ends the paragraph before it",
         "Intro\n## Plan\nBody",
         {B::paragraph("Intro"), B::heading("Plan"), B::paragraph("Body")}},
        {"numbered items of both marks and up to three digits",
         "1. a\n2) b\n10. c",
         {B::numbered({"a", "b", "c"})}},
        {"a decimal is text", "1.5 km", {B::paragraph("1.5 km")}},
        {"four digits are text", "1234. x", {B::paragraph("1234. x")}},
        {"digits of another script number an item",
         "\u0661. one\n\u0662. two",
         {B::numbered({"one", "two"})}},
        {"a mark without its space is text", "#Title", {B::paragraph("#Title")}},
        {"seven marks are text", "####### Seven", {B::paragraph("####### Seven")}},
        {"three marks make a heading", "### Plan ", {B::heading("Plan")}},
        {"six marks still make a heading", "###### Deep", {B::heading("Deep")}},
        {"all three bullet marks", "- a\n* b\n\u2022 c", {B::bullets({"a", "b", "c"})}},
        {"bullets then numbers are two blocks",
         "- a\n- b\n1. one\n2. two",
         {B::bullets({"a", "b"}), B::numbered({"one", "two"})}},
        {"numbers then bullets are two blocks",
         "1. one\n- a",
         {B::numbered({"one"}), B::bullets({"a"})}},
        {"a line indented two spaces continues the bullet",
         "- first\n  more of it\n- second",
         {B::bullets({"first more of it", "second"})}},
        {"a line indented two spaces continues the numbered item",
         "1. first\n   more",
         {B::numbered({"first more"})}},
        {"after a blank line the indented line is a paragraph",
         "- first\n\n  later",
         {B::bullets({"first"}), B::paragraph("later")}},
        {"a plain line ends the list",
         "- a\nplain\nmore",
         {B::bullets({"a"}), B::paragraph("plain more")}},
        {"a paragraph line before a bullet ends the paragraph",
         "Some text\n- a",
         {B::paragraph("Some text"), B::bullets({"a"})}},
        {"a fenced block keeps its lines and their indentation",
         "Run:\n```bash\n  make\n\n    test\n```\nDone",
         {B::paragraph("Run:"), B::code("  make\n\n    test"), B::paragraph("Done")}},
        {"an unclosed fence still yields its block",
         "- a\n```\nx = 1\n# not a heading",
         {B::bullets({"a"}), B::code("x = 1\n# not a heading")}},
        {"an empty fenced block", "```\n```", {B::code("")}},
        {"a closing fence may carry text", "```\ncode\n``` trailing", {B::code("code")}},
        {"carriage returns before line feeds are dropped",
         "One\r\nTwo\r\n\r\n- a\r\n- b\r\n",
         {B::paragraph("One Two"), B::bullets({"a", "b"})}},
        {"a heading closes an open list", "- a\n# Next", {B::bullets({"a"}), B::heading("Next")}},
        {"tabs trim like spaces", "\t- item\t", {B::bullets({"item"})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MarkdownBlock::parse(c.text), c.blocks);
    }
}

TEST(MarkdownBlock, ALongReplyParsesInOnePass) {
    std::string text;
    for (int i = 0; i < 50000; ++i) {
        text += "- item " + std::to_string(i) + "\n  continued\n";
    }
    const Blocks blocks = MarkdownBlock::parse(text);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].items.size(), 50000u);
    EXPECT_EQ(blocks[0].items.back(), "item 49999 continued");
}

}  // namespace
}  // namespace dorediz::agent
