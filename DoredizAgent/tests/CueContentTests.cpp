#include <unicode/locid.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"

namespace dorediz::agent {
namespace {

using testing::failure;

// Pins the locale the light-text breach formats its number in.
class PinnedLocale {
  public:
    explicit PinnedLocale(const char* name) : old_(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~PinnedLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(old_, status);
    }

  private:
    icu::Locale old_;
};

std::string words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += i ? " w" : "w";
    }
    return out;
}

TEST(CueContent, SizeAndScaleComeFirst) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string html;
        double scale;
        std::optional<WorkspaceError> error;
    };
    const Case cases[] = {
        {std::string(40000, 'a'), 1, std::nullopt},
        {std::string(40001, 'a'), 1, WorkspaceError::htmlTooLarge(40001)},
        {[] {
             std::string s;
             for (int i = 0; i < 20000; ++i) {
                 s += "\xC3\xA9";  // é, two bytes
             }
             return s;
         }(),
         1, std::nullopt},
        {"<p>hi</p>", 0.25, std::nullopt},
        {"<p>hi</p>", 4, std::nullopt},
        {"<p>hi</p>", 0.24, WorkspaceError::badScale(0.24)},
        {"<p>hi</p>", 4.01, WorkspaceError::badScale(4.01)},
        {"<p>hi</p>", inf, WorkspaceError::badScale(inf)},
        {std::string(40001, 'a'), 9, WorkspaceError::htmlTooLarge(40001)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(failure([&] { Workspace::validateHTML(c.html, c.scale); }), c.error);
    }
    const auto notANumber = failure([&] { Workspace::validateHTML("<p>hi</p>", nan); });
    ASSERT_TRUE(notANumber);
    EXPECT_EQ(notANumber->kind(), WorkspaceError::Case::badScale);
    EXPECT_EQ(failure([] { Workspace::validateScale(1); }), std::nullopt);
}

