// The standalone canvas page and its runtime in real headless Chromium: what the measuring
// script reports from its own world for scaled, bold, spilling and scripted cues, and the
// errors the runtime hands to its binding.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/Presentation/CanvasRender.h"
#include "platform/browser/Browser.h"
#include "platform/browser/BrowserPage.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;

// An unset variable and an empty one both lead to the default path.
std::string chromium() {
    const char* chosen = std::getenv("DOREDIZ_CHROMIUM");
    return chosen && *chosen ? chosen : "/usr/bin/chromium";
}

// One browser serves the whole suite and each test opens its own page in it. Errors take a
// separate path from the measurements: the runtime calls the binding, the browser sends an event,
// the callback stores its payload in `errors_`, and `measured` copies the list into the render it
// returns.
class CanvasRuntime : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        platform::BrowserOptions options;
        options.executable = chromium();
        options.switches = {"--hide-scrollbars"};
        browser_ = new platform::Browser(options);
        // A failed launch leaves a browser object that is not running, which is why `SetUp` asks
        // for both the pointer and `running()`.
        ASSERT_TRUE(browser_->launch()) << browser_->error();
    }
    static void TearDownTestSuite() {
        delete browser_;
        browser_ = nullptr;
    }
    // The order matters: the binding and the subscription must both be in place before a test
    // loads its first document, or errors raised while the cue scripts run would be lost.
    void SetUp() override {
        ASSERT_TRUE(browser_ && browser_->running());
        platform::BrowserPageOptions options;
        options.width = 1920;
        options.height = 1080;
        std::string why;
        page_ = platform::BrowserPage::open(*browser_, options, &why);
        ASSERT_TRUE(page_) << why;
        const auto tree = page_->call("Page.getFrameTree");
        ASSERT_TRUE(tree.ok()) << tree.error;
        // Both setting the document and creating the isolated world name the frame by this id.
        frame_ = tree.result["frameTree"]["frame"]["id"].get<std::string>();
        const auto binding =
            page_->call("Runtime.addBinding", {{"name", CueRenderer::errorBinding}});
        ASSERT_TRUE(binding.ok()) << binding.error;
        // The callback takes the lock because it may run on another thread than the test, which
        // reads and clears the same list.
        subscription_ = page_->subscribe([this](const platform::BrowserEvent& event) {
            if (event.method == "Runtime.bindingCalled") {
                std::lock_guard lock(mutex_);
                // An event without a payload is stored as an empty error, so it still counts.
                errors_.push_back(event.params.value("payload", std::string()));
            }
        });
    }
    void TearDown() override {
        // The callback holds `this`. Members are destroyed in reverse order, so `errors_` and
        // `mutex_` go before `page_`; without unsubscribing, an event arriving in between would
        // touch dead members. `page_` is null when `SetUp` failed to open it.
        if (page_) {
            page_->unsubscribe(subscription_);
        }
    }

    // Loads the page of `cues` and gives what the measuring script returns, with the errors
    // the runtime reported.
    CanvasRender measured(const std::vector<CanvasRender::PageCue>& cues,
                          const std::map<std::string, double>& scales = {},
                          std::string* raw = nullptr) {
        std::vector<std::string> ids;
        for (const auto& cue : cues) {
            ids.push_back(cue.id);
        }
        // The three sheets are empty, so sizes come from the cues' own styles, the fixed layout
        // and the browser's defaults.
        return measured(CanvasRender::page("", "", "", cues, scales), ids, raw);
    }
    // Takes the page as text, so that a test can alter it first; the ids say which cues to
    // measure. The steps are: clear the old errors, load the document, make a world of its own for
    // the measuring, run the script there, and join its result with the errors that came in.
    CanvasRender measured(const std::string& page, const std::vector<std::string>& ids,
                          std::string* raw = nullptr) {
        {
            // The block ends the lock before the page is loaded. Holding it any longer would keep
            // the callback from storing errors while the call waits.
            std::lock_guard lock(mutex_);
            errors_.clear();
        }
        const auto set =
            page_->call("Page.setDocumentContent", {{"frameId", frame_}, {"html", page}}, 20s);
        // These checks cannot be ASSERTs, which return without a value and so do not compile in a
        // function that returns one.
        EXPECT_TRUE(set.ok()) << set.error;
        // An isolated world sees the same document but has its own globals, so nothing a cue
        // script defines or overwrites can change the measuring. The context id in the next call
        // is what sends the script there.
        const auto world = page_->call("Page.createIsolatedWorld",
                                       {{"frameId", frame_}, {"worldName", "measure"}}, 20s);
        EXPECT_TRUE(world.ok()) << world.error;
        const auto value = page_->call("Runtime.evaluate",
                                       {{"expression", CueRenderer::measuringScript(ids)},
                                        {"contextId", world.result["executionContextId"]},
                                        {"returnByValue", true}},
                                       20s);
        const auto& text = value.result["result"]["value"];
        if (!value.ok() || !text.is_string()) {
            // The empty render returned here lets the test go on, and its own count of
            // measurements or lookup by id then fails as well.
            ADD_FAILURE() << "no measuring text: " << value.error << value.result.dump();
            return {};
        }
        if (raw) {
            *raw = text.get<std::string>();
        }
        // Goes through the same lenient reading as in the program, with no pictures.
        CanvasRender out(JSONValue::parse(text.get<std::string>()), {});
        std::lock_guard lock(mutex_);
        // Replaces whatever the reading put there: the errors of interest are those the binding
        // received for this page.
        out.scriptErrors = errors_;
        return out;
    }
    // Gives a string result as it is and any other value as its JSON text. No context id is
    // passed, unlike in the measuring above.
    std::string evaluate(const std::string& expression) {
        const auto value = page_->evaluate(expression, false, 20s);
        EXPECT_TRUE(value.ok) << value.error;
        return value.value.is_string() ? value.value.get<std::string>() : value.value.dump();
    }

    static platform::Browser* browser_;
    std::unique_ptr<platform::BrowserPage> page_;
    std::string frame_;
    int subscription_ = 0;
    std::mutex mutex_;
    // Guarded by `mutex_`; cleared at the start of each measuring.
    std::vector<std::string> errors_;
};

