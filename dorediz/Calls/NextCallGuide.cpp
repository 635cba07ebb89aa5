// The prepare guide: from choosing the next call and a source to handing the agent's work over
// to the studio page.

#include <algorithm>
#include <utility>

#include "dorediz/Calls/CallInterviewModel.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Telemetry/TelemetryEvent.h"

namespace dorediz::calls {

namespace events = ::dorediz::Telemetry;

namespace {

// Whole hours to `start`, truncated toward zero; a call already under way is 0 hours ahead.
std::int64_t hoursAhead(NextCallModel::Date now, NextCallModel::Date start) {
    // A start 90 minutes ahead gives 1; one 90 minutes ago gives -1, which the next line raises to
    // 0.
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(start - now).count();
    return std::max<std::int64_t>(hours, 0);
}

}  // namespace

model::OnboardingStage NextCallModel::stage() const {
    return app_.onboarding().stage();
}

bool NextCallModel::windowShown() const {
    return app_.mainWindow().has_value() && app_.windowVisible();
}

bool NextCallModel::cameraInUse() const {
    return app_.activity().active;
}

// Opens the preparation on the home page, with `chosen` already picked if there is one. The pick
// has to follow begin(), which clears the call and the picked state.
void NextCallModel::prepare(const std::optional<UpcomingCall>& chosen) {
    // A guide still at work is reopened, not restarted.
    if (guide() && guide()->phase.kind == Guide::Phase::Kind::working) {
        Guide reopened = *guide();
        reopened.closed = false;
        guide.set(std::move(reopened));
        app_.show(model::AppPage::studio);
        return;
    }
    begin(Place::home);
    if (chosen) {
        pick(chosen, false);
    }
    isOpen.set(true);
    app_.show(model::AppPage::home);
    app_.openMainWindow();
}

// Resets the choices for a new round. An old guide and interview are ended first, and follow()
// comes after that, so its baseline of cues and messages already includes whatever they left.
void NextCallModel::begin(Place at) {
    if (guide()) {
        closeGuide();
    }
    if (interview_) {
        interview_->end("left");
    }
    place_ = at;
    if (at == Place::home) {
        practiceAnswer.set(std::nullopt);
    }
    call.set(std::nullopt);
    // The question of which call is worth asking if the calendar can be asked or if some row
    // already has a call. Otherwise callPicked starts out true and the step is skipped.
    bool asks = calendar_->canBeAsked();
    if (!asks) {
        const std::vector<agent::CallList::Row> list = rows(now());
        asks = std::any_of(list.begin(), list.end(), [](const agent::CallList::Row& row) { return row.call.has_value(); });
    }
    asksWhichCall.set(asks);
    callPicked.set(!asks);
    teamUpdate_ = false;
    listenOnly.set({});
    neededNothing.set(false);
    source.set(std::nullopt);
    problem.set(std::nullopt);
    mark_ = now();
    follow();
    refreshCalendar();
}

void NextCallModel::pick(const std::optional<UpcomingCall>& chosen, bool team) {
    call.set(chosen);
    callPicked.set(true);
    teamUpdate_ = team;
    // The order decides: a team update is reported as such even when a call came with it, and a
    // missing call is "none".
    std::string choice = team ? "team_update" : !chosen ? "none" : chosen->isByHand() ? "by_hand" : "call";
    std::optional<events::Integer> hours;
    if (chosen) {
        hours = hoursAhead(now(), chosen->start);
    }
    send(events::NextCallPicked{std::move(choice), static_cast<events::Integer>(calendar_->calls().size()), hours,
                                std::string(rawValue(place_))});
}

void NextCallModel::pick(NextCallSource chosen) {
    source.set(chosen);
    problem.set(std::nullopt);
    // Moves the search's starting point to this choice and forgets the previous interview's item,
    // so that the coming interview doesn't replace it in keepReady().
    mark_ = now();
    interviewItem_.reset();
    send(events::NextCallSource{std::string(agent::NextCallSources::rawValue(chosen)), call().has_value(),
                                std::string(rawValue(place_))});
    if (chosen == NextCallSource::interview) {
        // A team update already settles the goal; otherwise the interview starts without one.
        interview().start(teamUpdate_ ? std::optional<CallInterviewModel::Goal>(CallInterviewModel::Goal::update)
                                      : std::nullopt);
    }
}

void NextCallModel::send(const QUrl& file) {
    agent_.selectCue(std::nullopt);
    // Set before sending, so that whatever the agent makes from this file comes after the mark.
    mark_ = now();
    if (agent_.send(std::string(agent::NextCallAsk::deckFile), {file}, /*needsFile=*/true)) {
        handOver({Guide::Phase::Kind::working, std::string(readingSlides)});
    } else {
        // The message wasn't accepted, so the page stays open with the problem and there is no
        // handover.
        problem.set(std::string(fileRefused));
    }
}

void NextCallModel::copyAssistantAsk() {
    if (pasteboard_) {
        pasteboard_->clearContents();
        pasteboard_->setString(agent::NextCallAsk::assistant(call()));
    }
    // Without a pasteboard nothing is copied, but the mark still moves, as it is where look()
    // begins its search for the assistant's material.
    mark_ = now();
    send(events::NextCallAskCopied{call().has_value()});
}

void NextCallModel::back() {
    problem.set(std::nullopt);
    // The interview first steps back within itself; it is ended only when it has no earlier step
    // left.
    if (interview_ && interview_->canGoBack()) {
        interview_->goBack();
        return;
    }
    if (interview_) {
        interview_->end("left");
    }
    // From the source choice or the PowerPoint step this leads back to the call question, if there
    // was one. The other sources lead back to the choice of source.
    if (!source() || *source() == NextCallSource::powerpoint) {
        callPicked.set(!asksWhichCall());
    }
    source.set(std::nullopt);
}

void NextCallModel::close() {
    practiceAnswer.set(std::nullopt);
    isOpen.set(false);
    source.set(std::nullopt);
    leaveInterview();
    // A guide, also the one leaving the interview just made, keeps being followed.
    if (!guide()) {
        stop();
    }
}

// Ends an interview the user walks away from. If the agent was still answering, a guide takes over
// the waiting.
void NextCallModel::leaveInterview() {
    if (!interview_ || !interview_->isOn()) {
        return;
    }
    const bool waiting = interview_->run().has_value();
    interview_->end("left");
    if (!waiting || guide()) {
        return;
    }
    // The agent's answer is followed in the background and its material kept ready.
    Guide left;
    left.call = call();
    left.source = NextCallSource::interview;
    left.phase = {Guide::Phase::Kind::working, std::string(finishingCard)};
    left.inTour = place_ == Place::tour;
    // A closed guide never counts as showing, so settle() will store the material without putting
    // it on camera and then drop the guide.
    left.closed = true;
    guide.set(std::move(left));
    // The message behind this answer was already counted as seen by look(), so no new one would
    // open a run; round and run are set by hand.
    round_ = 1;
    run_ = Run{now(), 0};
}

// Moves from the choices to a guide on the studio page. The old guide's material is put away
// first, while guide() and extras_ still describe it.
void NextCallModel::handOver(Guide::Phase phase) {
    putAway();
    if (interview_) {
        interview_->end("finished");
    }
    Guide next;
    next.call = call();
    next.source = source().value_or(NextCallSource::interview);
    next.phase = std::move(phase);
    next.inTour = place_ == Place::tour;
    guide.set(std::move(next));
    extras_.clear();
    round_ = 0;
    isOpen.set(false);
    // During onboarding the tour's own step has to finish, and it carries the page along;
    // otherwise the page is simply shown.
    if (stage() == model::OnboardingStage::nextCall) {
        app_.onboarding().finishNextCall(model::AppPage::studio);
    } else {
        app_.show(model::AppPage::studio);
    }
    // Read after the guide and the page are set, so that the next look() can tell if the user has
    // left.
    showing_ = isShowing();
}

// Stores the interview's material without opening a guide, so the interview can go on.
void NextCallModel::interviewMade() {
    const std::optional<NextCallMaterial> material = found(false);
    if (!material) {
        return;
    }
    keepReady(preparedFor(*material, NextCallSource::interview, call()));
}

void NextCallModel::interviewFinished() {
    // Searched before settle() moves the mark; afterwards the same search would start from a later
    // moment.
    const std::optional<NextCallMaterial> material = found(false);
    if (!material) {
        return;
    }
    interviewMade();
    // settle() needs a guide to write its result into, and this makes it.
    handOver({Guide::Phase::Kind::ready, {}});
    settle(*material, "made", 0);
}

// Ends the interview with nothing needed for this call: its stored item is removed, the call joins
// the listen-only list, and the choices start over at the call question, or at the source if that
// question isn't asked.
void NextCallModel::pickAnother() {
    interview().end("nothing");
    if (interviewItem_) {
        std::vector<PreparedCall> ready = prepared();
        std::erase_if(ready, [&](const PreparedCall& record) { return record.itemID == *interviewItem_; });
        prepared.set(std::move(ready));
        store(prepared(), PreparedCall::readyKey);
    }
    interviewItem_.reset();
    if (call()) {
        std::vector<UpcomingCall> only = listenOnly();
        only.push_back(*call());
        listenOnly.set(std::move(only));
    }
    neededNothing.set(true);
    call.set(std::nullopt);
    callPicked.set(!asksWhichCall());
    teamUpdate_ = false;
    source.set(std::nullopt);
    problem.set(std::nullopt);
}

// Ends the guide for good, even while the agent is working. Compare closeGuide(), which keeps
// following until the turn is over.
void NextCallModel::done() {
    showing_ = false;
    waiting_.reset();
    putAway();
    guide.set(std::nullopt);
    stop();
    app_.show(model::AppPage::home);
}

void NextCallModel::closeGuide() {
    if (!guide()) {
        return;
    }
    Guide closed = *guide();
    closed.closed = true;
    // Published as closed before anything else, so isShowing() is false from here on; a later
    // settle() therefore stays off the camera.
    guide.set(closed);
    showing_ = false;
    waiting_.reset();
    putAway();
    // A guide still at work goes on being followed until its turn ends.
    if (closed.phase.kind != Guide::Phase::Kind::working) {
        guide.set(std::nullopt);
        stop();
    }
}

void NextCallModel::open(const PreparedCall& record) {
    app_.openMainWindow();
    // The main window opens in any case; the material follows only after onboarding and if it
    // still exists.
    if (stage() != model::OnboardingStage::done || !item(record)) {
        return;
    }
    if (record.kind == PreparedCall::Kind::cue) {
        agent_.selectCue(record.itemID);
    } else if (agent_.openDeckID() != record.itemID) {
        agent_.toggleDeck(record.itemID);
    }
    app_.show(model::AppPage::studio);
}

std::optional<agent::Deck> NextCallModel::madeDeck() const {
    if (!guide() || !guide()->made) {
        return std::nullopt;
    }
    return deck(guide()->made->material());
}

PreparedCall NextCallModel::preparedFor(const NextCallMaterial& material, NextCallSource from,
                                        const std::optional<UpcomingCall>& forCall) const {
    PreparedCall record;
    record.kind = material.kind;
    record.itemID = material.id;
    record.source = from;
    record.call = forCall;
    // Taken when the record is made; callTick() later reports how many hours passed before the
    // material was shown.
    record.preparedAt = now();
    return record;
}

}  // namespace dorediz::calls