TEST(CueContent, TypeFloorBreaches) {
    PinnedLocale english("en_US");
    struct Case {
        const char* html;
        double scale;
        std::optional<std::string> breach;
    };
    const Case cases[] = {
        {"<p style=\"font-size: 24px\">x</p>", 1, std::nullopt},
        {"<p style=\"font-size: 23.5px\">x</p>", 1, "font-size 23.5px"},
        {"<style>p{font-size:40px}</style>", 0.5, "font-size 40px (20 px at this cue's scale 0.5)"},
        {"<style>p{font-size:26px;font-weight:700}</style>", 0.8,
         "font-size 26px (20.8 px at this cue's scale 0.8)"},
        {"<style>p{font-size:1.25rem}</style>", 1, "font-size 1.25rem"},
        {"<style>p{font-size:1.25em}</style>", 1.5, std::nullopt},
        {"<style>p{font-size:12pt}</style>", 1, "font-size 12px"},
        {"<svg><text font-size=\"12\">x</text></svg>", 1, "font-size 12px"},
        {"<style>p{font: 700 22px/1.2 Inter}</style>", 1, "font: \u2026 22px"},
        {"<style>p{font: 700 22px;}</style>", 1, std::nullopt},
        {"<style>p{font-weight: normal}</style>", 4, "font-weight normal"},
        {"<style>p{font-weight: light}</style>", 2, "font-weight light"},
        {"<style>p{font-weight: lighter}</style>", 1, "font-weight lighter"},
        {"<style>p{font-weight: thin}</style>", 1, "font-weight thin"},
        {"<style>p{font-weight: 450}</style>", 1, "font-weight 450"},
        {"<style>p{font-weight: 400}</style>", 1, "font-weight 400"},
        {"<style>p{font-weight: 500}</style>", 1, std::nullopt},
        {"<style>p{font-weight: bold}</style>", 1, std::nullopt},
        {"<style>p{font-size:26px;font-weight:600}</style>", 1, "font-size 26px at weight 600"},
        {"<style>p{font-size:26px;font-weight:600}</style>", 1.1, std::nullopt},
        {"<style>p{font-size:26px}</style>", 1, std::nullopt},
        {"<p style=\"font: 26px Inter\">x</p>", 1, "font-size 26px at weight 400"},
        {"<p style=\"font: bold 26px Inter\">x</p>", 1, std::nullopt},
        {"<style>p{font-size:26.5px;font-weight:600}</style>", 1, "font-size 26.5px at weight 600"},
        {"<style>p{font-size:30px;font-weight:600}</style>", 0.9,
         "font-size 30px at weight 600 (27 px at this cue's scale 0.9)"},
        // Scripts count; upper-case declarations do not.
        {"<script>el.style.cssText = 'font-size: 10px'</script>", 1, "font-size 10px"},
        {"<style>p{FONT-SIZE: 10px; FONT-WEIGHT: 300}</style>", 1, std::nullopt},
        // Declarations in different rules do not combine.
        {"<style>h1{font-weight:600} p{font-size:26px}</style>", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(Workspace::typeFloorViolation(c.html, c.scale), c.breach);
    }
    const auto thrown =
        failure([] { Workspace::validateHTML("<p style=\"font-size: 23.5px\">x</p>", 1); });
    EXPECT_EQ(thrown, WorkspaceError::typeUnderFloor("font-size 23.5px"));
}

TEST(CueContent, LightTextNumberFollowsTheLocale) {
    const char* html = "<style>p{font-size:26.5px;font-weight:600}</style>";
    {
        PinnedLocale german("de_DE");
        EXPECT_EQ(Workspace::typeFloorViolation(html, 1), "font-size 26,5px at weight 600");
    }
    {
        PinnedLocale english("en_US");
        EXPECT_EQ(Workspace::typeFloorViolation(html, 1), "font-size 26.5px at weight 600");
    }
}

TEST(CueContent, WordCount) {
    struct Case {
        std::string html;
        std::optional<WorkspaceError> error;
    };
    const Case cases[] = {
        {"<p>" + words(150) + "</p>", std::nullopt},
        {"<p>" + words(151) + "</p>", WorkspaceError::tooManyWords(151)},
        {"<style>" + words(200) + "</style><p>" + words(150) + "</p>", std::nullopt},
        {"<script type=\"x\">" + words(200) + "</script>" + words(150), std::nullopt},
        {"<p title=\"" + words(200) + "\">" + words(150) + "</p>", std::nullopt},
        {words(149) + " two&nbsp;words", std::nullopt},
        {words(150) + "\n\t\xE2\x80\xA8x", WorkspaceError::tooManyWords(151)},  // U+2028 splits
        {"<b>one</b><i>two</i>" + words(149), WorkspaceError::tooManyWords(151)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html.substr(0, 40));
        EXPECT_EQ(failure([&] { Workspace::validateHTML(c.html, 1); }), c.error);
    }
}

TEST(CueContent, RemoteResources) {
    const std::string longHead = "<script src=\"https://cdn.example.com/";
    struct Case {
        std::string html;
        std::optional<std::string> excerpt;
    };
    const Case cases[] = {
        {R"(<script src="https://cdn.example.com/lib.js"></script>)",
         R"(<script src="https://cdn.example.com/lib.js)"},
        {R"(<SCRIPT SRC='//cdn.example.com/lib.js'></SCRIPT>)",
         R"(<SCRIPT SRC='//cdn.example.com/lib.js)"},
        {R"(<link rel="stylesheet" href="http://fonts.example.com/css">)",
         R"(<link rel="stylesheet" href="http://fonts.example.com/css)"},
        {R"(<iframe src="https://example.com/embed"></iframe>)",
         R"(<iframe src="https://example.com/embed)"},
        {R"(<style>@import url("https://fonts.example.com/x.css");</style>)",
         R"(@import url("https://fonts.example.com/x.css)"},
        {R"(<style>p{background:url(//img.example.com/a.png)}</style>)",
         R"(url(//img.example.com/a.png)"},
        {R"(<img src="https://example.com/photo.jpg">)", std::nullopt},
        {R"(<script src="files/app.js"></script>)", std::nullopt},
        {R"(<style>p{background:url(data:image/png;base64,AAAA)}</style>)", std::nullopt},
        {R"(<script>fetch("https://api.example.com/now")</script>)", std::nullopt},
        {longHead + std::string(200, 'a') + "\"></script>",
         longHead + std::string(80 - longHead.size(), 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html.substr(0, 60));
        const auto error = failure([&] { Workspace::validateHTML(c.html, 1); });
        if (!c.excerpt) {
            EXPECT_EQ(error, std::nullopt);
        } else {
            EXPECT_EQ(error, WorkspaceError::remoteResource(*c.excerpt));
        }
    }
}

TEST(CueContent, ScopeCheck) {
    struct Case {
        const char* html;
        std::optional<WorkspaceError> error;
    };
    const Case cases[] = {
        {"<style>#cue-agenda p{color:red}</style><p>x</p>", std::nullopt},
        {"<style>#cue-agenda-2 p{color:red}</style>",
         WorkspaceError::wrongScope("cue-agenda-2", "cue-agenda")},
        {"<style>#cue-agenda p{} #cue-other p{}</style>",
         WorkspaceError::wrongScope("cue-other", "cue-agenda")},
        {"<style>p{color:red}</style>", std::nullopt},
        {"<p id=\"cue-other\">no hash, no scope</p>", std::nullopt},
        // The scope check runs last.
        {"<style>#cue-other p{}</style><script src=\"https://x.example/a.js\"></script>",
         WorkspaceError::remoteResource("<script src=\"https://x.example/a.js")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(failure([&] { Workspace::validateHTML(c.html, "agenda", 1); }), c.error);
    }
    EXPECT_EQ(Workspace::scopeIDs("#cue-a x #cue-b-1 #cue-a #CUE-c"),
              (std::vector<std::string>{"cue-a", "cue-b-1", "cue-a"}));
}

TEST(CueContent, Rescoping) {
    struct Case {
        const char* html;
        const char* from;
        const char* to;
        const char* expected;
    };
    const Case cases[] = {
        {"#cue-a p{} #cue-ab p{} #cue-a-1 p{} #cue-a", "a", "b",
         "#cue-b p{} #cue-ab p{} #cue-a-1 p{} #cue-b"},
        {"<div id=\"cue-a\"></div><style>#cue-a{}</style>", "a", "copy",
         "<div id=\"cue-a\"></div><style>#cue-copy{}</style>"},
        {"#cue-a.x{}", "a", "$1\\x", "#cue-$1\\x.x{}"},
        {"#cue-a+b{} #cue-aab{}", "a+b", "c", "#cue-c{} #cue-aab{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(Workspace::rescoped(c.html, c.from, c.to), c.expected);
    }
}

TEST(CueContent, Data) {
    EXPECT_EQ(failure([] { Workspace::validateData(JSONValue::parse("[1]")); }),
              WorkspaceError::dataNotObject());
    for (const char* notObject : {"\"s\"", "3", "true", "null"}) {
        EXPECT_EQ(failure([&] { Workspace::validateData(JSONValue::parse(notObject)); }),
                  WorkspaceError::dataNotObject());
    }
    // {"k":"…"} is 8 bytes around the value.
    auto sized = [](std::size_t bytes) {
        return JSONValue(JSONValue::Object{{"k", JSONValue(std::string(bytes - 8, 'x'))}});
    };
    EXPECT_EQ(sized(16000).text().size(), 16000u);
    EXPECT_EQ(failure([&] { Workspace::validateData(sized(16000)); }), std::nullopt);
    EXPECT_EQ(failure([&] { Workspace::validateData(sized(16001)); }),
              WorkspaceError::dataTooLarge(16001));
    // "/" is not escaped and non-ASCII counts in UTF-8 bytes.
    const JSONValue slashes(JSONValue::Object{{"k", JSONValue(std::string(15992, '/'))}});
    EXPECT_EQ(failure([&] { Workspace::validateData(slashes); }), std::nullopt);
    std::string accents;
    for (int i = 0; i < 7997; ++i) {
        accents += "\xC3\xA9";
    }
    EXPECT_EQ(failure([&] {
                  Workspace::validateData(JSONValue(JSONValue::Object{{"k", JSONValue(accents)}}));
              }),
              WorkspaceError::dataTooLarge(16002));
    EXPECT_THROW(
        Workspace::validateData(JSONValue(JSONValue::Object{{"k", JSONValue(std::nan(""))}})),
        std::invalid_argument);
}

TEST(CueContent, FloorScale) {
    struct Case {
        const char* html;
        std::optional<double> floor;
    };
    const Case cases[] = {
        {"<p>plain</p>", 0.25},
        {"<style>p{font-size:24px}</style>", 1},
        {"<style>p{font-size:32px}</style>", 0.75},
        {"<style>p{font-size:48px}</style>", 0.5},
        {"<style>p{font-size:26px;font-weight:600}</style>", 1.08},
        {"<style>p{font-weight:300}</style>", std::nullopt},
        {"<style>p{font-size:5px}</style>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(Workspace::floorScale(c.html), c.floor);
    }
}

TEST(CueContent, HostileHtmlIsStoppedByTheTimeLimit) {
    // A shorthand that never reaches "px" makes the pattern retry every split of the digits:
    // quadratic in the length, so the match runs into its time limit instead of stalling.
    const std::string html = "<p style=\"font: " + std::string(39000, '1') + "\">x</p>";
    // The model gets a refusal it can act on, not the regex kit's internal error.
    for (const bool withScope : {false, true}) {
        SCOPED_TRACE(withScope);
        try {
            withScope ? Workspace::validateHTML(html, "intro", 1)
                      : Workspace::validateHTML(html, 1);
            ADD_FAILURE() << "accepted";
        } catch (const WorkspaceError& error) {
            EXPECT_EQ(error.kind(), WorkspaceError::Case::tooComplexToCheck);
            EXPECT_NE(std::string(error.what()).find("too complex to check"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace dorediz::agent
