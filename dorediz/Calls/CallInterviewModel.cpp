/*
 * Runs a question-and-answer interview over an agent session: answers go out through send(), and
 * repeated calls of look() watch the agent until its turn has ended. turnEnded() then reads the
 * entries added since the send and publishes the next question, gives a failed answer back for
 * another try, or reports the interview finished. Interview states are copied, changed and set
 * whole, so observers don't see a half-made one. Heard words go into the same draft as typed ones,
 * through a small microphone state machine that look() also moves forward. Work that resumes later
 * checks a lifetime guard before touching the model.
 */
#include "dorediz/Calls/CallInterviewModel.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "dorediz/Model/PermissionRead.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Uuid.h"

namespace dorediz::calls {

namespace {

using Kind = agent::ConversationEntry::Kind;
using Status = model::ListeningSession::Status;

// The number of pieces between white space.
int wordCount(std::string_view text) {
    // A word is counted where it begins, so "  two  words " gives 2. A position that yields no
    // code point counts as part of a word, not as a gap.
    int words = 0;
    bool inWord = false;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::optional<char32_t> cp = text::nextCodePoint(text, offset);
        const bool blank = cp && text::isWhitespace(*cp);
        if (!blank && !inWord) {
            ++words;
        }
        inWord = !blank;
    }
    return words;
}

}  // namespace

CallInterviewModel::CallInterviewModel(model::AppModel& app, session::AgentSession& agent, Hooks hooks,
                                       const model::MicrophoneAccess* microphoneAccess)
    : hooks(std::move(hooks)),
      app_(app),
      agent_(agent),
      microphoneAccess_(microphoneAccess),
      shownAt_(app.clock().uptime()) {
    if (microphoneAccess_ == nullptr) {
        microphoneFound.set(true);
        return;
    }
    platform::Task<void> looking = lookForMicrophone(microphoneAccess_, lifetime_.guard());
    if (!looking.isReady()) {
        tasks_.push_back(std::move(looking));
    }
}

platform::Task<void> CallInterviewModel::lookForMicrophone(const model::MicrophoneAccess* access,
                                                           platform::Lifetime::Guard guard) {
    std::optional<std::string> answer;
    try {
        answer = co_await platform::BlockingPool::shared().run([access] { return access->word(); });
    } catch (...) {
        // No answer: no microphone to offer.
    }
    // Offering the microphone takes a clear "granted", so an empty answer or a failure sets false;
    // askAccess() is looser and refuses on "denied" alone.
    if (guard) {
        microphoneFound.set(answer == "granted");
    }
}

CallInterviewModel::~CallInterviewModel() {
    lifetime_.end();
}

std::string_view CallInterviewModel::word(How how) {
    switch (how) {
        case How::typed:
            return "typed";
        case How::spoken:
            return "spoken";
        case How::tapped:
            return "tapped";
    }
    return "typed";
}

platform::Clock& CallInterviewModel::clock() const {
    return app_.clock();
}

CallInterviewModel::From CallInterviewModel::from() const {
    return hooks.from ? hooks.from() : From{};
}

bool CallInterviewModel::isLooking() const {
    return hooks.isLooking && hooks.isLooking();
}

bool CallInterviewModel::cameraInUse() const {
    return app_.activity().active;
}

void CallInterviewModel::call(const std::function<void()>& hook) const {
    if (hook) {
        hook();
    }
}

// Begins a fresh interview and drops a run still waiting, so that the previous interview's turn is
// not read as this one's next question. A goal given here is picked before the interview is
// published, so observers first see it with the goal in place.
void CallInterviewModel::start(std::optional<Goal> goal) {
    agent::CallInterview fresh(platform::makeUuid());
    if (goal) {
        fresh.pick(*goal, clock());
    }
    interview.set(std::move(fresh));
    said.set(std::nullopt);
    problem.set(std::nullopt);
    draft.set({});
    hasCards.set(false);
    run_.reset();
    cards_.clear();
    cardsShown_ = false;
    spoke_ = false;
    shownAt_ = clock().uptime();
    report("shown");
}