platform::Browser* CanvasRuntime::browser_ = nullptr;

// The pointer leads into `r.measurements`, so it holds only as long as `r` lives and its list is
// unchanged. An id that was not measured gives null, so tests check the pointer before using it.
const CanvasRender::Measurement* find(const CanvasRender& r, const std::string& id) {
    for (const auto& m : r.measurements) {
        if (m.id == id) {
            return &m;
        }
    }
    return nullptr;
}

// x and y stay put at any scale, and only the size changes: 400×100 becomes 600×150 at 1.5 and
// 100×25 at 0.25. A scale of 5 is out of range and the text "2" is no number, so both cues are
// drawn at 1.
TEST_F(CanvasRuntime, ScalesAreDrawnFromTheTopLeftAndOnlyWithinTheirRange) {
    const std::string box = "<div style=\"width:400px;height:100px\"></div>";
    std::string page = CanvasRender::page("", "", "",
                                          {{"big", 100, 50, box, std::nullopt},
                                           {"huge", 0, 300, box, std::nullopt},
                                           {"small", 500, 500, box, std::nullopt},
                                           {"texted", 0, 700, box, std::nullopt}},
                                          {{"big", 1.5}, {"huge", 5}, {"small", 0.25}, {"texted", 2}});
    // A scale written as text, as a hand-made page could carry it.
    const std::string number = "\"id\":\"texted\",\"scale\":2,";
    // `replace` throws when given npos. The searched text also relies on the cue list writing its
    // keys in alphabetical order, with `scale` right after `id`.
    ASSERT_NE(page.find(number), std::string::npos);
    page.replace(page.find(number), number.size(), "\"id\":\"texted\",\"scale\":\"2\",");

    const CanvasRender r = measured(page, {"big", "huge", "small", "texted"});
    ASSERT_EQ(r.measurements.size(), 4u);
    struct Case {
        const char* id;
        std::int64_t x, y, width, height;
    } cases[] = {{"big", 100, 50, 600, 150},
                 {"huge", 0, 300, 400, 100},
                 {"small", 500, 500, 100, 25},
                 {"texted", 0, 700, 400, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto* m = find(r, c.id);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->x, c.x);
        EXPECT_EQ(m->y, c.y);
        EXPECT_EQ(m->width, c.width);
        EXPECT_EQ(m->height, c.height);
    }
    EXPECT_TRUE(r.scriptErrors.empty());
}

