/*
 * Pins down the practice call's script: its beats, its nine steps in order, the clips they play
 * and the lines the user reads. A step either plays a clip or waits for the user, and may also
 * carry a move that names an agenda item by words and position. The texts are compared exactly
 * because they are read by people, matched against speech or used as names elsewhere, so rewording
 * the script means changing the tables here as well.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Calls/PracticeScript.h"

namespace dorediz::agent {
namespace {

using Beat = PracticeScript::Beat;
using Look = PracticeScript::Look;
using Wait = PracticeScript::Wait;
using Item = PracticeScript::Item;

TEST(PracticeScript, BeatsHaveTheirTelemetryNamesAndPlaces) {
    // In the order of the script, so the index gives the beat's place. number() counts from one:
    // "camera" at index 0 is 1 and "close" at index 5 is 6.
    const std::vector<std::string> names{"camera", "small_talk", "intros",
                                         "show_cue", "talk", "close"};
    // Fatal, because the loop below indexes both lists with the same i.
    ASSERT_EQ(PracticeScript::allBeats.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const Beat beat = PracticeScript::allBeats[i];
        EXPECT_EQ(PracticeScript::rawValue(beat), names[i]);
        EXPECT_EQ(PracticeScript::beat(names[i]), beat);
        EXPECT_EQ(PracticeScript::number(beat), static_cast<int>(i) + 1);
    }
    // Parsing is exact. Another case, the enumerator's own spelling, a space in place of the
    // underscore and a trailing space are all refused, as is empty text.
    for (const char* raw : {"", "Camera", "smallTalk", "show cue", "close "}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(PracticeScript::beat(raw), std::nullopt);
    }
}

TEST(PracticeScript, TheNineStepsPlayAsWritten) {
    // One row per step, holding either a clip or a wait. "after" and "moveCoach" are compared only
    // when "moveTo" is set. The three steps with a line for after a skip each follow directly on a
    // wait, the kind of step that can be skipped.
    struct Row {
        Beat beat;
        const char* clip;  // nullptr for a wait
        std::optional<Wait> wait;
        std::optional<Look> look;
        bool coach;
        bool coachAfterSkip;
        std::optional<int> moveTo;
        const char* after;
        bool moveCoach;
    } rows[] = {
        {Beat::camera, nullptr, Wait::switchCamera, Look::cameraMenu, true, false, {}, nullptr, false},
        {Beat::smallTalk, "vuda-1-smalltalk", {}, Look::camera, true, true, {}, nullptr, false},
        {Beat::intros, "vuda-2-intros", {}, {}, false, false, 0, "quick intros", true},
        {Beat::showCue, "vuda-3-ask", {}, {}, false, false, 1, nullptr, false},
        {Beat::showCue, nullptr, Wait::showCue, Look::widget, true, false, {}, nullptr, false},
        {Beat::showCue, "vuda-3-like", {}, Look::camera, true, true, {}, nullptr, false},
        {Beat::talk, "vuda-4-ask", {}, {}, false, false, {}, nullptr, false},
        {Beat::talk, nullptr, Wait::speak, {}, true, false, 2, nullptr, false},
        {Beat::close, "vuda-5-close", {}, Look::camera, true, true, 3, "that’s it", false},
    };
    const auto& steps = PracticeScript::steps();
    // Fatal, since rows is a plain array and a longer script would be read past its end.
    ASSERT_EQ(steps.size(), std::size(rows));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const auto& step = steps[i];
        const Row& row = rows[i];
        EXPECT_EQ(step.beat, row.beat);
        // A step without a clip must return no value at all, not an empty name.
        EXPECT_EQ(step.clip(), row.clip ? std::optional<std::string>(row.clip) : std::nullopt);
        EXPECT_EQ(step.wait(), row.wait);
        EXPECT_EQ(step.look, row.look);
        EXPECT_EQ(step.coach.has_value(), row.coach);
        EXPECT_EQ(step.coachAfterSkip.has_value(), row.coachAfterSkip);
        // Fatal, so that moveTo holds a value wherever the step has a move and can be dereferenced
        // below.
        ASSERT_EQ(step.move.has_value(), row.moveTo.has_value());
        if (step.move) {
            EXPECT_EQ(step.move->item.position, *row.moveTo);
            // A null "after" in the row stands for a move that names no phrase. The phrase is
            // compared byte for byte, including the typographic apostrophe in "that’s it".
            EXPECT_EQ(step.move->after,
                      row.after ? std::optional<std::string>(row.after) : std::nullopt);
            EXPECT_EQ(step.move->coach.has_value(), row.moveCoach);
        }
    }
    // The lines the user reads, exactly.
    EXPECT_EQ(steps[0].coach, "Vuda sees your plain camera. Click ⌃ next to Stop Video and pick "
                              "Dorediz Camera.");
    EXPECT_EQ(steps[1].coach, "That’s you on Dorediz Camera, cues and all. It’s what everyone "
                              "on your calls will see.");
    EXPECT_EQ(steps[1].coachAfterSkip,
              "Switched for you. In your call app it’s the same: pick Dorediz Camera, once.");
    EXPECT_EQ(steps[2].move->coach, "Look at your agenda. It moved to Intros on its own: dorediz "
                                    "follows the call.");
    EXPECT_EQ(steps[5].coach, "One click, and it’s on your camera. No screen to share, and your "
                              "face stays on the call.");
    EXPECT_EQ(steps[5].coachAfterSkip,
              "Shown for you this time. On a real call it’s one click on the eye.");
    EXPECT_EQ(steps[7].coach, "Answer Vuda out loud. A sentence about your next call will do.");
    // This line belongs to the step after the one whose move goes to position 2, so the item it
    // names must stay in line with the agenda's third text.
    EXPECT_EQ(steps[8].coach, "dorediz heard you, and your agenda moved to Your next call.");
    EXPECT_EQ(steps[8].coachAfterSkip, "On a real call, what you say moves the agenda on.");
}

// Two items are equal when the words match in the same order and the position matches too. The two
// unequal cases change one part at a time: first the position, then the order of the words.
TEST(PracticeScript, AgendaItemsCompareByWordsThenPosition) {
    EXPECT_EQ(Item::firstCue().words, (std::vector<std::string>{"first cue", "cue"}));
    EXPECT_EQ(Item::nextSteps(), (Item{{"next step", "step"}, 3}));
    EXPECT_NE(Item::nextCall(), (Item{{"next call", "call"}, 1}));
    EXPECT_NE(Item::nextCall(), (Item{{"call", "next call"}, 2}));
    // Ties the fourth step to the shared item, so the script and the agenda tests speak of the
    // same words.
    EXPECT_EQ(PracticeScript::steps()[3].move->item, Item::firstCue());
}

// Six of the nine steps play a clip and three wait, which gives the first six names. The listening
// clip belongs to no step and comes last, so a clip added to the script goes before it.
TEST(PracticeScript, ClipsAreTheScriptsInStepOrderThenTheListeningClip) {
    EXPECT_EQ(PracticeScript::clips(),
              (std::vector<std::string>{"vuda-1-smalltalk", "vuda-2-intros", "vuda-3-ask",
                                        "vuda-3-like", "vuda-4-ask", "vuda-5-close",
                                        "vuda-listening"}));
}

TEST(PracticeScript, CoachPutsTheCueNameInTypographicQuotes) {
    // The fifth step, the wait for the user to show the cue, has a line with the {cue} token in
    // it.
    const std::string& line = *PracticeScript::steps()[4].coach;
    EXPECT_EQ(PracticeScript::coach(line, "Agenda"),
              "Vuda wants to see it. Click the eye next to “Agenda” in the dorediz widget.");
    // Every token is replaced, including two that stand side by side, and each gets its own pair
    // of quotes.
    EXPECT_EQ(PracticeScript::coach("{cue} and {cue}{cue}", "A"), "“A” and “A”“A”");
    // A name holding the token is not filled in again.
    EXPECT_EQ(PracticeScript::coach("see {cue}", "{cue}"), "see “{cue}”");
    // A line without the token comes back unchanged, so callers can pass any coach line through
    // here.
    EXPECT_EQ(PracticeScript::coach(PracticeScript::ringingCoach, "Agenda"),
              PracticeScript::ringingCoach);
    // An unclosed token is ordinary text.
    EXPECT_EQ(PracticeScript::coach("{cue", "x"), "{cue");
}

}  // namespace
}  // namespace dorediz::agent
