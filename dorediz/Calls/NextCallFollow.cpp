// Following the agent while it makes the next call's material: a poll five times a second
// notices the message that starts its work, the end of its turn and what it made, records the
// material for the call and shows it on the preview while the user looks at the studio.

#include <cmath>
#include <utility>

#include "dorediz/Calls/CallInterviewModel.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Telemetry/TelemetryEvent.h"

namespace dorediz::calls {

namespace events = ::dorediz::Telemetry;

namespace {

std::string kindName(const NextCallMaterial& material) {
    return std::string(NextCallMaterial::rawValue(material.kind));
}

}  // namespace

// Starts following afresh. The cues that exist now are remembered so that settle() can tell them
// from those the agent adds, and the send count becomes the baseline above which look() sees a new
// message. Raising the generation makes a timer callback from an earlier round return without
// doing anything.
void NextCallModel::follow() {
    cuesBefore_.clear();
    for (const agent::CueRecord& cue : agent_.published.cues()) {
        cuesBefore_.insert(cue.id);
    }
    sendsSeen_ = agent_.sends();
    run_.reset();
    watch_.cancel();
    poll(++followGeneration_);
}

// Arms a single timer that looks once and then arms the next, so there is no repeating timer to
// keep in step. The generation is captured by value: if it was 4 and follow() or stop() has since
// made it 5, the callback ends there.
void NextCallModel::poll(int generation) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    watch_ = platform::MainTimer::after(
        followEvery,
        [this, guard, generation] {
            if (!guard || generation != followGeneration_) {
                return;
            }
            look();
            // look() may have stopped or restarted following, or released nothing at all.
            if (guard && generation == followGeneration_ && !watch_.isPending()) {
                // A timer that is already pending is left alone, so polling never doubles up.
                poll(generation);
            }
        },
        clock_);
}

// Raising the generation is needed besides the cancel: when look() calls stop() from inside the
// timer callback, it is the changed number that keeps poll() from arming again.
void NextCallModel::stop() {
    ++followGeneration_;
    watch_.cancel();
    run_.reset();
}

// One polling step. The order matters: the interview comes first, then leaving or returning to the
// studio, then new messages, and last the state of the running turn. Several branches return early
// because they end the following or leave nothing more to judge.
void NextCallModel::look() {
    // 1. The interview follows its own turn.
    if (interview_ && interview_->isOn()) {
        // Messages sent during the interview are counted as seen, so they don't start a guide's
        // run once the interview is over.
        sendsSeen_ = agent_.sends();
        interview_->look();
        return;
    }
    // 2, 3.
    const bool now = isShowing();
    // Acts once, at the poll where the guide stops being in view. Finished material ends the guide
    // here; one in another phase goes on being followed.
    if (showing_ && !now) {
        showing_ = false;
        waiting_.reset();
        putAway();
        if (guide() && guide()->phase.kind == Guide::Phase::Kind::ready) {
            guide.set(std::nullopt);
            stop();
            return;
        }
    }
    showing_ = now;
    // 4. Never onto a picture a call application shows.
    if (now && waiting_ && !cameraInUse()) {
        // Copied and cleared first, because putOnCamera() fills waiting_ again if the camera is in
        // use by then.
        const NextCallMaterial material = *waiting_;
        waiting_.reset();
        putOnCamera(material);
    }
    // 5. A new message reached the agent.
    if (agent_.sends() > sendsSeen_) {
        sendsSeen_ = agent_.sends();
        // With this source the message itself is the sign to move to the studio. handOver() sets
        // round_ to 0 and the block below raises it to 1, so the first message is round 1.
        if (!guide() && source() == NextCallSource::googleSlides) {
            handOver({Guide::Phase::Kind::working, std::string(readingSlides)});
        }
        // A message arriving while a run is open belongs to that run and doesn't raise the round.
        if (guide() && !run_) {
            ++round_;
            run_ = Run{this->now(), 0};
        }
    }
    const bool busy = agent_.isBusy() || agent_.published.readingFiles() >= 1;
    // 6. A failed guide whose agent works again.
    if (guide() && guide()->phase.kind == Guide::Phase::Kind::failed && !run_ && busy) {
        // The run is opened without raising round_, since no new message was counted.
        run_ = Run{this->now(), 0};
    }
    // 7.
    if (!run_) {
        // Material from an assistant has no turn to wait for, so each poll searches for it.
        // handOver() must come before settle(), which stops early when there is no guide, and the
        // 0 seconds reflect that no turn was timed.
        if (!guide() && source() == NextCallSource::assistant) {
            if (const std::optional<NextCallMaterial> material = found(true)) {
                handOver({Guide::Phase::Kind::ready, {}});
                settle(*material, "made", 0);
            }
        }
        return;
    }
    // 8. Five idle polls in a row end the turn; a shorter pause is the same turn.
    if (!busy) {
        // At five polls a second this is about one second of quiet. turnEnded() clears run_, so
        // its start is passed by value and run_ isn't touched afterwards.
        if (++run_->idle >= idlePollsToEnd) {
            turnEnded(run_->started);
        }
        return;
    }
    // 9.
    run_->idle = 0;
    const std::optional<std::string>& status = agent_.published.status();
    const std::string text = status && !status->empty() ? *status : std::string(workingOnIt);
    if (guide()) {
        const Guide::Phase phase{Guide::Phase::Kind::working, text};
        // Compared first, so that an unchanged status isn't published again at every poll.
        if (guide()->phase != phase) {
            Guide next = *guide();
            next.phase = phase;
            guide.set(std::move(next));
        }
    }
}

