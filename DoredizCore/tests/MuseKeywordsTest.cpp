/*
 * Tests how MuseKeywords picks likely names from texts to serve as keywords. pick splits texts
 * into words, drops common and machine-like ones, ranks the rest in tiers and cuts the list, while
 * plainText first turns HTML into text that pick can read. Fixture files check the two together on
 * whole documents, and the tables check one rule at a time. Expected lists are compared in order,
 * since rank decides what survives the cut.
 */
#include "DoredizCore/Listening/MuseKeywords.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dorediz::core {
namespace {

using Words = std::vector<std::string>;

// Binary mode hands line ends over unchanged, which matters because they separate sentences. The
// check is an EXPECT because gtest's ASSERT cannot be used in a function that returns a value;
// after a failed open the test goes on with empty text.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(MuseKeywords, FixturesInEnglishGermanAndJapanese) {
    const std::string dir =
        std::string(DOREDIZ_TEST_SOURCE_DIR) + "/DoredizCore/tests/data/keywords/";
    for (const std::string name : {"en.txt", "de.txt", "ja.txt", "en.html", "de.html", "ja.html"}) {
        SCOPED_TRACE(name);
        std::string text = readFile(dir + name);
        if (name.ends_with(".html"))
            text = MuseKeywords::plainText(text);
        Words expected;
        std::istringstream lines(readFile(dir + name + ".keywords"));
        // One keyword per line, in rank order. A newline at the end of the file adds nothing, but
        // a blank line would add an empty keyword.
        for (std::string line; std::getline(lines, line);)
            expected.push_back(line);
        EXPECT_EQ(MuseKeywords::pick({text}), expected);
    }
}

