// The tour's two cues and the hand-off to the practice call: part of the onboarding model.

#include <algorithm>
#include <cmath>

#include "DoredizAgent/Calls/PreparedCall.h"
#include "DoredizAgent/Text/Unicode.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::onboarding {

namespace events = ::dorediz::Telemetry;
using Kind = OnboardingModel::CueTask::Kind;

namespace {

// Whole-unit clocks need the cast, since a fractional count has no implicit conversion to an
// integer tick. The cast truncates towards zero to the clock's own tick.
platform::Clock::Duration seconds(double s) {
    return std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(s));
}

// Rounds to the nearest whole second, halves away from zero: 12.5 s is reported as 13 and 0.4 s as
// 0.
std::int64_t roundedSeconds(platform::Clock::Duration elapsed) {
    return static_cast<std::int64_t>(std::llround(std::chrono::duration<double>(elapsed).count()));
}

// Placed last, so its name tag stands even without a signed-in name.
constexpr std::string_view fallbackName = "dorediz";

}  // namespace

// --- Derived.

bool OnboardingModel::cuesReady() const {
    // Made alone is not enough for the person's cue: finishStatic sets staticReady only after the
    // cue has been shown for a while and taken off camera, so joinCall stays shut until then.
    return agendaTask().kind == Kind::made && staticTask().kind == Kind::made && staticReady();
}

std::vector<std::string> OnboardingModel::practiceCueIDs() const {
    std::vector<std::string> ids;
    auto add = [&](const CueTask& task, std::string_view key) {
        // Only a made task carries a cue id in its text; while working, the same field holds a
        // progress line. In all other states the id saved in defaults stands in, and a cue with
        // neither adds nothing. The agenda's id comes before the other one.
        if (task.kind == Kind::made) {
            ids.push_back(task.text);
        } else if (std::optional<std::string> stored = app_.defaults().getString(key)) {
            ids.push_back(std::move(*stored));
        }
    };
    add(agendaTask(), agendaCueKey);
    add(staticTask(), staticCueKey);
    return ids;
}

std::optional<std::string> OnboardingModel::ownName() const {
    const model::AccountState& account = app_.account();
    if (account.kind != model::AccountState::Kind::signedIn || !account.user) {
        return std::nullopt;
    }
    // An empty display name counts as none and falls through to the part of the email that
    // emailName gives. Without a signed-in user there is no name at all, and callers choose their
    // own fallback.
    if (account.user->displayName && !account.user->displayName->empty()) {
        return account.user->displayName;
    }
    if (!account.user->email) {
        return std::nullopt;
    }
    if (const std::string_view piece = text::emailName(*account.user->email); !piece.empty()) {
        return std::string(piece);
    }
    return std::nullopt;
}

// Without an agent this is false. Files still being read count as work even when the agent itself
// is not busy, so awaitTurn does not take that time for the end of a turn.
bool OnboardingModel::agentWorking() const {
    return agent_ && (agent_->isBusy() || agent_->published.readingFiles() >= 1);
}

// Gives the ids that are not in the snapshot taken before an ask, oldest first, so back() is the
// newest. Cues whose source is the practice source are left out, which keeps the tour's prepared
// cues from passing for the agent's answer. Cues with equal creation times keep their published
// order.
std::vector<std::string> OnboardingModel::newCues(const std::set<std::string>& before) const {
    if (!agent_) {
        return {};
    }
    std::vector<agent::CueRecord> fresh;
    for (const agent::CueRecord& cue : agent_->published.cues()) {
        if (before.count(cue.id) == 0 && cue.source != std::optional<std::string>(agent::PracticeCues::source)) {
            fresh.push_back(cue);
        }
    }
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const agent::CueRecord& a, const agent::CueRecord& b) { return a.createdAt < b.createdAt; });
    std::vector<std::string> ids;
    ids.reserve(fresh.size());
    for (const agent::CueRecord& cue : fresh) {
        ids.push_back(cue.id);
    }
    return ids;
}

