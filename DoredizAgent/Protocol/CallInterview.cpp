/*
 * Steps through the interview and writes the instructions the model reads with each answer.
 * Choosing a goal queues scripted log entries; the next answer, or an early finish, hands that
 * queue over in a Turn and empties it, so the entries travel once. A choice can be taken back only
 * until the first answer. The note is put together from fixed blocks and phrases picked by goal,
 * so each phrase has to fit the sentence around it. A finished reply can then be checked against
 * the rule the closing block states.
 */
#include "DoredizAgent/Protocol/CallInterview.h"

#include <string>

#include "DoredizAgent/Text/Regex.h"

namespace dorediz::agent {

namespace {

// Stops in mid-sentence: brings supplies the rest and noteCovers opens with the full stop, so
// those phrases start in lower case and carry no stop of their own.
constexpr std::string_view notePreamble =
    "From the app, unseen by the user. This is an interview: the user has a call ahead and "
    "nothing written down, so dorediz asks one small question at a time and their cards fill in "
    "as they answer. They answer by talking, typing or tapping, so an answer may be rough or "
    "misheard.\n\nWhat the user says they bring to the call: ";

constexpr std::string_view noteCovers =
    ". It was one tap before any question, so a later answer can show it isn't so.\nWhat the "
    "interview covers, in this order, skipping anything they already told you:\n";

// Part of every note, the last turn's included. The blank line at its end lets either the camera
// check or the finishing block start a new paragraph.
constexpr std::string_view noteCards =
    "\n\nThe cards: two or three in the whole interview, one thing each. They follow the "
    "content, never the number of questions: one answer can fill a whole card, the next may "
    "only add a line to it (edit_cue that card), and an answer with nothing to show changes "
    "nothing. They are for the people on the call: the other side is \"you\", never \"they\". "
    "What the user said is how people talk, and a card is how they'd write it: turn it into a "
    "few plain words, the number or the main word biggest, never as a quote (\"churn's kinda "
    "bad, it's mostly the small guys leaving\" becomes \"Churn: mostly small accounts\"). Say "
    "it once: a title and its line never repeat each other. Every fact, name and number is "
    "theirs: never invent one, never fill a gap, and never assume which product, team or "
    "person they mean. \"I don't know yet\" is a good answer: where it matters to the others "
    "too, it goes on a card as an open question to settle on the call. Keep every card hidden: "
    "the app shows it to the user, and to nobody else, after this turn.\n\nEvery word on a "
    "card is read by the people it is about. What the user tells you about themselves or about "
    "the others stays between you and the user: a doubt, which way they lean, what they would "
    "settle for, what their yes depends on, what they think of someone. None of it goes on a "
    "card, however it is worded.\n\n";

// Breaks off where the question text belongs: note adds nothingToShow there, and noteNoOptions
// carries the sentence on.
constexpr std::string_view noteNeedsCamera =
    "First, does this call need anything on camera? Judge it on all they said so far, the "
    "newest answer most. It doesn't when the others do the presenting and the user listens or "
    "judges (they pitch, propose or demo something and the user decides), or when it is a talk "
    "about someone on the call (a job interview, whether to work with them, feedback on their "
    "work). It often shows only in the second or third answer, and undoes what came before: "
    "\"a renewal\" looked like the user's ask until \"they pitch us the new price and I'll "
    "see\", and from there the user is the one who says yes or no, not the one asking for it. "
    "Then change no card, delete the ones this interview made, and call ask_user with the "
    "question ";

// Ends so that the count can follow, as in "This is answer 2 of at most 4", with the full stop
// coming from noteNextQuestion.
constexpr std::string_view noteNoOptions =
    " and no options: the app words it. If the user has something of their own to tell, show "
    "or ask for, or already said they do want to show something, it does: go on, with that "
    "part only.\n\nThis is answer ";

constexpr std::string_view noteNextQuestion =
    ". Do both in one response: write or change the card this answer belongs on, and call "
    "ask_user for the next question. Write no other text. No deck yet.\nThe question: one, "
    "under 15 words, about the next thing to cover, that they can answer in one sentence off "
    "the top of their head. Pick up on what they just said and use their word for it. A vague "
    "word is where the interesting part is (\"kind of working\": what is holding it back?), and "
    "it earns one follow-up, never two on the same thing. Ask about the call, never about the "
    "cards or how they look. Options only when the answer is likely one of a few short ones; "
    "otherwise none.\nWhen everything is covered, ask nothing and finish instead.";

// Sent on earlier turns too, because noteNextQuestion lets the model finish as soon as everything
// is covered.
constexpr std::string_view noteFinish =
    "To finish: ask nothing more. Read the cards once as the people on the call will, and fix "
    "what is wrong or repeated. With two or more cards, write_deck puts each on a slide of its "
    "own, in the order the user should show them, named after what the call is about. Then "
    "reply with the plan for the call in two short sentences: what to open with, what to show "
    "when, and what to close on. Nothing about what is hidden or on camera.";

constexpr std::string_view refusalText =
    "From the app: the user has not seen that reply. It talks about what is hidden or on "
    "camera, which the app takes care of. Write only the plan for the call, in two short "
    "sentences: what to open with, what to show when, and what to close on.";

// make gives each entry a new identifier, so two interviews taken through the same steps do not
// compare equal while they hold scripted entries.
ConversationEntry scriptedEntry(ConversationEntry::Kind kind, std::string text,
                                std::vector<std::string> options, const platform::Clock& clock) {
    ConversationEntry entry = ConversationEntry::make(kind, std::move(text), clock.now());
    entry.options = std::move(options);
    return entry;
}

std::vector<std::string> offeredTitles() {
    std::vector<std::string> titles;
    for (CallInterview::Goal g : CallInterview::offered) {
        titles.emplace_back(CallInterview::title(g));
    }
    return titles;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. Its
// options are empty; the choices come from offeredTitles when the question is scripted.
const CallInterview::Question& CallInterview::opening() {
    static const Question question{
        "What are you bringing to this call?", {}, "Or say it in your own words"};
    return question;
}

const CallInterview::Question& CallInterview::needsNothing() {
    static const Question question{
        "This call doesn’t need anything on camera. Is there one where you’re presenting?",
        {std::string(anotherCall), "I do want to show something"},
        std::nullopt};
    return question;
}

std::string_view CallInterview::name(Goal goal) {
    switch (goal) {
        case Goal::update:
            return "update";
        case Goal::yes:
            return "yes";
        case Goal::explain:
            return "explain";
        case Goal::learn:
            return "learn";
        case Goal::own:
            return "own";
    }
    // Reached only by a value outside the enumeration, since the switch handles each goal.
    return "update";
}

// Searches allGoals by way of name, so the two directions cannot disagree. A goal missing from
// allGoals would have a name but not be found by it.
std::optional<CallInterview::Goal> CallInterview::goalNamed(std::string_view raw) {
    for (Goal g : allGoals) {
        if (name(g) == raw) {
            return g;
        }
    }
    return std::nullopt;
}

// pick also logs this text as the user's message, so it has to read as something the user would
// say.
std::string_view CallInterview::title(Goal goal) {
    switch (goal) {
        case Goal::update:
            return "Where things stand";
        case Goal::yes:
            return "Something I want a yes to";
        case Goal::explain:
            return "How something works";
        case Goal::learn:
            return "Questions I need answered";
        case Goal::own:
            return "Something else";
    }
    return "Something else";
}

// Returns a string, not a view, because the phrase for own is built around the current text of the
// opening question.
std::string CallInterview::brings(Goal goal) {
    switch (goal) {
        case Goal::update:
            return "where things stand";
        case Goal::yes:
            return "something they want the other side to say yes to";
        case Goal::explain:
            return "how something works";
        case Goal::learn:
            return "questions they need the other side to answer";
        case Goal::own:
            break;
    }
    return "as they said in their own words, in answer to “" + opening().text + "”";
}

// pick dereferences the result without a check, so every goal except own must return a question
// here.
std::optional<CallInterview::Question> CallInterview::followUp(Goal goal) {
    switch (goal) {
        case Goal::update:
            return Question{"What changed since you last spoke?",
                            {},
                            "Signups doubled. The ads are kind of working"};
        case Goal::yes:
            return Question{
                "What are you asking them for?", {}, "A two-month pilot with their support team"};
        case Goal::explain:
            return Question{
                "What will you walk them through?", {}, "How a refund gets from the inbox to paid"};
        case Goal::learn:
            return Question{
                "What do you need to find out?", {}, "Who decides, and what they use today"};
        case Goal::own:
            break;
    }
    return std::nullopt;
}

// The views point at string literals and so outlive the vector. note numbers them from 1 in this
// order.
std::vector<std::string_view> CallInterview::covers(Goal goal) {
    switch (goal) {
        case Goal::update:
            return {"what changed since they last spoke", "what is stuck or not working yet",
                    "whether the user needs anything from them, or it is just so they know"};
        case Goal::yes:
            return {"what the user is asking for", "what it fixes for the other side",
                    "what shows that it works"};
        case Goal::explain:
            return {"what the user walks them through, and what it is for",
                    "its steps or parts, in order, a few words each",
                    "the one thing people should remember or do afterwards"};
        case Goal::learn:
            return {
                "what the user must find out: one live cue of questions, each phrased to ask "
                "the other side, ticked off as the call answers it",
                "what happens next if it turns out to be a fit"};
        case Goal::own:
            break;
    }
    return {"the one thing people should take away", "what backs it up",
            "what happens after the call"};
}

void CallInterview::pick(Goal chosen, const platform::Clock& clock) {
    // own has no follow-up, so letting it through would dereference an empty optional below. When
    // a goal is already set, the first choice and its entries stay as they are.
    if (goal || chosen == Goal::own) {
        return;
    }
    goal = chosen;
    const Question next = *followUp(chosen);
    scripted_.clear();
    // Three entries replay the opening as a chat: the question with its choices, the chosen title
    // as the user's words, then the follow-up that the first answer replies to.
    scripted_.push_back(
        scriptedEntry(ConversationEntry::Kind::question, opening().text, offeredTitles(), clock));
    scripted_.push_back(
        scriptedEntry(ConversationEntry::Kind::user, std::string(title(chosen)), {}, clock));
    scripted_.push_back(scriptedEntry(ConversationEntry::Kind::question, next.text, {}, clock));
    question = next;
}

void CallInterview::unpick() {
    // By the first answer the scripted entries have left with a turn that names the goal, so the
    // choice can no longer be withdrawn.
    if (answered != 0) {
        return;
    }
    goal.reset();
    scripted_.clear();
    question = opening();
}

CallInterview::Turn CallInterview::answer(const platform::Clock& clock) {
    if (!goal) {
        // The opening question answered in the user's own words.
        goal = Goal::own;
        scripted_.clear();
        // Only the question is scripted here, because the user's own message is the reply to it.
        scripted_.push_back(scriptedEntry(ConversationEntry::Kind::question, opening().text,
                                          offeredTitles(), clock));
    }
    // Counted before the turn is built, so the first answer is number 1 and, with maxAnswers at 4,
    // the fourth is the last. Any later call also gives a last turn.
    ++answered;
    Turn turn{id, *goal, answered, answered >= maxAnswers, std::move(scripted_)};
    // A moved-from vector has no guaranteed content; clearing it makes sure the next turn does not
    // carry these entries again.
    scripted_.clear();
    return turn;
}

// Does not count as an answer: number repeats the latest count, or is 0 when nothing was answered.
// Without a goal the turn says own, while the interview's goal stays unset.
CallInterview::Turn CallInterview::finish() {
    Turn turn{id, goal.value_or(Goal::own), answered, true, std::move(scripted_)};
    scripted_.clear();
    return turn;
}

// Only the copy is emptied, so this interview still holds its entries for the next turn.
CallInterview CallInterview::asking() const {
    CallInterview copy = *this;
    copy.scripted_.clear();
    return copy;
}

// note does not read the scripted entries, so the repeated message gets exactly the same note.
CallInterview::Turn CallInterview::Turn::again() const {
    Turn copy = *this;
    copy.scripted.clear();
    return copy;
}

std::string CallInterview::Turn::note() const {
    std::string out(notePreamble);
    out += brings(goal);
    out += noteCovers;
    const std::vector<std::string_view> items = covers(goal);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += std::to_string(i + 1);
        out += ". ";
        out += items[i];
    }
    out += noteCards;
    // The last turn skips the camera check and the request for another question, leaving only the
    // card rules and how to finish.
    if (!isLast) {
        out += noteNeedsCamera;
        out += nothingToShow;
        out += noteNoOptions;
        out += std::to_string(number);
        out += " of at most ";
        out += std::to_string(maxAnswers);
        out += noteNextQuestion;
    }
    out += noteFinish;
    return out;
}

std::optional<std::string> CallInterview::Turn::refusal(std::string_view reply) {
    // Compiled once, on the first call. It matches whole words in either case: "on camera", "off
    // the camera" and "Hidden" are caught, "unhidden" is not.
    static const text::Regex pattern(R"(\b(hidden|(on|off) (your |the )?camera)\b)",
                                     text::Regex::caseInsensitive);
    try {
        if (!pattern.contains(reply)) {
            return std::nullopt;
        }
    } catch (const text::RegexTimeLimitError&) {
        // A reply too long to search in time is let through rather than held back.
        return std::nullopt;
    }
    return std::string(refusalText);
}

}  // namespace dorediz::agent