// Words with an inner capital rank first, then capitalised words inside a sentence, then acronyms,
// then words that open a sentence; within a tier the order of appearance holds. So "Vienna trip
// with Otto, IBM and LinkedIn" gives LinkedIn, Otto, IBM, Vienna.
TEST(MuseKeywords, TiersAndRules) {
    struct Case {
        std::string name;
        Words texts;
        Words expected;
    };
    // The first accepted occurrence fixes both spelling and tier: a Zanzibar that opens the text
    // stays in the last tier though it returns mid-sentence, and ZOOM blocks a later Zoom. Words
    // over the length limit are dropped whole: the alphabet plus a to n is 26 + 14 = 40 characters
    // and passes, one more letter fails. In "Alpha,Bravo" the comma splits the words without
    // ending a sentence, so Bravo ranks ahead of the opener Alpha.
    const std::vector<Case> cases = {
        {"lower-case words never count", {"zanzibar quokka serendipity"}, {}},
        {"opening capital is tier 3 and stays there",
         {"Zanzibar is far. Then we saw Zanzibar and Quokka"},
         {"Quokka", "Zanzibar"}},
        {"mid-sentence first is tier 1", {"we saw Zanzibar\nZanzibar again"}, {"Zanzibar"}},
        {"tier order",
         {"Vienna trip with Otto, IBM and LinkedIn"},
         {"LinkedIn", "Otto", "IBM", "Vienna"}},
        {"first accepted form wins", {"meet ZOOM, then Zoom and zoom"}, {"ZOOM"}},
        {"case-less first occurrence is no occurrence", {"the quokka and a Quokka"}, {"Quokka"}},
        {"acronyms of two to five", {"see AB and ABCDE and ABCDEF"}, {"AB", "ABCDE"}},
        {"acronym in the stop list", {"our API and KPI and CEO"}, {}},
        {"two-letter capitalised word", {"hello Al and Bo"}, {}},
        {"stop list for capitalised words", {"see Monday and Welcome"}, {}},
        {"curly apostrophe in the stop list", {"so Don\u2019t and Can't"}, {}},
        {"possessives", {"see Tesla's and Apple\u2019s and Xs's"}, {"Tesla", "Apple"}},
        {"one character after trimming", {"see 'A' and -B-"}, {}},
        {"possessive leaves too short a word", {"see Al's"}, {}},
        {"hyphenated compound has an inner capital", {"with Rolls-Royce"}, {"Rolls-Royce"}},
        {"digits and machine characters",
         {"see Area51 and foo/Bar and Mail@Host and C++ and x_Y"},
         {}},
        {"other numerals", {"see Ⅻ and Bravo٣ and Delta½"}, {}},
        {"dot followed by a letter", {"see Node.js and e.g. Tokio"}, {"Tokio"}},
        {"machine token still ends a sentence", {"version 2.0. Kappa rises"}, {"Kappa"}},
        {"sentence end behind closing marks",
         {"(ask Alpha.) Bravo said \"Charlie.\" Delta and Echo\u2019s [Foxtrot.] Golf"},
         {"Alpha", "Charlie", "Echo", "Bravo", "Delta", "Golf"}},  // "[" makes Foxtrot machine-like
        {"closing marks alone end nothing", {"see Alpha. \") Bravo"}, {"Alpha", "Bravo"}},
        {"every sentence-end character",
         {"a. Aaa b! Bbb c? Ccc d: Ddd e; Eee f\u2022 Fff g\u00b7 Ggg h\u2014 Hhh i\u2013 Iii j- "
          "Jjj k, Kkk"},
         {"Kkk", "Aaa", "Bbb", "Ccc", "Ddd", "Eee", "Fff", "Ggg", "Hhh", "Iii", "Jjj"}},
        {"line breaks",
         {"x Alpha\rBravo\r\nx Charlie\u2028Delta\u2029Echo\u0085Foxtrot\x0bGolf\x0cHotel"},
         {"Alpha", "Charlie", "Bravo", "Delta", "Echo", "Foxtrot", "Golf", "Hotel"}},
        {"unicode white space splits tokens",
         {"x Alpha\u3000Bravo\u00a0Charlie"},
         {"Alpha", "Bravo", "Charlie"}},
        {"other punctuation splits words",
         {"x Alpha,Bravo&Charlie"},
         {"Alpha", "Bravo", "Charlie"}},
        {"only the first word of a token opens", {"Alpha,Bravo"}, {"Bravo", "Alpha"}},
        {"letters beyond Latin",
         {"x Ωmega and Élan and Éclair and ΣΩ"},
         {"Ωmega", "Élan", "Éclair", "ΣΩ"}},
        {"forty characters at most",
         {"x Abcdefghijklmnopqrstuvwxyzabcdefghijklmn Abcdefghijklmnopqrstuvwxyzabcdefghijklmno"},
         {"Abcdefghijklmnopqrstuvwxyzabcdefghijklmn"}},
        {"texts in order, earlier wins",
         {"x Alpha", "Alpha. Bravo", "x bravo BRAVO"},
         {"Alpha", "Bravo"}},
        {"empty texts", {"", "\n\n", "   "}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MuseKeywords::pick(c.texts), c.expected);
    }
}

// The second word has three code points but two characters, which is below the minimum of three;
// counting code points would let it in.
TEST(MuseKeywords, DecomposedCharactersCountOnce) {
    // "É" as E + combining acute is one character: "Ébc" has three.
    EXPECT_EQ(MuseKeywords::pick({"x E\u0301bc and E\u0301b"}), Words{"E\u0301bc"});
}

TEST(MuseKeywords, ListIsCutAfterForty) {
    // The lower-case x takes the sentence opening, so no word added after it counts as an opener.
    std::string text = "x";
    Words acronyms;
    for (char a = 'A'; a <= 'Z'; ++a) {
        for (char b : {'Q', 'X'}) {
            std::string w = std::string("Z") + a + b;
            text += " " + w;
            acronyms.push_back(w);
        }
    }
    // Added last but ranked above the 52 acronyms, which shows that ranking comes before the cut.
    text += " McLaren and Oslo";
    const Words picked = MuseKeywords::pick({text});
    ASSERT_EQ(picked.size(), MuseKeywords::maxCount);
    EXPECT_EQ(picked[0], "McLaren");
    EXPECT_EQ(picked[1], "Oslo");
    // The two names leave 40 - 2 = 38 places, filled by the acronyms in their order of appearance.
    EXPECT_EQ(Words(picked.begin() + 2, picked.end()),
              Words(acronyms.begin(), acronyms.begin() + 38));
}

