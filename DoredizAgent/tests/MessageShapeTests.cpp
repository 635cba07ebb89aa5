#include "DoredizAgent/Protocol/MessageShape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DoredizAgent/Protocol/LinkFinder.h"

namespace dorediz::agent {
namespace {

using Strings = std::vector<std::string>;

TEST(MessageShape, MessagesHaveTheirLengthLinksKindsAndCorrection) {
    struct Case {
        std::string text;
        std::optional<double> seconds;
        MessageShape expected;
    };
    const std::vector<Case> cases = {
        {"", 5.0, {0, 0, {}, false}},
        {"See https://a.com/one.pdf, https://b.org/two.PDF and https://example.com",
         std::nullopt,
         {72, 3, {"page", "pdf"}, false}},
        {"clip: https://www.dropbox.com/s/x/clip.mp4", std::nullopt, {42, 1, {"video"}, false}},
        {"https://docs.google.com/presentation/d/abc/edit and "
         "https://docs.google.com/document/d/abc",
         std::nullopt,
         {90, 2, {"doc", "slides"}, false}},
        {"www.canva.com/design/1", std::nullopt, {22, 1, {"slides"}, false}},
        {"pricing at example.com/pricing.", std::nullopt, {31, 1, {"page"}, false}},
        {"Look at b\u00fccher.de!", std::nullopt, {18, 1, {"page"}, false}},
        {"mail bob@example.com or mailto:ann@example.org", std::nullopt, {46, 0, {}, false}},
        {"ftp://files.example.com/a.pdf and file:///tmp/b.png", std::nullopt, {51, 0, {}, false}},
        {"notes.txt, 3.14 and v1.2.3 are not links", std::nullopt, {40, 0, {}, false}},
        {"Twice: https://loom.com/share/1, https://loom.com/share/1",
         std::nullopt,
         {57, 2, {"video"}, false}},
        {"Nope, keep the old title", 30.0, {24, 0, {}, true}},
        {"Nope, keep the old title", std::nullopt, {24, 0, {}, false}},
        {"Nope, keep the old title", 121.0, {24, 0, {}, false}},
        {"Nope, keep the old title", 120.0, {24, 0, {}, true}},
        {"Nothing to add", 10.0, {14, 0, {}, false}},
        {"Not quite", 10.0, {9, 0, {}, true}},
        {"\nundo that", 5.0, {10, 0, {}, true}},
        {"  NO WAY  ", 5.0, {10, 0, {}, true}},
        {"That's not it", 5.0, {13, 0, {}, true}},
        {"thats not it", 5.0, {12, 0, {}, true}},
        {"nevermind, never mind", 5.0, {21, 0, {}, true}},
        {"go back to https://pitch.com/v/x", 5.0, {32, 1, {"slides"}, true}},
        {"I said no", 5.0, {9, 0, {}, false}},
        {"Notes are fine", 5.0, {14, 0, {}, false}},
        {"Cafe\u0301 \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD",
         std::nullopt,
         {8, 0, {}, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MessageShape(c.text, c.seconds), c.expected);
    }
}

TEST(MessageShape, LinksAreTheWebLinksInOrderWithoutTheSentenceAroundThem) {
    struct Case {
        std::string text;
        Strings links;
    };
    const std::vector<Case> cases = {
        {"Visit https://example.com/report.pdf.", {"https://example.com/report.pdf"}},
        {"(see https://en.wikipedia.org/wiki/Foo_(bar)).",
         {"https://en.wikipedia.org/wiki/Foo_(bar)"}},
        {"[docs](https://example.com/a) and <https://example.com/b>",
         {"https://example.com/a", "https://example.com/b"}},
        {"\u201Chttps://example.com/q?x=1&y=2#top\u201D", {"https://example.com/q?x=1&y=2#top"}},
        {"HTTPS://EXAMPLE.COM/X", {"HTTPS://EXAMPLE.COM/X"}},
        {"www.example.org, then example.co.uk/path!",
         {"http://www.example.org", "http://example.co.uk/path"}},
        {"host acme.example.com:8443/x and localhost:3000", {"http://acme.example.com:8443/x"}},
        {"IDN b\u00fccher.de, xn--bcher-kva.de and "
         "\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444",
         {"http://b\u00fccher.de", "http://xn--bcher-kva.de",
          "http://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444"}},
        {"medium.com/@alice/post", {"http://medium.com/@alice/post"}},
        {"write to bob@example.com or @example.com", {}},
        {"mailto:bob@example.com", {}},
        {"ftp://example.com/a tel:+123 news:comp.lang", {}},
        {"http:// alone, ://x.com, co.uk, -bad-.com and a..b.com", {}},
        {"e.g. i.e. 1.5 km, version 2.0.1, file.txt, 192.168.1.1", {}},
        {"http://192.168.1.1/admin", {"http://192.168.1.1/admin"}},
        {"line\nhttps://a.example.com\ttab https://b.example.com",
         {"https://a.example.com", "https://b.example.com"}},
        {"see:https://example.com", {"https://example.com"}},
        {"Wait\u2026 https://example.com\u2026", {"https://example.com"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MessageShape::links(c.text), c.links);
    }
}

TEST(MessageShape, TheFinderKeepsEMailAndOtherSchemesApartFromWebLinks) {
    EXPECT_EQ(LinkFinder::find("bob@example.com, ftp://x.example.com and example.com"),
              (Strings{"mailto:bob@example.com", "ftp://x.example.com", "http://example.com"}));
}

TEST(MessageShape, EachLinkHasTheKindOfItsExtensionOrService) {
    struct Case {
        const char* url;
        const char* kind;
    };
    const std::vector<Case> cases = {
        {"https://example.com/a/cat.JPEG?size=2#top", "image"},
        {"https://example.com/logo.svg", "image"},
        {"https://example.com/shot.heic", "image"},
        {"https://example.com/paper.pdf/", "pdf"},
        {"https://example.com/My%20Talk.PDF", "pdf"},
        {"https://www.dropbox.com/s/x/clip.webm", "video"},
        {"https://docs.google.com/presentation/d/1/edit", "slides"},
        {"https://docs.google.com/document/d/1", "doc"},
        {"https://drive.google.com/file/d/1/view", "doc"},
        {"https://acme.pitch.com/v/x", "slides"},
        {"https://gamma.app/docs/x", "slides"},
        {"https://www.beautiful.ai/player/x", "slides"},
        {"https://speakerdeck.com/u/talk", "slides"},
        {"https://slides.com/u/deck", "slides"},
        {"https://www.figma.com/deck/abc/Pitch", "slides"},
        {"https://www.figma.com/slides/abc", "slides"},
        {"https://www.figma.com/file/abc/Design", "doc"},
        {"https://www.figma.com/design/abc/Design", "doc"},
        {"https://youtu.be/xyz", "video"},
        {"https://m.youtube.com/watch?v=1", "video"},
        {"https://vimeo.com/1", "video"},
        {"https://user@vimeo.com:443/1", "video"},
        {"https://fast.wistia.net/embed/1", "video"},
        {"https://www.tiktok.com/@a/video/1", "video"},
        {"https://acme.notion.site/Plan", "doc"},
        {"https://www.notion.so/Plan", "doc"},
        {"https://airtable.com/app", "doc"},
        {"https://coda.io/d/x", "doc"},
        {"https://notpitch.com/x", "page"},
        {"https://youtube.com.example.org/x", "page"},
        {"https://example.com:8443/deck.pptx", "page"},
        {"https://example.com/.pdf", "page"},
        {"http://[::1]:8080/a", "page"},
        {"https://example.com", "page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(MessageShape::kind(c.url), c.kind);
    }
}

TEST(MessageShape, FindingLinksStaysLinearOnHostileText) {
    // Long runs without a separator, brackets to balance and dots to split.
    const std::string brackets =
        "https://example.com/" + std::string(200000, '(') + std::string(200000, ')');
    const std::string dots = std::string(300000, '.') + "example.com" + std::string(300000, '.');
    const std::string labels = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) {
            s += "a.";
        }
        return s + "com";
    }();
    EXPECT_EQ(MessageShape(brackets, std::nullopt).urls, 1);
    EXPECT_EQ(MessageShape::links(dots), Strings{});
    EXPECT_EQ(MessageShape::links(labels), Strings{});
}

}  // namespace
}  // namespace dorediz::agent
