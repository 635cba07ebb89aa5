// The conversation starters and the name-tag cue they preview looks with.

#include <gtest/gtest.h>

#include "DoredizAgent/Calls/NameTagCue.h"
#include "DoredizAgent/Tools/Starters.h"

namespace dorediz::agent {
namespace {

// The order matters beyond the id list: the checks further down pick starters by position, so
// moving one means changing those indexes too.
TEST(Starters, TheSixStartersInOrderWithTheirFlags) {
    const auto& all = Starters::all();
    std::vector<std::string> ids;
    std::vector<bool> live;
    for (const Starter& s : all) {
        ids.push_back(s.id);
        live.push_back(s.live);
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(s.example.rfind("<div class=\"card enter\">\n", 0), 0u) << s.id;
        EXPECT_NE(s.example.back(), '\n') << s.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"agenda", "living-agenda", "questions", "decisions",
                                             "numbers", "website"}));
    EXPECT_EQ(live, (std::vector<bool>{false, true, true, true, false, false}));
    EXPECT_EQ(all[5].prompt, "Match the look to my website: https://");
    // The apostrophe is the typographic U+2019; a plain ' would fail.
    EXPECT_EQ(all[2].description, "Questions as they\u2019re asked");
    EXPECT_EQ(all[0].example,
              "<div class=\"card enter\">\n  <div class=\"label\">Agenda</div>\n  <ul "
              "class=\"list\">\n    <li class=\"item\"><i class=\"ring\"></i>Intro</li>\n    <li "
              "class=\"item\"><i class=\"ring\"></i>Product update</li>\n    <li "
              "class=\"item\"><i class=\"ring\"></i>Pricing</li>\n    <li class=\"item\"><i "
              "class=\"ring\"></i>Next steps</li>\n  </ul>\n</div>");
    // The rule is scoped to the id cue-numbers, so the selector and the starter's id have to
    // change together.
    EXPECT_NE(all[4].example.find("#cue-numbers .bar { flex: 1;"), std::string::npos);
    EXPECT_NE(all[4].example.find("style=\"height: 100%\""), std::string::npos);
}

TEST(Starters, LookUpAttachmentsAndNames) {
    // Stops the test when the lookup fails, because the next line dereferences the result. Ids
    // match by exact case, so "Numbers" finds nothing.
    ASSERT_TRUE(Starters::starter("numbers"));
    EXPECT_EQ(Starters::starter("numbers")->name, "Numbers from a CSV");
    EXPECT_FALSE(Starters::starter("Numbers"));
    EXPECT_FALSE(Starters::starter("nope"));
    // The result is kept in a variable so that the reference taken from it on the next line stays
    // valid.
    const auto numbers = Starters::starter("numbers");
    const auto& attachment = numbers->attachment;
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->first, "sample-metrics.csv");
    EXPECT_EQ(attachment->second.rfind("month,mrr_usd,active_users\n2025-08,4180,312\n", 0), 0u);
    // Twelve line breaks and no closing one make 13 lines: the header and the months from 2025-08
    // to 2026-07.
    EXPECT_EQ(std::count(attachment->second.begin(), attachment->second.end(), '\n'), 12);
    EXPECT_EQ(attachment->second.substr(attachment->second.size() - 19), "\n2026-07,19840,1387");
    EXPECT_EQ(Starters::thumbnailName("agenda", "glass"), "starter-agenda-glass");

    Starter a = *Starters::starter("agenda");
    Starter b = a;
    // Equality ignores the prompt, so a copy with another prompt still equals the original.
    b.prompt = "something else";
    EXPECT_EQ(a, b);
    EXPECT_NE(a, *Starters::starter("website"));
}

// The ampersand has to be escaped before the other characters or in a single pass; otherwise the &
// in "&lt;" would be escaped again. The apostrophe stays as it is.
TEST(NameTagCue, HTMLEscapesOnceAndLeavesTheLineOutWhenEmpty) {
    EXPECT_EQ(NameTagCue::html("Ana <&> \"B\" O'Neil", std::string("CEO & founder")),
              "<div class=\"card pill enter name-tag\">\n  <style>\n    #cue-name-tag .lines { "
              "display: flex; flex-direction: column; gap: 3px; }\n  </style>\n  <div "
              "class=\"lines\">\n    <div class=\"title\">Ana &lt;&amp;&gt; &quot;B&quot; "
              "O'Neil</div>\n    <div class=\"label\">CEO &amp; founder</div>\n  </div>\n</div>");
    // An empty second line and a missing one give the same HTML: the label element goes, but its
    // indentation and line break stay.
    const std::string bare = NameTagCue::html("Ana", std::string());
    EXPECT_NE(bare.find("Ana</div>\n    \n  </div>"), std::string::npos);
    EXPECT_EQ(bare, NameTagCue::html("Ana", std::nullopt));

    const std::string& look = Starters::lookSample();
    // The sample's style rule must use its own id, cue-look, because rules scoped to cue-name-tag
    // would not match inside it.
    EXPECT_NE(look.find("#cue-look .lines"), std::string::npos);
    EXPECT_EQ(look.find("#cue-name-tag"), std::string::npos);
    EXPECT_NE(look.find("Zari Dava"), std::string::npos);
    EXPECT_NE(look.find("Founder, Northwind"), std::string::npos);
}

}  // namespace
}  // namespace dorediz::agent