void CallInterviewModel::pick(Goal goal) {
    if (!interview() || interview()->goal) {
        return;
    }
    // Reported before the copy is set, so the event carries no goal, the number of the goal
    // question and the time since that question was shown.
    report("answered", How::tapped);
    agent::CallInterview picked = *interview();
    picked.pick(goal, clock());
    interview.set(std::move(picked));
    spoke_ = false;
    shownAt_ = clock().uptime();
    report("shown");
}

void CallInterviewModel::answer(std::optional<std::string> text) {
    if (text && *text == agent::CallInterview::anotherCall) {
        nothingNeeded();
        return;
    }
    // The wait ends in settled(), which turns the microphone off before calling back, so the
    // second pass gets beyond this check and sends the draft, late words included.
    if (!text) {
        const Microphone::Kind mic = microphone().kind;
        if (mic == Microphone::Kind::on || mic == Microphone::Kind::settling) {
            // The last words are still on their way: answer once the microphone has settled.
            settleMicrophone([](CallInterviewModel& model) { model.answer(std::nullopt); });
            return;
        }
    }
    const How how = text ? How::tapped : (spoke_ ? How::spoken : How::typed);
    std::string trimmed(text::trimmed(text ? *text : draft()));
    if (trimmed.empty()) {
        return;
    }
    const int words = wordCount(trimmed);
    platform::Clock& c = clock();
    send(std::move(trimmed), "answered", how, words,
         [&c](agent::CallInterview& copy) { return copy.answer(c); });
}

void CallInterviewModel::nothingNeeded() {
    if (interview() && !said()) {
        call(hooks.onNothing);
    }
}

void CallInterviewModel::skip() {
    platform::Clock& c = clock();
    send(std::string(agent::CallInterview::dontKnow), "skipped", std::nullopt, std::nullopt,
         [&c](agent::CallInterview& copy) { return copy.answer(c); });
}

void CallInterviewModel::finish() {
    send(std::string(agent::CallInterview::enough), "enough", std::nullopt, std::nullopt,
         [](agent::CallInterview& copy) { return copy.finish(); });
}

bool CallInterviewModel::canGoBack() const {
    return interview() && interview()->goal && interview()->answered == 0 && !said();
}

void CallInterviewModel::goBack() {
    if (!interview()) {
        return;
    }
    // Stopping the microphone can write the last heard words into the draft, so the draft is
    // emptied after it, not before.
    stopMicrophone();
    draft.set({});
    problem.set(std::nullopt);
    agent::CallInterview back = *interview();
    back.unpick();
    interview.set(std::move(back));
    spoke_ = false;
    shownAt_ = clock().uptime();
    report("shown");
}

void CallInterviewModel::end(const std::string& step) {
    if (!interview()) {
        return;
    }
    stopMicrophone();
    // The event reads the interview and showCards() walks cards_, so both run before these are
    // cleared.
    report(step);
    showCards(false);
    cards_.clear();
    interview.set(std::nullopt);
    said.set(std::nullopt);
    run_.reset();
    draft.set({});
    problem.set(std::nullopt);
}

// Sends one answer, unless an earlier one is still waiting for its turn to end. The turn is
// applied to a copy, which is published only when the agent accepts the text; on a refusal the
// interview stays as it was.
void CallInterviewModel::send(std::string text, std::string_view step, std::optional<How> how,
                              std::optional<int> words,
                              const std::function<agent::CallInterview::Turn(agent::CallInterview&)>& turn) {
    if (!interview() || said()) {
        return;
    }
    stopMicrophone();
    // The answer is about the interview, not about a card that happens to be selected.
    agent_.selectCue(std::nullopt);
    // Counted before the send, so whatever the turn appends lies from this index on: with 8
    // entries now, turnEnded() starts reading at index 8.
    const std::size_t entries = agent_.published.entries().size();
    agent::CallInterview before = *interview();
    agent::CallInterview after = before;
    const agent::CallInterview::Turn sent = turn(after);
    if (!agent_.send(text, {}, false, sent)) {
        return;
    }
    // The event is about the question just answered, but by then the interview holds the state
    // after it, so the earlier number is passed along.
    const int number = before.number();
    interview.set(std::move(after));
    report(step, how, words, number);
    said.set(text);
    status.set(std::string(reading));
    problem.set(std::nullopt);
    run_ = Run{std::move(before), entries, clock().uptime(), 0};
    if (sent.isLast) {
        call(hooks.onLastAnswer);
    }
}