// The expected floors fit a least size of 28 px for regular text and 24 px for bold: 24 / 12 = 2
// for the bold cue, 28 / 56 = 0.5 for the large one and 28 / 20 = 1.4 for the scaled one. The
// floor is thus a factor on the present size, and below 1 there is room to spare.
TEST_F(CanvasRuntime, TextRunsGiveSizesAtScaleOneAndTheTypeFloor) {
    const CanvasRender r = measured(
        {{"bold", 0, 0,
          "<div class=\"card\" style=\"width:300px;border-radius:18px\"><b class=\"x y\" "
          "style=\"font-size:12px\">Small bold</b></div>",
          std::nullopt},
         {"regular", 0, 200,
          "<div style=\"width:600px\"><p style=\"font-size:56px;font-weight:400;margin:0\">Big "
          "  words\n here</p><span style=\"font-size:0px\">gone</span><i "
          "style=\"visibility:hidden;font-size:8px\">hidden</i></div>",
          std::nullopt},
         {"scaled", 0, 500,
          "<div style=\"width:500px;font-size:30px\"><span style=\"font-size:20px\">Tiny</span>"
          "</div>",
          std::nullopt},
         {"svg", 0, 700,
          "<svg width=\"400\" height=\"100\" viewBox=\"0 0 200 50\"><text x=\"0\" y=\"20\" "
          "font-size=\"14\">Chart</text></svg>",
          std::nullopt},
         {"empty", 800, 0, "<div style=\"width:50px;height:50px\"></div>", std::nullopt},
         {"long", 800, 200,
          "<div style=\"width:1000px;font-size:20px\">" + std::string(70, 'w') + "</div>",
          std::nullopt}},
        {{"scaled", 1.5}});
    const auto* bold = find(r, "bold");
    ASSERT_TRUE(bold);
    ASSERT_EQ(bold->texts.size(), 1u);
    // The element is named by its tag and the first of its classes, so `x y` gives `b.x`.
    EXPECT_EQ(bold->texts[0], (CanvasRender::TextRun{12, "Small bold", "b.x"}));
    EXPECT_DOUBLE_EQ(bold->floor, 2);
    // The radius comes from the card inside the cue, not from an element that holds the text.
    EXPECT_EQ(bold->radius, 18);

    const auto* regular = find(r, "regular");
    ASSERT_TRUE(regular);
    // Three elements hold text but only one run is expected: text at size 0 and text with hidden
    // visibility are left out.
    ASSERT_EQ(regular->texts.size(), 1u);
    // Runs of blanks and line breaks in the source become single spaces.
    EXPECT_EQ(regular->texts[0], (CanvasRender::TextRun{56, "Big words here", "p"}));
    EXPECT_DOUBLE_EQ(regular->floor, 0.5);

    const auto* scaled = find(r, "scaled");
    ASSERT_TRUE(scaled);
    ASSERT_EQ(scaled->texts.size(), 1u);
    // A narrow span reads its factor off the wide box around it: exact.
    EXPECT_DOUBLE_EQ(scaled->texts[0].px, 20);  // drawn at 30, read back at scale 1
    // Worked out from the size at scale 1: 28 / 20, not 28 / 30.
    EXPECT_DOUBLE_EQ(scaled->floor, 1.4);

    const auto* svg = find(r, "svg");
    ASSERT_TRUE(svg);
    ASSERT_EQ(svg->texts.size(), 1u);
    EXPECT_DOUBLE_EQ(svg->texts[0].px, 28);  // the view box doubles it
    EXPECT_EQ(svg->texts[0].element, "text");

    // A cue without text has no type size to judge, and 0 stands for that.
    const auto* empty = find(r, "empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->texts.empty());
    EXPECT_DOUBLE_EQ(empty->floor, 0);
    // Of the 70 letters only the first 60 are kept.
    EXPECT_EQ(find(r, "long")->texts.at(0).text, std::string(60, 'w'));
}

// Up to 8 px past the box is let go, but beyond that the full distance is reported: 108 - 100 = 8
// gives 0, and 109 - 100 = 9 gives 9, not 1. Content cut off by the card or moved by an endless
// animation does not count.
TEST_F(CanvasRuntime, SpillCountsBeyondEightPixelsUnlessClippedOrMoving) {
    // The card is the positioned parent, so offsets of the content inside are counted from its top
    // left corner.
    const auto cue = [](const std::string& inner, const std::string& cardStyle = "") {
        return "<div style=\"position:relative;width:200px;height:100px;" + cardStyle + "\">" +
               inner + "</div>";
    };
    // A canvas has an exact size that no font can change, and being absolute it does not stretch
    // the card. It is 10 px wide, so at left 220 it ends at 230, which is 30 past the 200 px card.
    const auto canvas = [](int top, int height, int left = 0) {
        return "<canvas width=\"10\" height=\"" + std::to_string(height) +
               "\" style=\"position:absolute;top:" + std::to_string(top) +
               "px;left:" + std::to_string(left) + "px\"></canvas>";
    };
    const CanvasRender r = measured({
        {"eight", 0, 0, cue(canvas(0, 108)), std::nullopt},
        {"nine", 300, 0, cue(canvas(0, 109)), std::nullopt},
        {"right", 600, 0, cue(canvas(0, 20, 220)), std::nullopt},
        {"clipped", 900, 0, cue(canvas(0, 400), "overflow:hidden"), std::nullopt},
        {"ticker", 1200, 0,
         cue("<style>@keyframes t { to { transform: translateX(10px); } }</style><div "
             "style=\"position:absolute;top:150px;animation:t 1s infinite\">moving</div>"),
         std::nullopt},
        {"risen", 1500, 0,
         cue("<style>@keyframes r { from { opacity: 0; } }</style><div "
             "style=\"position:absolute;top:150px;animation:r 5s\">static text</div>"),
         std::nullopt},
    });
    // `risen` is not in the table because its exact spill depends on the line height of the font.
    struct Case {
        const char* id;
        std::int64_t below, right;
    } cases[] = {{"eight", 0, 0},   {"nine", 9, 0},  {"right", 0, 30},
                 {"clipped", 0, 0}, {"ticker", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto* m = find(r, c.id);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->spillBottom, c.below);
        EXPECT_EQ(m->spillRight, c.right);
    }
    // The rise-in finished at once, so its text 150 px down is a real spill; the ticker's
    // finish() throws and must not stop the runtime.
    ASSERT_TRUE(find(r, "risen"));
    // The text starts at 150 and the card ends at 100, so the first 50 px are the gap and the
    // text's own height has to come on top.
    EXPECT_GT(find(r, "risen")->spillBottom, 50);
    EXPECT_TRUE(r.scriptErrors.empty());
}

// The first three cues write their outcome into their own text, which the measuring then reads. In
// `fed`, "2:1:x/y" means two items, one call and the first item read through `dorediz.data`. In
// `plain`, which has no data, the text keeps "none" because the callback is registered but not
// called.
TEST_F(CanvasRuntime, CueScriptsRunWrappedWithTheirDataAndErrorsAreCollected) {
    std::string raw;
    const CanvasRender r = measured(
            {{"closing", 0, 0,
              "<div class=\"t\" style=\"font-size:30px\">before</div><script>"
              "var root = document.currentScript.closest('.cue');"
              "root.querySelector('.t').textContent = 'after';</script>",
              std::nullopt},
             {"fed", 0, 200,
              "<div class=\"n\" style=\"font-size:30px\">0</div><script>var calls = 0;"
              "var root = document.currentScript.closest('.cue');"
              "dorediz.onData(root, function (d) { calls++; root.querySelector('.n').textContent "
              "= d.items.length + ':' + calls + ':' + dorediz.data('fed').items[0]; });</script>",
              JSONValue::Object{{"items", JSONValue::Array{"x/y", "b"}}}},
             {"plain", 0, 400,
              "<div class=\"n\" style=\"font-size:30px\">none</div><script>"
              "var root = document.currentScript.closest('.cue');"
              "dorediz.onData(root, function () { root.querySelector('.n').textContent = 'called'; "
              "}); dorediz.onCleanup(root, function () {}); dorediz.onCleanup(root, 5);"
              "root.querySelector('.n').textContent += ':' + root.__ccCleanup.length + ':' + "
              "typeof root.__ccRender + ':' + dorediz.data('plain');</script>",
              std::nullopt},
             {"thrower", 0, 600,
              "<div style=\"width:100px;height:40px\"></div><script>throw new Error('bad "
              "cue');</script>",
              std::nullopt},
             {"late", 0, 800,
              "<div class=\"n\" style=\"font-size:30px\">x</div><script>"
              "dorediz.onData(document.currentScript.closest('.cue'), function () { throw new "
              "Error('no data here'); });</script>",
              JSONValue::Object{}}},
            {}, &raw);
    // All five cues are measured, also the one that throws: one failing script must not stop the
    // others. `raw` is printed to show what the page gave.
    ASSERT_EQ(r.measurements.size(), 5u) << raw;
    EXPECT_EQ(find(r, "closing")->texts.at(0).text, "after");
    EXPECT_EQ(find(r, "fed")->texts.at(0).text, "2:1:x/y");
    EXPECT_EQ(find(r, "plain")->texts.at(0).text, "none:2:function:undefined");
    // The errors come in the order of the cues, first `thrower` and then `late`. The order matters
    // here, since they are compared by index.
    ASSERT_EQ(r.scriptErrors.size(), 2u) << raw;
    EXPECT_NE(r.scriptErrors[0].find("bad cue"), std::string::npos) << r.scriptErrors[0];
    // An error inside a data callback is caught apart from the script's own and carries the cue's
    // id and the word `onData`.
    EXPECT_EQ(r.scriptErrors[1], "late onData: no data here");
    // The measuring text is also left on the document for the preview.
    EXPECT_EQ(evaluate("document.documentElement.getAttribute('data-measure')"), raw);
    // No variable of a cue script leaks into the page.
    EXPECT_EQ(evaluate("typeof calls"), "undefined");
}

TEST_F(CanvasRuntime, APageWithoutCuesMeasuresToEmptyCues) {
    std::string raw;
    // The type is spelled out because a bare `{}` would fit both overloads of `measured`.
    const CanvasRender r = measured(std::vector<CanvasRender::PageCue>{}, {}, &raw);
    // The exact text is compared: with no ids asked for, both lists are written out empty rather
    // than left away.
    EXPECT_EQ(raw, "{\"cues\":[],\"missing\":[]}");
    EXPECT_TRUE(r.measurements.empty());
}

}  // namespace
}  // namespace dorediz::agent
