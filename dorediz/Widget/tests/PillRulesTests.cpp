// The folded row's pure rules: the attention label, the pulse's rings, the bubble outline,
// the chip's back label and its one-line quote.
#include <gtest/gtest.h>

#include <QPainterPath>

#include <cmath>

#include "dorediz/Widget/AttentionLabel.h"
#include "dorediz/Widget/PillPulse.h"
#include "dorediz/Widget/SuggestionChipView.h"
#include "dorediz/Widget/TipShape.h"

namespace dorediz::widget {
namespace {

using Status = listening::ListeningSession::Status;
using Health = core::LiveCaptureHealth::Status;

// Most rows also set facts that would give a lower label, which pins the order: reconnecting with
// stopped and hidden cues still says "Reconnecting…". Rows without a call show that the first five
// rules don't need one. "Listening off" needs all of idle, an active camera and a live cue on it.
TEST(AttentionLabel, TheFirstRuleThatAppliesGivesTheLabel) {
    struct Case {
        const char* what;
        Status listening;
        bool cuesStopped;
        bool overlayEnabled;
        bool active;
        bool liveOnCamera;
        std::optional<std::string> label;
    };
    const Status failed = Status::failed("No microphone.");
    // Reconnecting, microphone only and normal are the same listening status with different
    // health, so the rules must look at the health too.
    const Status reconnecting = Status::listening(Health::reconnecting);
    const Status micOnly = Status::listening(Health::degraded);
    const Status listening = Status::listening(Health::healthy);
    const std::vector<Case> cases{
        {"failed wins over everything", failed, true, false, true, true, "Listening failed"},
        {"failed without a call", failed, false, true, false, false, "Listening failed"},
        {"reconnecting", reconnecting, true, false, true, true, "Reconnecting\u2026"},
        {"microphone only", micOnly, true, false, false, true, "Mic only"},
        {"cues unavailable over hidden", Status::idle(), true, false, true, true, "Cues unavailable"},
        {"cues unavailable without a call", Status::idle(), true, true, false, false, "Cues unavailable"},
        {"cues hidden", Status::idle(), false, false, true, true, "Cues hidden"},
        {"cues hidden without a call", Status::idle(), false, false, false, false, "Cues hidden"},
        {"no call: nothing past the first five", Status::idle(), false, true, false, true, std::nullopt},
        {"listening normally", listening, false, true, true, true, std::nullopt},
        {"starting is not idle", Status::starting(), false, true, true, true, std::nullopt},
        {"idle with a live cue on camera", Status::idle(), false, true, true, true, "Listening off"},
        {"idle without a live cue on camera", Status::idle(), false, true, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttentionFacts facts;
        facts.listening = c.listening;
        facts.cuesStopped = c.cuesStopped;
        facts.overlayEnabled = c.overlayEnabled;
        facts.cameraActive = c.active;
        facts.liveCueOnCamera = c.liveOnCamera;
        // An empty optional means no label at all, which isn't the same as an empty text.
        EXPECT_EQ(attentionLabel(facts), c.label);
    }
}

// A cue counts as live when its record has a non-empty task, and it must also be among the ids on
// camera. One such cue is enough, whatever else is showing.
TEST(AttentionLabel, OnlyALiveCueThatIsOnCameraCounts) {
    // Only the id and the task vary; the other fields are fillers that the check doesn't depend
    // on.
    auto cue = [](const std::string& id, std::optional<std::string> task) {
        return agent::CueRecord(id, id, "", 0, 0, true, std::nullopt, std::move(task), {}, {});
    };
    const std::vector<agent::CueRecord> cues{cue("plain", std::nullopt), cue("blank", ""), cue("live", "follow")};
    EXPECT_TRUE(AttentionFacts::liveOnCamera(cues, {"plain", "live"}));
    EXPECT_FALSE(AttentionFacts::liveOnCamera(cues, {"plain", "blank"})) << "an empty task is not live";
    EXPECT_FALSE(AttentionFacts::liveOnCamera(cues, {})) << "a live cue off camera";
    EXPECT_FALSE(AttentionFacts::liveOnCamera({}, {"live"})) << "an id without a record";
}

TEST(PillPulse, ThreeRingsGrowAndFadeOverThreePointSixSeconds) {
    struct Case {
        double t;
        std::optional<PillPulse::Ring> ring;
    };
    // The expected ring at a time t: n is the ring's number and p falls from 1 to 0 during its 1.2
    // seconds. At 1.3, n is 1 and p is about 0.917, which gives a growth of 3.22 and an opacity of
    // 0.825. Growth follows the cube of p, so a ring starts fast and slows down, while the opacity
    // falls evenly.
    auto at = [](double t) {
        const double n = std::floor(t / 1.2);
        const double p = 1 - (t - 1.2 * n) / 1.2;
        return PillPulse::Ring{14 * (1 - p * p * p), 0.9 * p};
    };
    // The rows at 0, 0.6 and 1.2 are written out as numbers, so the helper's formula isn't the
    // only reference. At 0.6, p is 0.5, so the ring has grown 12.25 of its 14. NaN needs a row
    // because every ordered comparison with it is false, and a plain range check can let it
    // through.
    const std::vector<Case> cases{
        {-0.001, std::nullopt},        // a start in the future
        {0, PillPulse::Ring{0, 0.9}},  // on the pill's outline, at full strength
        {0.1, at(0.1)},
        {0.6, PillPulse::Ring{14 * (1 - 0.125), 0.45}},
        {1.2, PillPulse::Ring{0, 0.9}},  // the second ring starts afresh
        {1.3, at(1.3)},
        {2.5, at(2.5)},
        {3.59, at(3.59)},
        {3.6, std::nullopt},
        {365.0 * 24 * 3600, std::nullopt},  // a year old
        {std::nan(""), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const std::optional<PillPulse::Ring> ring = PillPulse::ring(c.t);
        // Must stop the case on a mismatch, since the lines below read both rings.
        ASSERT_EQ(ring.has_value(), c.ring.has_value());
        if (ring) {
            EXPECT_NEAR(ring->grow, c.ring->grow, 1e-9);
            EXPECT_NEAR(ring->opacity, c.ring->opacity, 1e-9);
            EXPECT_GE(ring->grow, 0);
            EXPECT_LE(ring->grow, 14);
        }
    }
}

// The radius is the smallest of the wanted one, half the height, and the room above the nub, and
// never below 0. In the fifth case the nub's middle is 10 down and it reaches 6 up, leaving 4; in
// the last, 3 less 6 is negative and becomes 0.
TEST(TipShape, TheCornerRadiusClampsToHalfTheHeightAndTheNub) {
    struct Case {
        TipShape shape;
        double h;
        double r;
    };
    const std::vector<Case> cases{
        {{}, 100, 14}, {{}, 20, 10}, {{}, 10, 5}, {{}, 0, 0}, {{14, 10, 5, 6}, 100, 4}, {{14, 3, 5, 6}, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h);
        EXPECT_DOUBLE_EQ(c.shape.cornerRadius(c.h), c.r);
    }
}

// The rectangle includes the nub: its right edge is 385, the body ends at 380 and the nub takes
// the last 5. The nub's tip is 21 below the top, at 71, and its base runs from 65 to 77.
TEST(TipShape, TheOutlineRunsClockwiseFromTheTopLeftWithTheNubOnTheRight) {
    const QPainterPath path = TipShape{}.path(QRectF(100, 50, 285, 80));
    // Start, the top edge's end, the nub's base, its tip, its base below, and the left edge.
    const QPointF start = path.elementAt(0);
    EXPECT_EQ(start, QPointF(114, 50));
    std::vector<QPointF> lines;
    // The first element is a move and not a line, so element i - 1 is never read at i = 0. Arcs
    // are stored as curves and drop out here, leaving the straight edges.
    for (int i = 0; i < path.elementCount(); ++i) {
        // Arcs may join with a line of no length; those say nothing.
        if (path.elementAt(i).isLineTo() && QPointF(path.elementAt(i)) != QPointF(path.elementAt(i - 1))) {
            lines.push_back(path.elementAt(i));
        }
    }
    const std::vector<QPointF> expected{{380 - 14, 50}, {380, 50 + 15}, {385, 71}, {380, 77}, {380, 130 - 14},
                                        {114, 130},     {100, 64}};
    // At least as many, because closing the outline may add a line; it must stop here if there are
    // fewer, as the loop indexes by the expected list.
    ASSERT_GE(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(lines[i].x(), expected[i].x(), 1e-6);
        EXPECT_NEAR(lines[i].y(), expected[i].y(), 1e-6);
    }
    EXPECT_TRUE(path.contains(QPointF(384, 71))) << "the nub's tip";
    // Right of the body's edge at 380 but above the nub's base at 65, so it is outside.
    EXPECT_FALSE(path.contains(QPointF(384, 55))) << "beside the nub";
    EXPECT_TRUE(path.boundingRect().contains(QRectF(100, 50, 285, 80).adjusted(1, 1, -1, -1)));
}

TEST(TipShape, DegenerateRectanglesGiveFiniteOutlines) {
    // An empty rectangle, one too low to hold the nub, and one 3 wide, which is narrower than the
    // nub's 5 and leaves the body a negative width.
    for (const QRectF& rect : {QRectF(0, 0, 0, 0), QRectF(5, 5, 10, 10), QRectF(0, 0, 3, 100)}) {
        SCOPED_TRACE(rect.width());
        const QPainterPath path = TipShape{}.path(rect);
        for (int i = 0; i < path.elementCount(); ++i) {
            EXPECT_TRUE(std::isfinite(path.elementAt(i).x) && std::isfinite(path.elementAt(i).y));
        }
        // The start isn't clamped to the rectangle: for the one 3 wide it is at x = 14, beyond the
        // right edge.
        EXPECT_EQ(path.elementAt(0), QPointF(rect.left() + TipShape{}.cornerRadius(rect.height()), rect.top()));
    }
}

// A cue is hidden whatever slide came before. A backup goes back to the slide before it, if there
// was one. Slides are counted from 0 and named from 1, so 6 reads "slide 7", and 0 is a real slide
// that must not be taken for none.
TEST(SuggestionChip, TheBackLabelFollowsTheTargetAndTheSlideBefore) {
    struct Case {
        const char* what;
        agent::LiveCard::Target target;
        std::optional<std::int64_t> before;
        QString label;
    };
    const std::vector<Case> cases{
        {"a cue", agent::LiveCard::Cue{"pricing"}, std::nullopt, "Hide Pricing"},
        {"a cue with a slide before", agent::LiveCard::Cue{"pricing"}, 3, "Hide Pricing"},
        {"a backup shown with no slide up", agent::LiveCard::Backup{"talk", 10}, std::nullopt, "Take Pricing off"},
        {"a backup after slide 0", agent::LiveCard::Backup{"talk", 10}, 0, "Back to slide 1"},
        {"a backup after slide 6", agent::LiveCard::Backup{"talk", 10}, 6, "Back to slide 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SuggestionChipView::Chip chip;
        chip.suggestion.id = "s1";
        chip.suggestion.card.target = c.target;
        chip.suggestion.card.title = "Pricing";
        chip.shown = true;
        chip.slideBefore = c.before;
        EXPECT_EQ(SuggestionChipView::backLabel(chip), c.label);
    }
}

TEST(SuggestionChip, TheQuoteIsOneLineInCurlyQuotesCutToItsWidth) {
    const QString short_ = SuggestionChipView::quoteText("What does it cost?", 180);
    EXPECT_EQ(short_, QString::fromUtf8("\u201cWhat does it cost?\u201d"));
    // The width of 1000 leaves room for the whole text, so this checks the line breaks alone, both
    // the single and the two-character kind.
    const QString broken = SuggestionChipView::quoteText("first line\nsecond\r\nthird", 1000);
    EXPECT_FALSE(broken.contains('\n'));
    EXPECT_FALSE(broken.contains('\r'));
    EXPECT_TRUE(broken.startsWith(QString::fromUtf8("\u201c")));
    // Ten kilobytes of one line: cut at the end within 180 px.
    const QString huge = SuggestionChipView::quoteText(QString(10 * 1024, 'a'), 180);
    EXPECT_TRUE(huge.endsWith(QChar(0x2026)));
    // The exact length depends on the font, so only a rough limit is checked: in 180 px even
    // letters 1 px wide would stay below 200.
    EXPECT_LT(huge.size(), 200);
}

}  // namespace
}  // namespace dorediz::widget