// The search works from mark_, which is moved to the present when a source is picked, a file is
// sent or material is settled.
std::optional<NextCallMaterial> NextCallModel::found(bool remote) const {
    return NextCallMaterial::made(mark_, remote, agent_.published.entries(), agent_.published.cues(),
                                  agent_.published.decks());
}

// Accepts `material` as the guide's result: puts it on camera if the studio is in view, records it
// for the call and reports it. Out of view, the guide ends here and the record alone remains.
void NextCallModel::settle(const NextCallMaterial& material, const std::string& outcome, std::int64_t seconds) {
    mark_ = now();
    if (!guide()) {
        return;
    }
    const PreparedCall record = preparedFor(material, guide()->source, guide()->call);
    // Cues the agent itself put on camera while working go off with the material.
    for (const std::string& id : agent_.published.onCamera()) {
        if (!cuesBefore_.count(id)) {
            extras_.insert(id);
        }
    }
    showing_ = isShowing();
    if (showing_) {
        const std::optional<PreparedCall>& made = guide()->made;
        // The former item comes off only if another one replaces it, for example a deck made after
        // a cue; a changed version of the same item stays on.
        if (made && made->material() != material) {
            takeOff(made->material());
        }
        putOnCamera(material);
    }
    Guide next = *guide();
    next.made = record;
    next.phase = {Guide::Phase::Kind::ready, {}};
    guide.set(std::move(next));
    keepReady(record);
    std::int64_t slides = 0;
    if (const std::optional<agent::Deck> shown = deck(material)) {
        slides = static_cast<std::int64_t>(shown->slides.size());
    }
    report(outcome, kindName(material), slides, seconds);
    // report() and putAway() both read the guide, so it is cleared after them.
    if (!showing_) {
        // Made while the user was away: it stays prepared for the call.
        putAway();
        guide.set(std::nullopt);
        stop();
    }
}

void NextCallModel::keepReady(const PreparedCall& record) {
    std::vector<PreparedCall> ready = prepared();
    // One interview leaves one call-less item.
    if (!record.call && record.source == NextCallSource::interview && interviewItem_) {
        std::erase_if(ready, [&](const PreparedCall& r) { return r.itemID == *interviewItem_; });
    }
    prepared.set(agent::CallList::adding(record, ready));
    store(prepared(), PreparedCall::readyKey);
    // Set for any source; picking a source clears it, so a new interview doesn't remove what an
    // earlier one left.
    interviewItem_ = record.itemID;
}

