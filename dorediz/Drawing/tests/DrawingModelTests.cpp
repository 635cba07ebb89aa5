// The drawing model against a real input ring in a temporary folder, read back with the
// core's reader: what each action sends, in order, and the state it leaves.
#include <gtest/gtest.h>

#include <Qt>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Channels/OverlayInputReader.h"
#include "dorediz/Drawing/DrawInkText.h"
#include "dorediz/Drawing/DrawingModel.h"
#include "dorediz/Drawing/OverlayInputBridge.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::model {
namespace {

using namespace std::chrono_literals;
using Event = core::OverlayInputEvent;
using Tool = Drawing::Tool;
using Ink = Drawing::Ink;

// One line per draw event: "begin arrow", "color ff3b30", "color accent", "end" …
std::string describe(const Event& event) {
    const std::optional<Event::DrawCommand> command = event.drawCommand();
    if (!command) {
        return "not a draw event";
    }
    switch (*command) {
        case Event::DrawCommand::begin: {
            const std::optional<Tool> tool = event.drawTool();
            return "begin " + std::string(tool ? drawToolName(*tool) : "none");
        }
        case Event::DrawCommand::color: {
            const std::optional<Ink> ink = event.drawInk();
            return "color " + (ink ? storedInkText(*ink) : std::string("none"));
        }
        case Event::DrawCommand::end: return "end";
        case Event::DrawCommand::undo: return "undo";
        case Event::DrawCommand::clear: return "clear";
        default: return "preview";
    }
}

DrawingKey typed(std::string text) {
    DrawingKey key;
    key.text = std::move(text);
    key.key = key.text.size() == 1 ? key.text[0] : 0;
    return key;
}

DrawingKey pressed(int qtKey) {
    DrawingKey key;
    key.key = qtKey;
    return key;
}

class DrawingModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        defaults_ = std::make_unique<platform::Defaults>("com.revudizer.dorediz", folder_ / "defaults");
    }

    DrawingModel& make() {
        DrawingModel::Environment env;
        env.defaults = defaults_.get();
        env.clock = &clock_;
        env.bridge = &bridge_;
        env.report = [this](const ::dorediz::Telemetry::Event& event) {
            reports_.push_back(event.name() + " " + event.properties().plainJson().dump());
        };
        model_ = std::make_unique<DrawingModel>(std::move(env));
        // The reader joins the ring's generation before anything is sent.
        EXPECT_NE(bridge_.open(), nullptr);
        EXPECT_TRUE(reader_.drain(clock_.now()).empty());
        return *model_;
    }

    // What was sent since the last look.
    std::vector<std::string> sent() {
        std::vector<std::string> lines;
        for (const Event& event : reader_.drain(clock_.now())) {
            lines.push_back(describe(event));
        }
        return lines;
    }

    using Lines = std::vector<std::string>;

    platform::testing::TestFolder folder_;
    platform::ManualClock clock_;
    std::unique_ptr<platform::Defaults> defaults_;
    OverlayInputBridge bridge_{folder_ / "run" / "overlay.input"};
    core::OverlayInputReader reader_{folder_ / "run" / "overlay.input"};
    std::unique_ptr<DrawingModel> model_;
    std::vector<std::string> reports_;
};

TEST_F(DrawingModelTest, AFreshInstallStartsOffWithThePenTheAccentAndNoStrokes) {
    DrawingModel& drawing = make();
    EXPECT_FALSE(drawing.isActive());
    EXPECT_EQ(drawing.tool(), Tool::pen);
    EXPECT_EQ(drawing.ink(), Ink::accent());
    EXPECT_EQ(drawing.strokeCount(), 0);
    EXPECT_EQ(drawing.enteredAt(), std::nullopt);
    EXPECT_FALSE(defaults_->contains("drawing.ink")) << "reading the ink writes nothing";
}