// An ask without a starter is reported without a raw value. The round is the running number
// askForCue gave the ask, which lets several outcomes of one tour be told apart.
void OnboardingModel::reportAsk(const std::string& outcome, std::int64_t seconds,
                                const std::optional<OwnCueStarter>& starter, int round) {
    std::optional<std::string> raw;
    if (starter) {
        raw = std::string(OwnCueStarters::rawValue(*starter));
    }
    app_.sendEvent(events::PracticeCueAsk{outcome, seconds, std::move(raw), round});
}

// Only signals the token; the coroutine in the slot ends itself when it next checks it. Code that
// starts new work must put a new CancelSource in place first.
void OnboardingModel::cancelCueWork() {
    cueWork_.cancel.cancel();
}

// --- The live agenda.

void OnboardingModel::makeAgenda(const std::string& typed) {
    // Any state but idle refuses, so a second click during the run, or after the agenda is made,
    // changes nothing.
    if (agendaTask().kind != Kind::idle) {
        return;
    }
    const std::string ask(text::trimmed(typed));
    // A blank ask is stored as none, and playAgenda reads that as the sign to play the staged
    // typing.
    agendaAsk.set(ask.empty() ? std::nullopt : std::optional<std::string>(ask));
    agendaTask.set({Kind::composing, {}});
    cueWork_.cancel = platform::CancelSource();
    cueWork_.task.emplace(playAgenda(cueWork_.cancel.token()));
}

// Plays the staged run on a timer, then writes the prepared cue. With the staged lines holding
// 0.6, 0.9 and 1.1 s, a typed ask takes about 0.28 + 2.6 = 2.88 s, and reduce motion without one
// about 0.7 + 2.6 = 3.3 s. A cancelled run returns without writing the cue or changing agendaTask
// further.
platform::Task<void> OnboardingModel::playAgenda(platform::CancelToken token) {
    // The model can be gone by the time a wait resumes. The guard is therefore tested after each
    // co_await, before any member is touched; the other coroutines here follow the same order.
    const platform::Lifetime::Guard guard = lifetime_.guard();
    const StagedCue& staged = StagedCue::agenda();
    // Typed by the person, the ask is sent at once; the staged one is typed in first.
    const double typing = agendaAsk()                         ? 0.28
                          : reduceMotion_ && reduceMotion_() ? 0.7
                                                             : staged.script.typingStart() +
                                                                   staged.script.typingDuration() +
                                                                   conversation::ComposeScript::sendAfterTyping + 0.28;
    {
        auto wait = platform::sleepFor(seconds(typing), token, app_.clock());
        co_await std::move(wait);
    }
    if (!guard) {
        co_return;
    }
    for (const StagedCue::Line& line : staged.lines) {
        if (token.isCancelled()) {
            co_return;
        }
        agendaTask.set({Kind::working, line.text});
        auto wait = platform::sleepFor(seconds(line.hold), token, app_.clock());
        co_await std::move(wait);
        if (!guard) {
            co_return;
        }
    }
    if (token.isCancelled()) {
        co_return;
    }
    // If there is no agent or the write fails, the task is reset instead of staying at its last
    // progress line.
    if (agent_ && agent_->writePracticeCue(staged.cue)) {
        finishAgenda(staged.cue.id);
    } else {
        agendaTask.set({});
    }
}

// Saving the id as well lets practiceCueIDs name the agenda when the task in memory no longer
// does.
void OnboardingModel::finishAgenda(const std::string& id) {
    agendaTask.set({Kind::made, id});
    app_.defaults().set(agendaCueKey, id);
}

// --- The person's own cue.

