/*
 * Checks how WebVTT text becomes timed captions, how a caption's words appear while it plays, and
 * how a phrase is found among captions. The first tests use text written in place, including very
 * large input. The later ones parse the caption files of the practice clips through the same
 * functions, so a change in parsing or in the files can fail them. Those tests share a fixture
 * that points an environment variable at the built resources before a path is asked for.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Calls/PracticeCaptions.h"
#include "DoredizAgent/Calls/PracticeScript.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using Captions = std::vector<PracticeCaption>;

// Takes two or three pieces split at colons, with a point or comma before the fraction:
// "1:02:03.250" is 3600 + 120 + 3.25 = 3723.25. Forms that common number parsers accept, such as
// an exponent, a sign, nan or inf, must give no value.
TEST(PracticeCaptions, ReadsTimestamps) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {
        {"01:01.500", 61.5},
        {"1:02:03.250", 3723.25},
        {"1:02:03,250", 3723.25},
        {" \t00:07.000\t ", 7.0},
        {"00::05.000", 5.0},  // the empty piece is dropped
        {"5:", std::nullopt},
        {"12.5", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"", std::nullopt},
        {"00:0x5", std::nullopt},
        {"00:1e2", std::nullopt},
        {"00:-5", std::nullopt},
        {"00:05.000 line:0", std::nullopt},
        {"00:05.1.2", std::nullopt},
        {"00:.", std::nullopt},
        {"00:.5", 0.5},
        {"00:nan", std::nullopt},
        {"1:inf", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Exact comparison of doubles works here because the expected fractions are halves and
        // quarters, which binary numbers hold exactly.
        EXPECT_EQ(PracticeCaptions::seconds(c.text), c.seconds);
    }
    // A number too long for a double reads as none rather than as infinity.
    EXPECT_EQ(PracticeCaptions::seconds("00:" + std::string(400, '9')), std::nullopt);
}

TEST(PracticeCaptions, ReadsWebVTTFiles) {
    // The single caption most cases must come down to, whatever surrounds it in the file.
    const Captions one{{1, 4, "Hello there."}};
    // In the case of a byte-order mark without a header, the literal is split in two, because a \x
    // escape would otherwise take the digits of the timestamp as part of itself.
    struct Case {
        const char* name;
        std::string vtt;
        Captions captions;
    } cases[] = {
        {"plain", "WEBVTT\n\n00:01.000 --> 00:04.000\nHello there.\n", one},
        {"byte-order mark and CR LF", "\xEF\xBB\xBFWEBVTT\r\n\r\n00:01.000 --> 00:04.000\r\nHello there.\r\n",
         one},
        {"byte-order mark without a header", "\xEF\xBB\xBF" "00:01.000 --> 00:04.000\nHello there.",
         one},
        {"lone CR", "WEBVTT\r\r00:01.000 --> 00:04.000\rHello there.\r", one},
        {"missing header", "00:01.000 --> 00:04.000\nHello there.\n", one},
        {"identifier and settings",
         "WEBVTT - a title\n\nintro-1\n00:01.000 --> 00:04.000 align:start line:0\nHello there.\n",
         one},
        {"hours and commas", "WEBVTT\n\n00:00:01,000 --> 00:00:04,000\nHello there.\n", one},
        {"notes and styles skipped",
         "WEBVTT\n\nNOTE a note\nover lines\n\nSTYLE\n::cue { color: red; }\n\n"
         "00:01.000 --> 00:04.000\nHello there.\n\nNOTE last\n",
         one},
        {"multi-line payload, tags stripped, spaces collapsed",
         "WEBVTT\n\n00:01.000 --> 00:04.000\n<v Vuda>Hello   <b>big</b>\n  world.</v>\n",
         {{1, 4, "Hello big world."}}},
        {"backwards and empty timings dropped",
         "WEBVTT\n\n00:04.000 --> 00:01.000\nBack.\n\n00:02.000 --> 00:02.000\nEmpty.\n\n"
         "00:01.000 --> 00:04.000\nHello there.\n",
         one},
        {"cues without text dropped",
         "WEBVTT\n\n00:01.000 --> 00:04.000\n\n00:05.000 --> 00:06.000\n<i></i> <br>\n\n"
         "00:01.000 --> 00:04.000\nHello there.\n",
         one},
        {"bad timings dropped",
         "WEBVTT\n\n00:01.000 --> 00:02.000 --> 00:03.000\nThree.\n\nxx --> 00:02.000\nBad.\n\n"
         "00:01.000 -->\nOpen.\n\n00:01.000 --> 00:04.000\nHello there.\n",
         one},
        {"overlapping, sorted by start, ties in file order",
         "WEBVTT\n\n00:03.000 --> 00:06.000\nC\n\n00:01.000 --> 00:05.000\nA\n\n"
         "00:01.000 --> 00:02.000\nB\n",
         {{1, 5, "A"}, {1, 2, "B"}, {3, 6, "C"}}},
        {"brackets that make no tag are text", "00:01.000 --> 00:04.000\na <> b < c\n",
         {{1, 4, "a <> b < c"}}},
        {"a tag runs to the first closing bracket", "00:01.000 --> 00:04.000\na < b <i> c\n",
         {{1, 4, "a c"}}},
        {"nothing", "", {}},
        {"header only", "WEBVTT\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the full list, so dropped cues, order, times and cleaned text are checked
        // together.
        EXPECT_EQ(PracticeCaptions::parse(c.vtt), c.captions);
    }
}

// Measures no time itself: a reader of quadratic cost would show by running far too long on inputs
// of this size.
TEST(PracticeCaptions, HostileFilesReadInLinearTime) {
    constexpr std::size_t size = 10u << 20;
    // Ten megabytes of cues.
    std::string many = "WEBVTT\n\n";
    while (many.size() < size) {
        many += "00:01.000 --> 00:02.000\nword word word\n\n";
    }
    // The header takes 8 bytes and each cue 40. The loop adds cues until the size is reached, so
    // the count is the quotient rounded up: 10,485,752 / 40 gives 262,143 and a rest, hence
    // 262,144.
    EXPECT_EQ(PracticeCaptions::parse(many).size(), (size - 8) / 40 + 1);
    // One cue of ten megabytes of "<" with no ">": a backtracking pattern would be quadratic.
    std::string brackets = "00:01.000 --> 00:02.000\n" + std::string(size, '<');
    const auto open = PracticeCaptions::parse(brackets);
    ASSERT_EQ(open.size(), 1u);
    // Without a closing bracket nothing is a tag, so every character must survive as text.
    EXPECT_EQ(open[0].text.size(), size);
    // And many tags, white space runs and line breaks.
    std::string tags = "00:01.000 --> 00:02.000\n";
    while (tags.size() < size) {
        tags += "<b>x</b>   \n";
    }
    const auto stripped = PracticeCaptions::parse(tags);
    ASSERT_EQ(stripped.size(), 1u);
    // Tags vanish, and the spaces and line break between two words shrink to one space.
    EXPECT_EQ(stripped[0].text.substr(0, 5), "x x x");
    // Blocks of nothing but blank lines and arrows.
    EXPECT_TRUE(PracticeCaptions::parse(std::string(size, '\n')).empty());
    // A timing line with more than one arrow is no timing, however long it is, so the text below
    // it belongs to no cue.
    std::string arrows = "00:01.000 ";
    while (arrows.size() < size) {
        arrows += "-->";
    }
    EXPECT_TRUE(PracticeCaptions::parse(arrows + "\ntext").empty());
}

// Four words over two seconds give each word half a second, and a word shows as soon as its share
// has begun: at 3.01 the third is there, at exactly 3 it is not. While the caption plays, words
// are joined by single spaces. From its end on, the text comes back unchanged, double space
// included.
TEST(PracticeCaptions, SpokenRevealsWordsAsTheCaptionPlays) {
    const PracticeCaption caption{2, 4, "one two  three four"};
    struct Case {
        double at;
        const char* words;
    } cases[] = {
        {0, ""},      {2, ""},    {2.1, "one"},         {2.5, "one"},
        {3, "one two"}, {3.01, "one two three"}, {3.99, "one two three four"},
        {4, "one two  three four"}, {9, "one two  three four"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(caption.spoken(c.at), c.words);
    }
    // A caption without text has no words to share the time among and stays empty.
    EXPECT_EQ((PracticeCaption{1, 2, ""}).spoken(1.5), "");
}

TEST(PracticeCaptions, IndexFindsAPhraseInPlainForm) {
    const Captions captions{{0, 1, "Hello."}, {1, 2, "Well, that's it for today."},
                            {2, 3, "THAT’S IT, again"}};
    // The second and third captions both contain the phrase, and the first match wins. Straight
    // and curly apostrophes must compare as equal.
    EXPECT_EQ(PracticeCaptions::index("that’s it", captions), 1u);
    EXPECT_EQ(PracticeCaptions::index("  Hello!! ", captions), 0u);
    EXPECT_EQ(PracticeCaptions::index("again", captions), 2u);
    EXPECT_EQ(PracticeCaptions::index("goodbye", captions), std::nullopt);
    // A phrase of punctuation alone has an empty plain form. An empty string is found in any text,
    // so this must be told apart from a match at index 0.
    EXPECT_EQ(PracticeCaptions::index("?!, …", captions), std::nullopt);
    EXPECT_EQ(PracticeCaptions::index("", captions), std::nullopt);
    EXPECT_EQ(PracticeCaptions::index("hello", {}), std::nullopt);

    // Letters become lower case, also outside ASCII, and each stretch of other characters turns
    // into one space, with none left at the end. Digits stay.
    EXPECT_EQ(PracticeCaptions::plain("Well, that's  IT—Ünïcode 42!"), "well that s it ünïcode 42");
    // A combining accent stays with its letter.
    EXPECT_EQ(PracticeCaptions::plain("Cafe\xCC\x81 au lait"), "cafe\xCC\x81 au lait");
}

// The resources as the build installs them.
class PracticeResources : public ::testing::Test {
  protected:
    // Runs before each test body, so the paths the script hands out lead into the build tree. The
    // last argument replaces a value that is already set.
    PracticeResources() {
        ::setenv("DOREDIZ_RESOURCES",
                 (fs::path(DOREDIZ_TEST_BINARY_DIR) / "share" / "dorediz").c_str(), 1);
    }
    // Removes the variable so that the setting does not carry over into later tests of the same
    // process.
    ~PracticeResources() override { ::unsetenv("DOREDIZ_RESOURCES"); }

    static Captions captions(std::string_view clip) {
        return PracticeCaptions::parse(testing::slurp(PracticeScript::captionFile(clip)));
    }
};

TEST_F(PracticeResources, EveryClipAndCaptionFileTheScriptNamesIsThereAndReads) {
    for (const std::string& clip : PracticeScript::clips()) {
        SCOPED_TRACE(clip);
        const fs::path vtt = PracticeScript::captionFile(clip);
        ASSERT_TRUE(fs::is_regular_file(vtt)) << vtt;
        const std::string text = testing::slurp(vtt);
        // Stricter than the parser, which also accepts text without this header.
        EXPECT_EQ(text.substr(0, 6), "WEBVTT");
        const Captions read = PracticeCaptions::parse(text);
        // Holds both ways: the listening clip must have no captions, and every other clip must
        // have at least one.
        EXPECT_EQ(read.empty(), clip == PracticeScript::listeningClip);
        // Spoken one after another: the clip maker places each caption's speech at its start.
        for (std::size_t i = 1; i < read.size(); ++i) {
            EXPECT_LE(read[i - 1].end, read[i].start) << read[i].text;
        }
        // An MP4 movie ("ftyp" box first), made at build time.
        const fs::path movie = PracticeScript::clipFile(clip);
        ASSERT_TRUE(fs::is_regular_file(movie))
            << movie << " is missing: espeak-ng and ffmpeg make it (scripts/install-deps)";
        const std::string bytes = testing::slurp(movie);
        EXPECT_GT(bytes.size(), 1000u);
        // In an MP4 file the first four bytes give the size of the box and the next four its type.
        EXPECT_EQ(bytes.substr(4, 4), "ftyp");
    }
}

TEST_F(PracticeResources, TheMovesFindTheirPhrasesInTheirClips) {
    int timed = 0;
    for (const auto& step : PracticeScript::steps()) {
        // Only moves that wait for a phrase are of interest. A step without a move, or with one
        // that waits for nothing, is passed over.
        if (!step.move || !step.move->after) {
            continue;
        }
        SCOPED_TRACE(*step.move->after);
        ASSERT_TRUE(step.clip());
        // A phrase that is missing from its clip's captions would leave the move without a moment
        // to happen.
        EXPECT_TRUE(PracticeCaptions::index(*step.move->after, captions(*step.clip())));
        ++timed;
    }
    // Guards against a loop that skips everything. The number has to change when the script gains
    // or loses a move tied to a phrase.
    EXPECT_EQ(timed, 2);
    EXPECT_EQ(PracticeCaptions::index("quick intros", captions("vuda-2-intros")), 0u);
    EXPECT_EQ(PracticeCaptions::index("that’s it", captions("vuda-5-close")), 1u);
}

TEST_F(PracticeResources, TheClosingClipClaimsNothingAboutHearingTheUser) {
    // It plays whether the user was heard or skipped the listening step with listening off.
    const Captions close = captions("vuda-5-close");
    // Without captions the loop below would pass without having checked a word.
    ASSERT_FALSE(close.empty());
    for (const auto& caption : close) {
        SCOPED_TRACE(caption.text);
        // Searching the plain form finds the word in any letter case.
        EXPECT_EQ(PracticeCaptions::plain(caption.text).find("heard"), std::string::npos);
    }
}

// Each row names a clip, a caption by its index from 0 and a time in seconds from the start of the
// clip. The words follow from the times in the caption files, so retiming or rewording a caption
// means working out its rows again. The last row lies past the end and gives the full text.
TEST_F(PracticeResources, SpokenAtMomentsOfTheClipsGivesTheirWords) {
    struct Case {
        const char* clip;
        std::size_t caption;
        double at;
        const char* words;
    } cases[] = {
        {"vuda-1-smalltalk", 0, 0.3, ""},
        {"vuda-1-smalltalk", 0, 1.0, "Hi, I'm"},
        {"vuda-1-smalltalk", 2, 7.0, "And your"},
        {"vuda-1-smalltalk", 2, 9.3, "And your agenda sits right there beside you."},
        {"vuda-2-intros", 0, 1.7, "Good. Let's start"},
        {"vuda-2-intros", 0, 3.2, "Good. Let's start with quick intros."},
        {"vuda-3-ask", 1, 3.5, "Could you show me"},
        {"vuda-3-like", 0, 0.31, "Oh,"},
        {"vuda-4-ask", 1, 4.25, "What is it about? Tell me"},
        {"vuda-5-close", 1, 3.3, "Well, that's it"},
        {"vuda-5-close", 2, 20, "The next steps are yours. See you on a real call!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " at " + std::to_string(c.at));
        const Captions read = captions(c.clip);
        // Fatal, because the next line indexes the list with this number.
        ASSERT_LT(c.caption, read.size());
        EXPECT_EQ(read[c.caption].spoken(c.at), c.words);
    }
}

}  // namespace
}  // namespace dorediz::agent