TEST_F(DrawingModelTest, EnteringTwiceArmsOnceAndLeavingTwiceEndsAndReportsOnce) {
    DrawingModel& drawing = make();
    std::vector<bool> published;
    auto subscription = drawing.active.subscribe([&](const bool& on) { published.push_back(on); });

    drawing.enter();
    drawing.enter();
    EXPECT_TRUE(drawing.isActive());
    EXPECT_EQ(sent(), (Lines{"begin pen", "color accent"}));
    EXPECT_EQ(drawing.enteredAt(), clock_.now());

    drawing.leave();
    drawing.leave();
    EXPECT_FALSE(drawing.isActive());
    EXPECT_EQ(sent(), (Lines{"end"})) << "leaving ends drawing but keeps the strokes";
    EXPECT_EQ(reports_, (Lines{R"(drawing_used {"seconds":0,"strokes":0,"tools":[]})"}));
    EXPECT_EQ(published, (std::vector<bool>{false, true, false}));
}

TEST_F(DrawingModelTest, LeavingWithoutEnteringSendsAndReportsNothing) {
    DrawingModel& drawing = make();
    drawing.leave();
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(reports_.empty());
}

TEST_F(DrawingModelTest, PressesCountAsStrokesAndLeavingReportsWholeSecondsAndSortedTools) {
    DrawingModel& drawing = make();
    drawing.enter();
    drawing.setTool(Tool::pen);  // unchanged: nothing sent
    drawing.willPress();
    drawing.setTool(Tool::arrow);
    drawing.willPress();
    drawing.willPress();
    EXPECT_EQ(sent(), (Lines{"begin pen", "color accent", "begin pen", "color accent", "begin arrow",
                             "begin arrow", "color accent", "begin arrow", "color accent"}));
    EXPECT_EQ(drawing.strokeCount(), 3);
    EXPECT_EQ(drawing.strokesThisSession(), 3);

    clock_.advance(12700ms);
    drawing.leave();
    EXPECT_EQ(reports_, (Lines{R"(drawing_used {"seconds":12,"strokes":3,"tools":["arrow","pen"]})"}));

    // The count outlives drawing mode; the session's own figures start again.
    drawing.enter();
    EXPECT_EQ(drawing.strokeCount(), 3);
    EXPECT_EQ(drawing.strokesThisSession(), 0);
    EXPECT_TRUE(drawing.toolsUsed().empty());
    EXPECT_EQ(sent(), (Lines{"end", "begin arrow", "color accent"}));
}