bool OnboardingModel::askForCue(const std::string& text, std::optional<OwnCueStarter> starter) {
    // The parameter has the same name as the namespace, but lookup before :: skips variables, so
    // text::trimmed still finds the function.
    const std::string trimmed(text::trimmed(text));
    // A refusal returns before any state changes. The agent must be at rest, because awaitTurn
    // credits whatever new cue appears to this ask; work already under way could otherwise supply
    // it.
    if (!agent_ || staticTask().kind != Kind::idle || agendaTask().kind != Kind::made || trimmed.empty() ||
        agentWorking()) {
        return false;
    }
    // The snapshot must be taken before send. A cue made for this ask would otherwise count as
    // old, and newCues would never return it.
    std::set<std::string> before;
    for (const agent::CueRecord& cue : agent_->published.cues()) {
        before.insert(cue.id);
    }
    const int round = ++ownAskRounds_;
    ownAsk.set(trimmed);
    ownCueNote.set(std::nullopt);
    ownCueSlow.set(false);
    staticReady.set(false);
    staticTask.set({Kind::working, "Reading your ask"});
    // Has to be filled before runAsk starts, as that coroutine dereferences it without a check.
    pendingAsk_ = PendingAsk{std::move(before), now(), starter, round};
    agent_->send(trimmed, {}, false, std::nullopt);
    // Replaces the reference only: the slot's earlier task has ended by now.
    cueWork_.cancel = platform::CancelSource();
    cueWork_.task.emplace(runAsk(cueWork_.cancel.token()));
    return true;
}

platform::Task<void> OnboardingModel::runAsk(platform::CancelToken token) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    // A copy, because useNameTag and abandonAsk empty pendingAsk_ and may do so while this
    // coroutine is suspended.
    const PendingAsk ask = *pendingAsk_;
    std::optional<std::string> id;
    {
        auto turn = awaitTurn(ask.before, ask.started, token);
        id = co_await std::move(turn);
    }
    if (!guard || token.isCancelled()) {
        co_return;
    }
    const std::int64_t secondsTaken = roundedSeconds(now() - ask.started);
    // No cue and an agent still at work means awaitTurn gave up on time. pendingAsk_ is left
    // filled on this path: useNameTag takes its snapshot from there to keep the late cue off
    // camera.
    if (!id && agentWorking()) {
        reportAsk("slow", secondsTaken, ask.starter, ask.round);
        useNameTag("slow");
        co_return;
    }
    pendingAsk_.reset();
    if (id) {
        reportAsk("made", secondsTaken, ask.starter, ask.round);
        ownCueSlow.set(false);
        auto shown = finishStatic(*id, token);
        co_await std::move(shown);
        co_return;
    }
    OwnCueNote note;
    std::string outcome;
    if (agent_->published.turnError()) {
        note = {OwnCueNote::Kind::failed, {}};
        outcome = "error";
    } else {
        // No cue and no error is treated as the agent having answered with words. The search runs
        // from the newest entry back and stops at the first agent text or question; if there is
        // none, the note's text stays empty.
        note.kind = OwnCueNote::Kind::asked;
        const std::vector<agent::ConversationEntry>& entries = agent_->published.entries();
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            if (entry->kind == agent::ConversationEntry::Kind::agent ||
                entry->kind == agent::ConversationEntry::Kind::question) {
                note.text = entry->text;
                break;
            }
        }
        outcome = "asked";
    }
    reportAsk(outcome, secondsTaken, ask.starter, ask.round);
    ownCueNote.set(note);
    ownCueSlow.set(false);
    // Reset last, so the note is already in place when the task leaves its working state.
    staticTask.set({});
}