void CallInterviewModel::report(std::string_view step, std::optional<How> how, std::optional<int> words,
                                std::optional<int> number) {
    if (!interview()) {
        return;
    }
    const agent::CallInterview& now = *interview();
    const From place = from();
    model::events::NextCallInterview event;
    event.step = std::string(step);
    event.interview = now.id;
    if (now.goal) {
        event.goal = std::string(agent::CallInterview::name(*now.goal));
    }
    event.question = number.value_or(now.number());
    if (how) {
        event.how = std::string(word(*how));
    }
    if (words) {
        event.words = *words;
    }
    // The time since the question was shown, rounded to the nearest second: 12.6 s gives 13.
    const double seconds = std::chrono::duration<double>(clock().uptime() - shownAt_).count();
    event.seconds = static_cast<std::int64_t>(std::llround(seconds));
    event.forCall = place.forCall;
    event.from = place.place;
    app_.sendEvent(event);
}

void CallInterviewModel::look() {
    refreshMicrophone();
    showCards(isLooking());
    if (!run_) {
        return;
    }
    const bool idle = !agent_.isBusy() && agent_.readingFiles() < 1;
    if (idle) {
        // Idle looks have to come in a row, since a busy look sets the count back to 0. The count
        // before this look is compared: with a limit of 2, three idle looks see 0, 1 and 2, and
        // the third ends the turn.
        const int before = run_->idle++;
        if (before >= idleLooksBeforeEnd) {
            // A copy, because turnEnded() resets run_ and goes on using the interview it was
            // passed by reference.
            const Run ended = *run_;
            turnEnded(ended.before, ended.entries);
        }
        return;
    }
    run_->idle = 0;
    const std::optional<std::string>& line = agent_.published.status();
    setStatus(line && !line->empty() ? *line : std::string(reading));
}

void CallInterviewModel::setStatus(const std::string& text) {
    if (status() != text) {
        status.set(text);
    }
}

// Decides what follows a finished turn, in this order: a question asked in the turn, a turn error,
// cards made in the interview, and last the agent's plain text taken as the question. Both
// searches run from the end, so the latest matching entry wins.
void CallInterviewModel::turnEnded(const agent::CallInterview& before, std::size_t since) {
    run_.reset();
    const std::string answered = said().value_or(std::string());
    said.set(std::nullopt);
    const std::vector<agent::ConversationEntry>& all = agent_.published.entries();
    // A conversation cleared meanwhile has nothing new.
    const std::vector<agent::ConversationEntry> added(all.begin() + static_cast<std::ptrdiff_t>(std::min(since, all.size())),
                                                      all.end());
    // Taken before the question search can return, so a turn that makes cards and also asks
    // something still has its cards picked up.
    takeCards(added);
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
        if (it->kind == Kind::question && it->turn) {
            std::vector<std::string> options(it->options.begin(),
                                             it->options.begin() + static_cast<std::ptrdiff_t>(
                                                                       std::min(maxOptions, it->options.size())));
            ask({it->text, std::move(options), std::nullopt});
            return;
        }
    }
    if (agent_.published.turnError()) {
        // The state from before the send brings the same question back, with the sent text in the
        // draft, so it can be sent again unchanged.
        interview.set(before.asking());
        draft.set(answered);
        spoke_ = false;
        problem.set(std::string(sendAgain));
        report("failed");
        return;
    }
    // hasCards holds for the whole interview, so cards from an earlier answer also finish it here
    // when this turn brought no question and no error.
    if (hasCards()) {
        call(hooks.onFinished);
        return;
    }
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
        if (it->kind == Kind::agent) {
            ask({it->text, {}, std::nullopt});
            return;
        }
    }
}

void CallInterviewModel::ask(agent::CallInterview::Question question) {
    if (!interview()) {
        return;
    }
    agent::CallInterview next = *interview();
    next.ask(std::move(question));
    interview.set(std::move(next));
    draft.set({});
    spoke_ = false;
    shownAt_ = clock().uptime();
    report("shown");
}