TEST(MuseKeywords, InvalidUtf8IsReadWithReplacements) {
    // A replaced byte ends the word before it: "Bra" remains a keyword and the rest, "vo", falls
    // out as lower-case.
    EXPECT_EQ(MuseKeywords::pick({"x Alpha\xff\xfe Bra\xc3vo"}), (Words{"Alpha", "Bra"}));
}

TEST(MuseKeywords, CommonWords) {
    const auto& common = MuseKeywords::common();
    // Adding or removing a stop word means changing this count as well.
    EXPECT_EQ(common.size(), 390u);
    for (const char* w : {"a", "designer", "i'm", "co-founder", "kpi", "okrs", "december", "q"}) {
        EXPECT_TRUE(common.count(w)) << w;
    }
    EXPECT_FALSE(common.count("dorediz"));
}

TEST(MuseKeywords, PlainText) {
    struct Case {
        std::string html;
        std::string text;
    };
    // Closed style, script and comment parts become a space, other tags a newline. An opening
    // without its end is no such part: an unclosed style tag counts as an ordinary tag, an
    // unclosed comment stays as text. Entities are decoded after the tags are gone, so escaped
    // angle brackets survive as text; amp comes before lt and gt, which is why the doubly escaped
    // b also ends up in plain brackets. Entity names are matched with their case.
    const std::vector<Case> cases = {
        {"<p>Hello</p><p>World</p>", "\nHello\n\nWorld\n"},
        {"a<STYLE>x{}</style>b", "a b"},
        {"a<style media=x>\n.x{}\n</STYLE>b<style>c</style>d", "a b d"},
        {"a<styles>b</styles>c", "a\nb\nc"},
        {"a<style-x>b</style>c", "a c"},
        {"a<style>b", "a\nb"},
        {"a<style>b</style c</style>d", "a d"},
        {"a<ſtyle>b</style>c", "a c"},  // case folding, as in a case-insensitive pattern
        {"1<script type=\"module\">if (a < b) x();</script>2", "1 2"},
        {"1<SCRIPT>\n</Script>2<script>3</script>4", "1 2 4"},
        {"x<!-- <p>gone</p>\n -->y<!--->z-->w", "x y w"},
        {"x<!-- open", "x<!-- open"},
        {"a<b>c", "a\nc"},
        {"a<b c", "a<b c"},
        {"a>b<>c", "a>b\nc"},
        {"&nbsp;&amp;&quot;&#39;&apos;&lt;&gt;&rsquo;&mdash;&ndash;", " &\"''<>\u2019\u2014\u2013"},
        {"&amp;lt;b&amp;gt; &AMP; &copy; &#x27;", "<b> &AMP; &copy; &#x27;"},
        {"&lt;script&gt;Hi&lt;/script&gt;", "<script>Hi</script>"},
        {"plain\ntext  kept", "plain\ntext  kept"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(MuseKeywords::plainText(c.html), c.text);
    }
}

TEST(MuseKeywords, PlainTextIsLinearOnUnclosedElements) {
    // Thousands of unclosed openings must not rescan the page for each one.
    std::string html;
    // This makes 600,000 openings in 3.4 million bytes. Searching from each one to the end would
    // read about 10^12 bytes, so a scan that is not linear shows as a run that hardly ends.
    for (int i = 0; i < 200000; ++i)
        html += "<style<script<!--";
    const std::string text = MuseKeywords::plainText(html);
    EXPECT_FALSE(text.empty());
}

}  // namespace
}  // namespace dorediz::core