TEST_F(DrawingModelTest, APressWhileOffIsNotAStroke) {
    DrawingModel& drawing = make();
    drawing.willPress();
    EXPECT_EQ(drawing.strokeCount(), 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(DrawingModelTest, UndoLooksOnlyAtTheCountAndClearAlwaysGoesOut) {
    DrawingModel& drawing = make();
    drawing.undo();
    EXPECT_TRUE(sent().empty()) << "nothing to take back";

    drawing.enter();
    drawing.willPress();
    drawing.willPress();
    sent();
    drawing.undo();
    EXPECT_EQ(sent(), (Lines{"undo"}));
    EXPECT_EQ(drawing.strokeCount(), 1);

    drawing.leave();
    sent();
    // The studio's clear while not drawing, and the clear after a call.
    drawing.clear();
    EXPECT_EQ(sent(), (Lines{"clear"}));
    EXPECT_EQ(drawing.strokeCount(), 0);
    drawing.clearCamera();
    EXPECT_EQ(sent(), (Lines{"clear"})) << "clear goes out even with nothing drawn";
}

TEST_F(DrawingModelTest, KeysWhileDrawingUndoLeavePickToolsOrPassOn) {
    DrawingModel& drawing = make();
    EXPECT_FALSE(drawing.handle(typed("3"))) << "off: every key passes on";
    EXPECT_FALSE(drawing.handle(pressed(Qt::Key_Escape)));
    drawing.enter();
    sent();

    DrawingKey controlOne = typed("1");
    controlOne.control = true;
    DrawingKey metaOne = typed("1");
    metaOne.meta = true;
    DrawingKey altGrTwo = typed("²");
    altGrTwo.alt = true;
    DrawingKey shiftedOne = typed("!");
    shiftedOne.shift = true;
    DrawingKey shiftedDigit = typed("4");  // a layout whose digits need Shift
    shiftedDigit.shift = true;
    DrawingKey controlBackspace = pressed(Qt::Key_Backspace);
    controlBackspace.control = true;

    struct Case {
        const char* name;
        DrawingKey key;
        int strokesBefore;
        bool used;
        Lines events;
        Tool toolAfter;
    };
    const std::vector<Case> cases{
        {"Backspace with nothing drawn", pressed(Qt::Key_Backspace), 0, true, {}, Tool::pen},
        {"3 picks the ellipse", typed("3"), 0, true, {"begin ellipse"}, Tool::ellipse},
        {"3 again", typed("3"), 0, true, {}, Tool::ellipse},
        {"6", typed("6"), 0, false, {}, Tool::ellipse},
        {"0", typed("0"), 0, false, {}, Tool::ellipse},
        {"a letter", typed("x"), 0, false, {}, Tool::ellipse},
        {"no text", pressed(Qt::Key_F5), 0, false, {}, Tool::ellipse},
        {"Ctrl+1", controlOne, 0, false, {}, Tool::ellipse},
        {"Meta+1", metaOne, 0, false, {}, Tool::ellipse},
        {"AltGr+2", altGrTwo, 0, false, {}, Tool::ellipse},
        {"Shift+1 gives !", shiftedOne, 0, false, {}, Tool::ellipse},
        {"a digit typed with Shift", shiftedDigit, 0, true, {"begin rectangle"}, Tool::rectangle},
        {"5 picks the line", typed("5"), 0, true, {"begin line"}, Tool::line},
        {"Ctrl+Backspace undoes", controlBackspace, 2, true, {"undo"}, Tool::line},
        {"Delete undoes", pressed(Qt::Key_Delete), 1, true, {"undo"}, Tool::line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drawing.strokeCount.set(c.strokesBefore);
        EXPECT_EQ(drawing.handle(c.key), c.used);
        EXPECT_EQ(sent(), c.events);
        EXPECT_EQ(drawing.tool(), c.toolAfter);
        EXPECT_EQ(drawing.strokeCount(), std::max(0, c.strokesBefore - (c.events == Lines{"undo"} ? 1 : 0)));
    }

    EXPECT_TRUE(drawing.handle(pressed(Qt::Key_Escape)));
    EXPECT_FALSE(drawing.isActive());
    EXPECT_EQ(sent(), (Lines{"end"}));
}

TEST_F(DrawingModelTest, AnInkChosenWhileOffIsStoredAndSentWithTheNextEnter) {
    DrawingModel& drawing = make();
    drawing.setInk(Ink::rgb(0x0A84FF));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(defaults_->getString("drawing.ink"), "0a84ff");

    drawing.enter();
    EXPECT_EQ(sent(), (Lines{"begin pen", "color 0a84ff"}));

    drawing.setInk(Ink::rgb(0x0A84FF));
    EXPECT_TRUE(sent().empty()) << "the same value is no change";
    drawing.setInk(Ink::accent());
    EXPECT_EQ(sent(), (Lines{"color accent"}));
    EXPECT_EQ(defaults_->getString("drawing.ink"), "accent");
    drawing.setInk(Ink::rgb(0x000001));
    EXPECT_EQ(sent(), (Lines{"color 000001"}));
    EXPECT_EQ(defaults_->getString("drawing.ink"), "000001") << "six digits, leading zeros kept";

    drawing.setTool(Tool::line);
    EXPECT_EQ(sent(), (Lines{"begin line"}));
    drawing.leave();
    drawing.setTool(Tool::arrow);
    EXPECT_EQ(sent(), (Lines{"end"})) << "a tool picked while off is only kept";
    EXPECT_EQ(drawing.tool(), Tool::arrow);
}

TEST_F(DrawingModelTest, TheStoredInkIsReadStrictlyAndAnUnreadableOneStaysUntilTheNextChange) {
    struct Case {
        const char* name;
        nlohmann::json stored;
        Ink expected;
    };
    const std::vector<Case> cases{
        {"accent", "accent", Ink::accent()},
        {"lower case", "0a84ff", Ink::rgb(0x0A84FF)},
        {"upper case", "FF3B30", Ink::rgb(0xFF3B30)},
        {"mixed case", "fF2d9C", Ink::rgb(0xFF2D9C)},
        {"a plus and five digits", "+12345", Ink::rgb(0x012345)},
        {"ACCENT", "ACCENT", Ink::accent()},
        {"five digits", "12345", Ink::accent()},
        {"seven digits", "1234567", Ink::accent()},
        {"0x prefix", "0x1234", Ink::accent()},
        {"not hexadecimal", "gggggg", Ink::accent()},
        {"a minus", "-12345", Ink::accent()},
        {"two pluses", "++1234", Ink::accent()},
        {"spaces", " 12345", Ink::accent()},
        {"2^40 in hex", "10000000000", Ink::accent()},
        {"empty", "", Ink::accent()},
        {"a number", 1193046, Ink::accent()},
        {"an object", nlohmann::json::object(), Ink::accent()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults_->set("drawing.ink", c.stored);
        DrawingModel& drawing = make();
        EXPECT_EQ(drawing.ink(), c.expected);
        EXPECT_EQ(defaults_->getJson("drawing.ink"), c.stored) << "kept until the ink changes";
    }
    DrawingModel& drawing = make();
    drawing.setInk(Ink::rgb(0xABCDEF));
    EXPECT_EQ(defaults_->getString("drawing.ink"), "abcdef");
}

TEST_F(DrawingModelTest, TenThousandPressesInOneSessionAreAllCounted) {
    DrawingModel& drawing = make();
    drawing.enter();
    for (int i = 0; i < 10'000; ++i) {
        drawing.willPress();
    }
    EXPECT_EQ(drawing.strokeCount(), 10'000);
    // The ring keeps the newest 255 events: the last press armed the page last.
    const Lines lines = sent();
    ASSERT_EQ(lines.size(), 255u);
    EXPECT_EQ(lines.back(), "color accent");
    drawing.leave();
    EXPECT_EQ(reports_, (Lines{R"(drawing_used {"seconds":0,"strokes":10000,"tools":["pen"]})"}));
}

TEST(OverlayInputBridge, ARingThatCannotBeOpenedIsReportedOnceAndNeverTriedAgain) {
    const platform::testing::TestFolder folder;
    std::ofstream(folder / "blocked") << "a file where the ring's folder would go";
    std::vector<std::string> lines;
    OverlayInputBridge bridge(folder / "blocked" / "run" / "overlay.input",
                              [&](const std::string& line) { lines.push_back(line); });
    platform::Defaults defaults("com.revudizer.dorediz", folder / "defaults");
    platform::ManualClock clock;
    DrawingModel drawing({.defaults = &defaults, .clock = &clock, .bridge = &bridge, .report = {}});

    // Drawing mode, counts and the stored ink change as usual; every command is dropped.
    drawing.enter();
    for (int i = 0; i < 20; ++i) {
        drawing.willPress();
    }
    drawing.undo();
    drawing.setInk(Ink::rgb(0x30D158));
    drawing.leave();
    EXPECT_FALSE(drawing.isActive());
    EXPECT_EQ(drawing.strokeCount(), 19);
    EXPECT_EQ(defaults.getString("drawing.ink"), "30d158");
    EXPECT_TRUE(bridge.failed());
    EXPECT_EQ(bridge.open(), nullptr);

    // The folder can be made now, but the bridge does not look again.
    std::filesystem::remove(folder / "blocked");
    EXPECT_EQ(bridge.open(), nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("OverlayInputBridge: input channel unavailable (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(")")) << lines[0];
    EXPECT_FALSE(std::filesystem::exists(folder / "blocked" / "run"));
}

}  // namespace
}  // namespace dorediz::model
