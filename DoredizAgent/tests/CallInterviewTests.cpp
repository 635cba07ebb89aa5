/*
 * Walks the interview a user has before a call from its opening question to its end, and checks
 * the script, the turn and the instruction note that each step yields. A goal may be picked first
 * or left as the user's own words; each answer then returns a turn with its number, its goal and,
 * the first time only, the scripted entries so far. The note is built from the turn's goal and
 * number, and is compared word for word with a copy written out here. A fixed clock makes the
 * entries' times exact.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Protocol/CallInterview.h"
#include "platform/system/Iso8601.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {
namespace {

using Goal = CallInterview::Goal;
using Kind = ConversationEntry::Kind;

// The options of the opening question, in the order shown. `Goal::own` has no title among them,
// because it stands for an answer the user words themselves.
const std::vector<std::string> titles{"Where things stand", "Something I want a yes to",
                                      "How something works", "Questions I need answered"};

// A manual clock stands still, so every entry scripted in a test has exactly `clock.now()` as its
// time. The parsed time is dereferenced unchecked, so the literal must stay a valid date.
platform::ManualClock clockAt() {
    return platform::ManualClock(*platform::parseInternetDateTime("2025-03-04T08:00:00Z"));
}

// The parts of a scripted entry that the script decides.
struct Scripted {
    Kind kind;
    std::string text;
    std::vector<std::string> options;
    // Comparing member by member lets whole scripts be checked as vectors, with gtest reporting
    // the two sides.
    friend bool operator==(const Scripted&, const Scripted&) = default;
};

// Splits an entry in two: the parts that differ from run to run or must be unset are checked here,
// and the rest is returned for comparison. It uses EXPECT because the ASSERT macros need a
// function that returns void.
std::vector<Scripted> scripted(const std::vector<ConversationEntry>& entries,
                               platform::Clock::WallTime now) {
    std::vector<Scripted> out;
    for (const ConversationEntry& e : entries) {
        // Each entry is new and plain: its own UUID, the time, nothing else set.
        EXPECT_TRUE(platform::isUuidText(e.id));
        EXPECT_EQ(e.at, now);
        EXPECT_TRUE(e.attachments.empty());
        EXPECT_FALSE(e.cueID || e.deckID || e.undo || e.source || e.turn || e.undone);
        out.push_back({e.kind, e.text, e.options});
    }
    return out;
}

TEST(CallInterview, PickingAGoalScriptsTheOpeningAndShowsItsFollowUp) {
    const auto clock = clockAt();
    CallInterview interview("IV-1");
    EXPECT_EQ(interview.number(), 1);
    EXPECT_EQ(interview.question, CallInterview::opening());
    EXPECT_EQ(interview.question.hint, "Or say it in your own words");

    // `own` is already the goal of a new interview, so picking it must change nothing: no
    // follow-up, no script.
    interview.pick(Goal::own, clock);
    EXPECT_EQ(interview, CallInterview("IV-1"));

    interview.pick(Goal::yes, clock);
    // The tap answers the opening question, so the question now showing is number 2.
    EXPECT_EQ(interview.number(), 2);
    EXPECT_EQ(
        interview.question,
        (CallInterview::Question{
            "What are you asking them for?", {}, "A two-month pilot with their support team"}));
    // The script retells the tap as a conversation: the opening question with its options, the
    // title as the user's words, then the follow-up question.
    EXPECT_EQ(
        scripted(interview.scriptedEntries(), clock.now()),
        (std::vector<Scripted>{{Kind::question, "What are you bringing to this call?", titles},
                               {Kind::user, "Something I want a yes to", {}},
                               {Kind::question, "What are you asking them for?", {}}}));
    // A second pick while one is in force is ignored; changing the goal takes an `unpick` first,
    // as the next step does.
    const CallInterview picked = interview;
    interview.pick(Goal::learn, clock);
    EXPECT_EQ(interview, picked);

    interview.unpick();
    EXPECT_EQ(interview, CallInterview("IV-1"));
    interview.pick(Goal::update, clock);
    // `asking()` gives a copy with no script, and leaves the interview itself alone: the answer
    // below still receives its three entries.
    EXPECT_EQ(interview.asking().scriptedEntries().size(), 0u);

    const auto first = interview.answer(clock);
    // A tap isn't an answer, so the first real answer is number 1 although the question on show
    // was number 2.
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(first.goal, Goal::update);
    EXPECT_FALSE(first.isLast);
    EXPECT_EQ(first.scripted.size(), 3u);
    // The turn for another try leaves the script out, so the same entries aren't added to the
    // conversation twice.
    EXPECT_EQ(first.again().scripted.size(), 0u);
    EXPECT_EQ(interview.number(), 3);
    const CallInterview answered = interview;
    // A pick can be taken back only until the first answer; after that `unpick` does nothing.
    interview.unpick();
    EXPECT_EQ(interview, answered);
}

// Nothing is picked here, so the goal stays `own` and the script holds just the opening question.
// The user's own words aren't part of it.
TEST(CallInterview, AnswersInOwnWordsAndTheFourthIsTheLast) {
    const auto clock = clockAt();
    CallInterview interview("IV-2");
    const auto first = interview.answer(clock);
    EXPECT_EQ(first.goal, Goal::own);
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(
        scripted(first.scripted, clock.now()),
        (std::vector<Scripted>{{Kind::question, "What are you bringing to this call?", titles}}));
    // The follow-up questions come from outside through `ask`. An answer doesn't clear the
    // question, which stays as it was until the next `ask`.
    interview.ask({"What backs it up?", {"Numbers", "A story"}, std::nullopt});
    const auto second = interview.answer(clock);
    // The script went out with the first answer, so later turns carry none.
    EXPECT_TRUE(second.scripted.empty());
    EXPECT_EQ(interview.question.text, "What backs it up?");
    EXPECT_FALSE(interview.answer(clock).isLast);
    const auto fourth = interview.answer(clock);
    EXPECT_EQ(fourth.number, 4);
    // The last turn is decided by the count alone: the third answer isn't last, the fourth is.
    EXPECT_TRUE(fourth.isLast);
    EXPECT_EQ(fourth.id, "IV-2");

    CallInterview early("IV-3");
    const auto finished = early.finish();
    // Finishing before any answer gives number 0, already marked as last, with no script because
    // nothing was picked.
    EXPECT_EQ(finished, (CallInterview::Turn{"IV-3", Goal::own, 0, true, {}}));
    CallInterview picked("IV-4");
    picked.pick(Goal::explain, clock);
    const auto done = picked.finish();
    EXPECT_EQ(done.goal, Goal::explain);
    // After a pick, `finish` hands over the three entries that no answer has taken yet. A second
    // `finish` gets none, so the script is delivered once.
    EXPECT_EQ(done.scripted.size(), 3u);
    EXPECT_TRUE(picked.finish().scripted.empty());
}

// Spells the note out in full instead of reusing the code under test, so any change to the wording
// must be made here too. `number` is empty for the last answer, which leaves out the part about
// asking another question.
std::string expectedNote(const std::string& brings, const std::vector<std::string>& items,
                         std::optional<int> number) {
    std::string note =
        "From the app, unseen by the user. This is an interview: the user has a call ahead and "
        "nothing written down, so dorediz asks one small question at a time and their cards fill "
        "in as they answer. They answer by talking, typing or tapping, so an answer may be rough "
        "or misheard.\n\nWhat the user says they bring to the call: " +
        brings +
        ". It was one tap before any question, so a later answer can show it isn't so.\nWhat "
        "the interview covers, in this order, skipping anything they already told you:\n";
    // Numbers the items from 1 with a line break between them and none after the last, because the
    // next part brings its own blank line: two items give `1. a`, a break, `2. b`.
    for (std::size_t i = 0; i < items.size(); ++i) {
        note += (i ? "\n" : "") + std::to_string(i + 1) + ". " + items[i];
    }
    note +=
        "\n\nThe cards: two or three in the whole interview, one thing each. They follow the "
        "content, never the number of questions: one answer can fill a whole card, the next may "
        "only add a line to it (edit_cue that card), and an answer with nothing to show changes "
        "nothing. They are for the people on the call: the other side is \"you\", never "
        "\"they\". What the user said is how people talk, and a card is how they'd write it: "
        "turn it into a few plain words, the number or the main word biggest, never as a quote "
        "(\"churn's kinda bad, it's mostly the small guys leaving\" becomes \"Churn: mostly "
        "small accounts\"). Say it once: a title and its line never repeat each other. Every "
        "fact, name and number is theirs: never invent one, never fill a gap, and never assume "
        "which product, team or person they mean. \"I don't know yet\" is a good answer: where "
        "it matters to the others too, it goes on a card as an open question to settle on the "
        "call. Keep every card hidden: the app shows it to the user, and to nobody else, after "
        "this turn.\n\nEvery word on a card is read by the people it is about. What the user "
        "tells you about themselves or about the others stays between you and the user: a "
        "doubt, which way they lean, what they would settle for, what their yes depends on, "
        "what they think of someone. None of it goes on a card, however it is worded.\n\n";
    // Only answers that may be followed by another question get this part. It first has the agent
    // judge whether the call needs anything shown, then tells it to change a card and ask the next
    // question in the same response.
    if (number) {
        note +=
            "First, does this call need anything on camera? Judge it on all they said so far, "
            "the newest answer most. It doesn't when the others do the presenting and the user "
            "listens or judges (they pitch, propose or demo something and the user decides), or "
            "when it is a talk about someone on the call (a job interview, whether to work with "
            "them, feedback on their work). It often shows only in the second or third answer, "
            "and undoes what came before: \"a renewal\" looked like the user's ask until \"they "
            "pitch us the new price and I'll see\", and from there the user is the one who says "
            "yes or no, not the one asking for it. Then change no card, delete the ones this "
            "interview made, and call ask_user with the question NOTHING_TO_SHOW and no options: "
            "the app words it. If the user has something of their own to tell, show or ask for, "
            "or already said they do want to show something, it does: go on, with that part "
            "only.\n\nThis is answer " +
            std::to_string(*number) +
            " of at most 4. Do both in one response: write or change the card this answer "
            "belongs on, and call ask_user for the next question. Write no other text. No deck "
            "yet.\nThe question: one, under 15 words, about the next thing to cover, that they "
            "can answer in one sentence off the top of their head. Pick up on what they just "
            "said and use their word for it. A vague word is where the interesting part is "
            "(\"kind of working\": what is holding it back?), and it earns one follow-up, never "
            "two on the same thing. Ask about the call, never about the cards or how they look. "
            "Options only when the answer is likely one of a few short ones; otherwise "
            "none.\nWhen everything is covered, ask nothing and finish instead.";
    }
    // Present in every note, not just the last, because an earlier turn may also finish once
    // everything is covered.
    note +=
        "To finish: ask nothing more. Read the cards once as the people on the call will, and "
        "fix what is wrong or repeated. With two or more cards, write_deck puts each on a slide "
        "of its own, in the order the user should show them, named after what the call is "
        "about. Then reply with the plan for the call in two short sentences: what to open "
        "with, what to show when, and what to close on. Nothing about what is hidden or on "
        "camera.";
    return note;
}

TEST(CallInterview, EveryGoalWalkedThroughWithItsNotes) {
    // `brings` is placed in the middle of a sentence that adds its own full stop, so the texts
    // start in lower case and end without one.
    const struct {
        Goal goal;
        std::string brings;
        std::vector<std::string> items;
    } goals[] = {
        {Goal::update,
         "where things stand",
         {"what changed since they last spoke", "what is stuck or not working yet",
          "whether the user needs anything from them, or it is just so they know"}},
        {Goal::yes,
         "something they want the other side to say yes to",
         {"what the user is asking for", "what it fixes for the other side",
          "what shows that it works"}},
        {Goal::explain,
         "how something works",
         {"what the user walks them through, and what it is for",
          "its steps or parts, in order, a few words each",
          "the one thing people should remember or do afterwards"}},
        {Goal::learn,
         "questions they need the other side to answer",
         {"what the user must find out: one live cue of questions, each phrased to ask the other "
          "side, ticked off as the call answers it",
          "what happens next if it turns out to be a fit"}},
        {Goal::own,
         "as they said in their own words, in answer to “What are you bringing to this call?”",
         {"the one thing people should take away", "what backs it up",
          "what happens after the call"}},
    };
    const auto clock = clockAt();
    for (const auto& g : goals) {
        SCOPED_TRACE(std::string(CallInterview::name(g.goal)));
        CallInterview interview("IV");
        // For `own` this call changes nothing, so that row also covers an interview in which no
        // goal was tapped.
        interview.pick(g.goal, clock);
        for (int n = 1; n <= CallInterview::maxAnswers; ++n) {
            // No new question is asked between answers: the turn's goal and number are what the
            // note depends on, not the question showing.
            const auto turn = interview.answer(clock);
            // The goal belongs to the interview and not to the first answer, so every later turn
            // still reports it.
            EXPECT_EQ(turn.goal, g.goal);
            EXPECT_EQ(turn.number, n);
            // With `maxAnswers` at 4, answers 1 to 3 expect the part with their number, and answer
            // 4 expects the note that can only finish.
            EXPECT_EQ(
                turn.note(),
                expectedNote(g.brings, g.items,
                             n < CallInterview::maxAnswers ? std::optional<int>(n) : std::nullopt));
        }
        // Names must convert back to the same goal, since a name is how a goal is given as text.
        EXPECT_EQ(CallInterview::goalNamed(CallInterview::name(g.goal)), g.goal);
    }
    // Names are matched exactly: one with a capital is no goal, and gives no value instead of
    // falling back to a default.
    EXPECT_EQ(CallInterview::goalNamed("Update"), std::nullopt);
    // The note has the agent ask NOTHING_TO_SHOW and leaves the words to the app; this is the
    // question with those words and its two ways on.
    EXPECT_EQ(CallInterview::needsNothing(),
              (CallInterview::Question{"This call doesn’t need anything on camera. Is there one "
                                       "where you’re presenting?",
                                       {"Pick another call", "I do want to show something"},
                                       std::nullopt}));
}

// The match ignores case but wants whole words. `Hidden:` is caught and `hiddenness` is not; `on
// your camera` and `ON THE CAMERA` are caught, while `at the camera` and `on cameras` pass.
TEST(CallInterview, RepliesAboutWhatIsHiddenOrOnCameraAreSentBack) {
    const struct {
        const char* reply;
        bool refused;
    } cases[] = {
        {"Keep it off camera until the end.", true},
        {"Hidden: the pricing card.", true},
        {"Put it on your camera first.", true},
        {"Show it ON THE CAMERA.", true},
        {"Look at the camera and smile.", false},
        {"Both on cameras.", false},
        {"The hiddenness of it.", false},
        {"Open with the numbers, close on the ask.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto refusal = CallInterview::Turn::refusal(c.reply);
        EXPECT_EQ(refusal.has_value(), c.refused);
        // No value means that the reply may be shown. Otherwise the value is the text sent back to
        // the agent to get a new reply.
        if (refusal) {
            EXPECT_EQ(*refusal,
                      "From the app: the user has not seen that reply. It talks about what is "
                      "hidden or on camera, which the app takes care of. Write only the plan for "
                      "the call, in two short sentences: what to open with, what to show when, "
                      "and what to close on.");
        }
    }
}

}  // namespace
}  // namespace dorediz::agent