// Polls until the agent has come to rest, then returns the newest cue. None is returned on cancel,
// on a turn without a new cue and on running out of time; runAsk tells these apart. The snapshot
// is taken by value so that it lives in the coroutine's frame.
platform::Task<std::optional<std::string>> OnboardingModel::awaitTurn(std::set<std::string> before, Date started,
                                                                      platform::CancelToken token) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    int idleChecks = 0;
    for (;;) {
        {
            auto wait = platform::sleepFor(turnPoll, token, app_.clock());
            co_await std::move(wait);
        }
        if (!guard || token.isCancelled()) {
            co_return std::nullopt;
        }
        const auto elapsed = now() - started;
        const std::optional<std::string> status = agent_->published.status();
        // The task is set only when the status text differs from the one shown, so a poll without
        // news does not set it again.
        if (status && !status->empty() && !(staticTask() == CueTask{Kind::working, *status})) {
            staticTask.set({Kind::working, *status});
        }
        if (elapsed >= slowAfter && !ownCueSlow()) {
            ownCueSlow.set(true);
        }
        // One idle look does not end the turn, since the agent may not have started yet or may be
        // between two pieces of work. Three idle looks raise the count to 3 and the fourth in a
        // row ends the wait; a busy look starts again from 0.
        if (agentWorking()) {
            idleChecks = 0;
        } else if (idleChecks > 2) {
            const std::vector<std::string> fresh = newCues(before);
            if (fresh.empty()) {
                co_return std::nullopt;
            }
            co_return fresh.back();
        } else {
            ++idleChecks;
        }
        // Checked on busy looks too, so an agent that never rests cannot hold the tour for ever.
        if (elapsed >= giveUpAfter) {
            co_return std::nullopt;
        }
    }
}

// Takes a cue from made to ready: the id is saved, the cue is left on camera for shownFor, then it
// is taken off and staticReady opens the way to the call.
platform::Task<void> OnboardingModel::finishStatic(std::string id, platform::CancelToken token) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    staticTask.set({Kind::made, id});
    app_.defaults().set(staticCueKey, id);
    {
        // The agent left the cue on camera: the person sees it meanwhile.
        auto wait = platform::sleepFor(shownFor, token, app_.clock());
        co_await std::move(wait);
    }
    if (!guard || token.isCancelled()) {
        co_return;
    }
    // Compared again after the wait, as the task may meanwhile have been reset or given another
    // cue, which this run must not mark ready.
    if (staticTask() == CueTask{Kind::made, id}) {
        if (agent_) {
            agent_->setPracticeCue(id, /*onCamera=*/false);
        }
        staticReady.set(true);
    }
}

// Returns the id of the written tag, or none if there is no agent or the write fails. It leaves
// staticTask to the caller, because useNameTag shows the tag first while fillTourCues does not.
std::optional<std::string> OnboardingModel::writeNameTag() {
    if (!agent_) {
        return std::nullopt;
    }
    const agent::PracticeCues::Canned tag =
        agent::PracticeCues::nameTag(ownName().value_or(std::string(fallbackName)));
    if (!agent_->writePracticeCue(tag)) {
        return std::nullopt;
    }
    return tag.id;
}

void OnboardingModel::useNameTag(const std::string& reason) {
    if (staticTask().kind == Kind::made || agendaTask().kind != Kind::made) {
        return;
    }
    // For the reason "slow", runAsk has already reported the outcome, and a second event would
    // count the same round twice.
    if (reason != "slow") {
        reportAsk("name_tag", 0, std::nullopt, ownAskRounds_);
    }
    cancelCueWork();
    // Taken out before the tag is written, so abandonAsk no longer finds an ask that has been
    // replaced. The copy is still needed below for its snapshot.
    const std::optional<PendingAsk> pending = std::exchange(pendingAsk_, std::nullopt);
    const std::optional<std::string> id = writeNameTag();
    if (!id) {
        staticTask.set({});
        return;
    }
    clearOwnAsk();
    cueWork_.cancel = platform::CancelSource();
    cueWork_.task.emplace(finishStatic(*id, cueWork_.cancel.token()));
    if (pending) {
        // A cue the agent still makes for the replaced ask must not stay on camera.
        keepLateCuesOff(pending->before);
    }
}

void OnboardingModel::clearOwnAsk() {
    ownAsk.set(std::nullopt);
    ownCueNote.set(std::nullopt);
    ownCueSlow.set(false);
}

void OnboardingModel::pickAnotherStatic() {
    if (staticTask().kind != Kind::made) {
        return;
    }
    // The id is copied first, because resetting staticTask clears it. The saved id stays in
    // defaults, so practiceCueIDs goes on naming this cue until another is made.
    const std::string id = staticTask().text;
    cancelCueWork();
    if (agent_) {
        agent_->setPracticeCue(id, /*onCamera=*/false);
    }
    staticTask.set({});
    clearOwnAsk();
    staticReady.set(false);
}