// Takes the cues named by new event entries that are not undone and have no source, as far as
// those cues still exist: of a and b, with b deleted since, a remains. When none remain, the
// earlier cards stay as they are.
void CallInterviewModel::takeCards(const std::vector<agent::ConversationEntry>& entries) {
    std::set<std::string> made;
    for (const agent::ConversationEntry& entry : entries) {
        if (entry.kind == Kind::event && !entry.source && !entry.undone && entry.cueID) {
            made.insert(*entry.cueID);
        }
    }
    std::set<std::string> existing;
    for (const agent::CueRecord& cue : agent_.published.cues()) {
        if (made.count(cue.id) > 0) {
            existing.insert(cue.id);
        }
    }
    if (existing.empty()) {
        return;
    }
    hasCards.set(true);
    call(hooks.onCards);
    // The previous answer's cards leave the camera; the new ones take their place.
    showCards(false);
    cards_ = std::move(existing);
    showCards(isLooking());
}

// While the camera is in use, nothing changes and cardsShown_ keeps its value, so a later look()
// tries again once the camera is free.
void CallInterviewModel::showCards(bool visible) {
    if (visible == cardsShown_ || cards_.empty() || cameraInUse()) {
        return;
    }
    for (const std::string& id : cards_) {
        agent_.setNextCallCue(id, visible);
    }
    cardsShown_ = visible;
}

// --- The microphone.

void CallInterviewModel::toggleMicrophone() {
    // A microphone that is on settles first, so that late words still count. A press while it is
    // starting or settling stops it at once, and an answer waiting for the settling is then not
    // sent.
    switch (microphone().kind) {
        case Microphone::Kind::on:
            settleMicrophone(nullptr);
            return;
        case Microphone::Kind::starting:
        case Microphone::Kind::settling:
            stopMicrophone();
            return;
        case Microphone::Kind::off:
        case Microphone::Kind::failed:
            break;
    }
    if (cameraInUse()) {
        return;
    }
    heard_.clear();
    // Heard words are added after what was typed before the start; writeHeard() rebuilds the draft
    // from this text each time.
    typedBefore_ = std::string(text::trimmed(draft()));
    microphone.set(Microphone::starting());
    const platform::Lifetime::Guard guard = lifetime_.guard();
    // Only the answer to the latest start counts: one asked before a stop and a new start
    // would find the new start still waiting and take its place.
    const int asked = ++accessAsked_;
    if (microphoneAccess_ == nullptr) {
        // Nothing to ask on this desktop: granted, on a later turn like a real answer.
        platform::MainThread::post([this, guard, asked] {
            if (guard) {
                accessAnswered(asked, true);
            }
        });
        return;
    }
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [](const platform::Task<void>& t) { return t.isReady(); }),
                 tasks_.end());
    platform::Task<void> asking = askAccess(microphoneAccess_, guard, asked);
    if (!asking.isReady()) {
        tasks_.push_back(std::move(asking));
    }
}

// The desktop's answer may take a moment (the portal's store, the sound server): asked off
// the main thread.
platform::Task<void> CallInterviewModel::askAccess(const model::MicrophoneAccess* access,
                                                   platform::Lifetime::Guard guard, int asked) {
    bool granted = true;
    try {
        std::optional<std::string> answer =
            co_await platform::BlockingPool::shared().run([access] { return access->word(); });
        granted = answer != "denied";
    } catch (...) {
        // No answer: nothing says the microphone is refused.
    }
    if (guard) {
        accessAnswered(asked, granted);
    }
}

void CallInterviewModel::accessAnswered(int asked, bool granted) {
    // The state check covers a stop without a new start, when the number asked is still the
    // latest.
    if (asked != accessAsked_ || microphone().kind != Microphone::Kind::starting) {
        return;
    }
    if (!granted) {
        microphone.set(Microphone::failed(std::string(microphoneRefused)));
        return;
    }
    const platform::Lifetime::Guard guard = lifetime_.guard();
    // Success leaves the state at starting; refreshMicrophone() turns it to on once the session
    // reports that it is listening.
    const bool started = app_.startAnswering([this, guard](const agent::TranscriptLine& line) {
        if (guard) {
            heardLine(line.id, line.text);
        }
    });
    if (!started) {
        microphone.set(Microphone::failed(std::string(microphoneInUse)));
    }
}