void NextCallModel::turnEnded(Date since) {
    run_.reset();
    if (!guide()) {
        return;
    }
    const double elapsed = std::chrono::duration<double>(now() - since).count();
    // Rounded, not cut: 12.6 seconds are reported as 13.
    const auto seconds = static_cast<std::int64_t>(std::round(elapsed));
    const std::optional<std::string>& error = agent_.published.turnError();
    const std::optional<PreparedCall> made = guide()->made;
    // An interview that failed before making anything keeps its window open.
    const bool keepMark = guide()->source == NextCallSource::interview && !made && error.has_value();
    if (!keepMark) {
        if (const std::optional<NextCallMaterial> material = found(false)) {
            if (!made) {
                settle(*material, "made", seconds);
                return;
            }
            // Three cases count as a change: the same item was worked on again, the earlier item
            // no longer exists, or a deck now takes the place of a cue.
            if (made->material() == *material || !item(*made) ||
                (material->kind == NextCallMaterial::Kind::deck && made->kind == PreparedCall::Kind::cue)) {
                settle(*material, "changed", seconds);
                return;
            }
            // Another cue beside one that still exists is passed over.
        }
    }
    report(error ? "error" : "asked", std::nullopt, 0, seconds);
    Guide next = *guide();
    // Earlier material outweighs an error: the event says "error", yet the guide goes back to
    // ready because there is still something to show.
    next.phase = {made ? Guide::Phase::Kind::ready : error ? Guide::Phase::Kind::failed : Guide::Phase::Kind::asked,
                  {}};
    const bool closed = next.closed;
    guide.set(std::move(next));
    if (!keepMark) {
        mark_ = now();
    }
    // The user closed this guide while the agent was working; now that its turn is over, following
    // can end.
    if (closed) {
        guide.set(std::nullopt);
        stop();
    }
}

void NextCallModel::report(const std::string& outcome, const std::optional<std::string>& kind, std::int64_t slides,
                           std::int64_t seconds) {
    const NextCallSource from = guide() ? guide()->source : NextCallSource::interview;
    send(events::NextCallMade{outcome, std::string(agent::NextCallSources::rawValue(from)), kind,
                              static_cast<events::Integer>(slides), static_cast<events::Integer>(seconds),
                              static_cast<events::Integer>(round_), guide() && guide()->call.has_value(),
                              std::string(rawValue(place_))});
}

void NextCallModel::putOnCamera(const NextCallMaterial& material) {
    // Held back in waiting_; look() tries again once the camera is free and the studio is in view.
    if (cameraInUse()) {
        waiting_ = material;
        return;
    }
    if (material.kind == NextCallMaterial::Kind::cue) {
        agent_.setNextCallCue(material.id, true);
        return;
    }
    const std::optional<agent::Deck> shown = deck(material);
    if (!shown) {
        return;
    }
    if (agent_.openDeckID() != shown->id) {
        agent_.toggleDeck(shown->id);
    }
    // A slide already on camera is left where it is, so settling again doesn't jump back to the
    // first one.
    if (!agent_.slideOnCamera()) {
        agent_.goToSlide(shown->firstSlide(), model::AgentSession::SlideVia::click);
    }
}

void NextCallModel::takeOff(const NextCallMaterial& material) {
    if (material.kind == NextCallMaterial::Kind::cue) {
        agent_.setNextCallCue(material.id, false);
        return;
    }
    const std::optional<agent::SlideOnCamera>& slide = agent_.published.slide();
    // A slide of another deck isn't this material's and stays.
    if (slide && slide->deck == material.id) {
        agent_.takeSlideOff();
    }
}

// Takes the guide's material and the agent's extra cues off camera. It reads guide(), so callers
// must run it before they clear or replace the guide.
void NextCallModel::putAway() {
    // What a call application shows stays.
    if (cameraInUse() || !guide() || !guide()->made) {
        return;
    }
    takeOff(guide()->made->material());
    for (const std::string& id : extras_) {
        agent_.setNextCallCue(id, false);
    }
}

bool NextCallModel::isShowing() const {
    return guide() && !guide()->closed && app_.page() == model::AppPage::studio &&
           stage() == model::OnboardingStage::done && windowShown();
}

}  // namespace dorediz::calls