void OnboardingModel::keepLateCuesOff(const std::set<std::string>& before) {
    if (!agent_) {
        return;
    }
    lateWork_.cancel.cancel();
    lateWork_.cancel = platform::CancelSource();
    // The current number of sends goes along so that the watch can tell when a newer ask has
    // begun. Its separate slot lets it run beside the work in cueWork_.
    lateWork_.task.emplace(watchLateCues(before, agent_->sends(), lateWork_.cancel.token()));
}

platform::Task<void> OnboardingModel::watchLateCues(std::set<std::string> before, int sends,
                                                    platform::CancelToken token) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    for (int look = 0; look < lateLooks; ++look) {
        {
            auto wait = platform::sleepFor(lateLook, token, app_.clock());
            co_await std::move(wait);
        }
        // A further send means that new cues may belong to a newer ask, so the watch ends rather
        // than taking those off camera.
        if (!guard || token.isCancelled() || agent_->sends() != sends) {
            co_return;
        }
        const std::set<std::string> onCamera = agent_->published.onCamera();
        for (const std::string& id : newCues(before)) {
            if (onCamera.count(id) > 0) {
                agent_->setPracticeCue(id, /*onCamera=*/false);
            }
        }
        // Asked after the cues are handled: one that arrives just as the agent stops is still
        // taken off in this last look.
        if (!agentWorking()) {
            co_return;
        }
    }
}

void OnboardingModel::abandonAsk() {
    if (!pendingAsk_) {
        return;
    }
    const PendingAsk ask = *std::exchange(pendingAsk_, std::nullopt);
    reportAsk("abandoned", roundedSeconds(now() - ask.started), ask.starter, ask.round);
    keepLateCuesOff(ask.before);
}

// --- The camera stash and the tour's cues across stages.

void OnboardingModel::stashCamera() {
    if (!agent_) {
        return;
    }
    // A stored list, even an empty one, means the camera was cleared before. Clearing again would
    // overwrite the cues to bring back with whatever is on camera now.
    if (const std::optional<nlohmann::json> stored = app_.defaults().getJson(cameraStashKey);
        stored && stored->is_array()) {
        return;
    }
    const std::vector<std::string> kept = practiceCueIDs();
    const std::vector<std::string> taken =
        agent_->clearCameraForPractice(std::set<std::string>(kept.begin(), kept.end()));
    app_.defaults().set(cameraStashKey, nlohmann::json(taken));
}

void OnboardingModel::unstashCamera() {
    const std::optional<nlohmann::json> stored = app_.defaults().getJson(cameraStashKey);
    if (!stored || !stored->is_array()) {
        return;
    }
    std::vector<std::string> ids;
    for (const nlohmann::json& item : *stored) {
        if (item.is_string()) {
            ids.push_back(item.get<std::string>());
        }
    }
    // Removed before the cues go back, which frees stashCamera to take a new list next time.
    // Entries that are not strings have been dropped.
    app_.defaults().remove(cameraStashKey);
    if (agent_) {
        agent_->restoreCameraAfterPractice(ids);
    }
}

void OnboardingModel::putAwayTourCues() {
    if (agent_) {
        agent_->putAwayPracticeCues(practiceCueIDs());
    }
    unstashCamera();
}