void CallInterviewModel::heardLine(const std::string& id, const std::string& text) {
    // A known id has its text replaced, so a line heard as "we sell" and then as "we sell books"
    // appears once in the draft. New ids are appended, which keeps the lines in the order they
    // were first heard.
    const auto known = std::find_if(heard_.begin(), heard_.end(), [&](const auto& line) { return line.first == id; });
    if (known != heard_.end()) {
        known->second = text;
    } else {
        heard_.emplace_back(id, text);
    }
    writeHeard();
}

void CallInterviewModel::settleMicrophone(std::function<void(CallInterviewModel&)> then) {
    // Stored before the state check, so a call made during settling replaces the callback while
    // the timer already running goes on.
    afterSettling_ = std::move(then);
    if (microphone().kind != Microphone::Kind::on) {
        return;
    }
    microphone.set(Microphone::settling());
    const platform::Lifetime::Guard guard = lifetime_.guard();
    settleTimer_ = platform::MainTimer::after(
        settleTime,
        [this, guard] {
            if (guard) {
                settled();
            }
        },
        clock());
}

void CallInterviewModel::settled() {
    if (microphone().kind != Microphone::Kind::settling) {
        return;
    }
    // The microphone has to be off before the callback runs, or answer() would find it settling
    // and wait once more.
    stopMicrophone();
    std::function<void(CallInterviewModel&)> then = std::exchange(afterSettling_, nullptr);
    if (then) {
        then(*this);
    }
}

void CallInterviewModel::refreshMicrophone() {
    if (!microphone().isActive()) {
        return;
    }
    if (cameraInUse()) {
        stopMicrophone();
        return;
    }
    const Status& listening = app_.listening().status();
    switch (listening.kind) {
        case Status::Kind::listening:
            if (microphone().kind == Microphone::Kind::starting) {
                microphone.set(Microphone::on());
            }
            break;
        case Status::Kind::failed:
            if (app_.isAnswering()) {
                app_.setAnswering(nullptr);
                app_.listening().stop();
            }
            microphone.set(Microphone::failed(std::string(microphoneDidNotStart)));
            break;
        case Status::Kind::idle:
            // Idle during starting can mean that the session has not begun yet, so only a
            // microphone that was on is stopped; a settling one is left to its timer.
            if (microphone().kind == Microphone::Kind::on) {
                stopMicrophone();
            }
            break;
        case Status::Kind::starting:
            break;
    }
    refreshHeard();
}

void CallInterviewModel::stopMicrophone() {
    if (microphone().kind == Microphone::Kind::off) {
        return;
    }
    // Brings the transcript's latest wording into the draft while heard_ still names the lines.
    // They are forgotten at the end, so later changes to the transcript no longer touch the draft.
    refreshHeard();
    if (microphone().isActive() && app_.isAnswering()) {
        app_.setAnswering(nullptr);
        app_.listening().stop();
    }
    settleTimer_.cancel();
    microphone.set(Microphone::off());
    heard_.clear();
}

void CallInterviewModel::refreshHeard() {
    if (heard_.empty()) {
        return;
    }
    const std::shared_ptr<agent::TranscriptStore> store = app_.listening().transcript();
    if (!store) {
        return;
    }
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < heard_.size(); ++i) {
        at.emplace(heard_[i].first, i);
    }
    bool changed = false;
    for (const agent::TranscriptLine& line : store->lines()) {
        const auto found = at.find(line.id);
        if (found != at.end() && heard_[found->second].second != line.text) {
            heard_[found->second].second = line.text;
            changed = true;
        }
    }
    // writeHeard() replaces the whole draft and marks it as spoken, so it runs only when the
    // wording of a heard line has changed.
    if (changed) {
        writeHeard();
    }
}

void CallInterviewModel::writeHeard() {
    spoke_ = true;
    // "We sell" typed before, with the heard lines " to schools " and "", gives "We sell to
    // schools"; a blank line adds no space.
    std::string text = typedBefore_;
    for (const auto& [id, line] : heard_) {
        const std::string_view piece = text::trimmed(line);
        if (piece.empty()) {
            continue;
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += piece;
    }
    draft.set(std::move(text));
}

}  // namespace dorediz::calls