void OnboardingModel::restoreCues() {
    stashCamera();
    if (!agent_) {
        return;
    }
    // A saved id proves nothing about the library, where the cue may have been deleted since, so
    // both cues are looked up before they are used.
    auto exists = [this](const std::string& id) {
        const std::vector<agent::CueRecord>& cues = agent_->published.cues();
        return std::any_of(cues.begin(), cues.end(), [&](const agent::CueRecord& cue) { return cue.id == id; });
    };
    if (agendaTask().kind == Kind::idle) {
        const std::string& id = agent::PracticeCues::agenda().id;
        if (exists(id)) {
            agent_->setPracticeCue(id, /*onCamera=*/true);
            // The agenda counts as made only if the agent, after the cue is put on camera, names
            // this very cue as its practice agenda.
            if (const std::optional<agent::CueRecord> agenda = agent_->practiceAgenda(); agenda && agenda->id == id) {
                finishAgenda(id);
            }
        }
    }
    if (staticTask().kind == Kind::idle && !reopenedFor()) {
        if (const std::optional<std::string> id = app_.defaults().getString(staticCueKey); id && exists(*id)) {
            agent_->setPracticeCue(*id, /*onCamera=*/false);
            staticTask.set({Kind::made, *id});
            // Ready at once, without the shownFor wait: this cue was made earlier and has just
            // been taken off camera.
            staticReady.set(true);
        }
    }
}

// Makes whatever is missing without the staged run or the waits. A cue that is made but still in
// its showing time is also taken off camera and marked ready here.
void OnboardingModel::fillTourCues() {
    if (!agent_) {
        return;
    }
    if (agendaTask().kind != Kind::made && agent_->writePracticeCue(agent::PracticeCues::agenda())) {
        finishAgenda(agent::PracticeCues::agenda().id);
    }
    if (staticTask().kind != Kind::made) {
        if (const std::optional<std::string> id = writeNameTag()) {
            staticTask.set({Kind::made, *id});
            app_.defaults().set(staticCueKey, *id);
        }
    }
    if (staticTask().kind == Kind::made) {
        agent_->setPracticeCue(staticTask().text, /*onCamera=*/false);
        staticReady.set(true);
    }
}

void OnboardingModel::forgetTourCues() {
    // The saved ids go along with the tasks; otherwise practiceCueIDs and restoreCues would still
    // find the old cues.
    app_.defaults().remove(agendaCueKey);
    app_.defaults().remove(staticCueKey);
    agendaTask.set({});
    agendaAsk.set(std::nullopt);
    staticTask.set({});
    clearOwnAsk();
    staticReady.set(false);
    practiceFinished.set(false);
}

// --- The practice call.

void OnboardingModel::joinCall() {
    if (currentStage() != OnboardingStage::cues || !cuesReady()) {
        return;
    }
    leaveStep("done");
    setStage(OnboardingStage::practice, StepStart::flow);
}

void OnboardingModel::startPractice() {
    if (practiceCall_) {
        return;
    }
    practiceFinished.set(false);
    std::optional<std::string> staticID;
    if (staticTask().kind == Kind::made) {
        staticID = staticTask().text;
    }
    practice::PracticeCallModel::Options options;
    if (practiceOptions_) {
        options = practiceOptions_();
    }
    practiceCall_ = std::make_unique<practice::PracticeCallModel>(app_, std::move(staticID), std::move(options));
    // Set before start, so that a finish during it is not missed. The guard covers a callback that
    // comes after the model is gone.
    practiceCall_->onFinished = [this, guard = lifetime_.guard()] {
        if (guard) {
            practiceFinished.set(true);
        }
    };
    practice.set(practiceCall_.get());
    practiceCall_->start(/*listening=*/true);
}

void OnboardingModel::endPractice() {
    // The call is moved out first, so a nested endPractice finds nothing to end. Watchers of
    // practice then get null while the object still lives, and it is destroyed only on return.
    std::unique_ptr<practice::PracticeCallModel> call = std::move(practiceCall_);
    practice.set(nullptr);
    if (call) {
        call->end();
    }
}

void OnboardingModel::finishPractice() {
    if (currentStage() != OnboardingStage::practice) {
        return;
    }
    // What was heard is read while the call still exists. A reopened tour leaves the answer
    // already kept for the next call as it is.
    if (!reopenedFor()) {
        std::optional<std::string> heard;
        if (practiceCall_) {
            heard = practiceCall_->heardText();
        }
        nextCall().setPracticeAnswer(agent::NextCallAsk::quote(heard));
    }
    leaveStep("done");
    setStage(OnboardingStage::callApp, StepStart::flow);
}

}  // namespace dorediz::onboarding
