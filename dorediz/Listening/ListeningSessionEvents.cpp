// What the run's source and transcribers report while it starts and runs.
#include <chrono>

#include "dorediz/Listening/ListeningRun.h"
#include "dorediz/Listening/ListeningSession.h"

namespace dorediz::listening {

namespace {

using Kind = ListeningSession::Status::Kind;

// Both the trouble report and the later check of the watch convert their times here, so the
// evidence compares seconds on a single scale.
double secondsSince1970(platform::Clock::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

// The run's id is copied into the handlers, so a source that still reports after stop() or after a
// newer start finds a different `sessionID_` and its report is dropped.
void ListeningSession::installHandlers(LiveAudioSource& source, const std::string& id) {
    std::weak_ptr<ListeningSession*> weak = self_;
    // Each does nothing once the session is gone or another run is current.
    auto current = [weak, id]() -> ListeningSession* {
        ListeningSession* self = aliveSession(weak);
        return self && self->isCurrent(id) ? self : nullptr;
    };
    // The argument type is deduced from the member pointer, which lets one relay serve handlers
    // with different arguments. Whether the run is current is checked at call time, not when the
    // handler is installed.
    auto relay = [current]<typename Arg>(void (ListeningSession::*member)(const Arg&)) {
        return [current, member](const Arg& value) {
            if (ListeningSession* self = current()) {
                (self->*member)(value);
            }
        };
    };
    source.onStats = relay(&ListeningSession::stats);
    source.onNote = relay(&ListeningSession::note);
    // The cast picks the overload that takes a capture event; the other `handle` takes a
    // transcriber result and a channel.
    source.onHealth = relay(static_cast<void (ListeningSession::*)(const LiveAudioCaptureEvent&)>(
        &ListeningSession::handle));
    source.onStep = relay(&ListeningSession::step);
}

void ListeningSession::stats(const LiveAudioCaptureStats& stats) {
    if (sourceLabel() != stats.label) {
        sourceLabel.set(stats.label);
    }
    // Replaced on every report, even when nothing published changes, because the pair ties a
    // position in the audio to the wall-clock time at which it was known.
    clockMark_ = ClockMark{stats.secondsWritten, clock_.now()};
    // start() sets this to false for each run, so the first separated report counts as a change
    // and reaches the new run's evidence.
    if (speakersSeparated() != stats.separated) {
        speakersSeparated.set(stats.separated);
        // Separated audio means the call's side is heard.
        evidence_.otherSide(stats.separated);
        refreshStatus();
    }
}

void ListeningSession::step(const std::string& name) {
    // The step is there for the start deadline's message, so reports made after the start are
    // ignored. A step named "open" would be kept as "capture.open".
    if (status().kind == Kind::starting) {
        startStep_ = "capture." + name;
    }
}

void ListeningSession::handle(const LiveAudioCaptureEvent& event) {
    using Health = core::LiveCaptureHealth::Status;
    const std::string reason(core::rawValue(event.reason));
    switch (event.kind) {
        case LiveAudioCaptureEvent::Kind::stalled:
            evidence_.capture = Health::reconnecting;
            refreshStatus();
            note("Audio stalled (" + reason + "); reconnecting.");
            break;
        case LiveAudioCaptureEvent::Kind::recovered:
            evidence_.capture = event.recovery.status;
            refreshStatus();
            break;
        case LiveAudioCaptureEvent::Kind::failed:
            note("Audio capture failed after " + std::to_string(event.attempts) + " attempts (" +
                 reason + ").");
            // stop() must come before the failed status: it does nothing unless a run is starting
            // or listening, and it publishes idle, which would overwrite the failure.
            stop();
            status.set(Status::failed("Audio capture failed (" + reason + ")."));
            break;
    }
}

ListeningParts::TroubleHandler ListeningSession::troubleHandler(AudioChannel channel) {
    std::weak_ptr<ListeningSession*> weak = self_;
    // The id is an optional copied when the handler is made. A handler made while no run is
    // current holds none and does nothing.
    return [weak, channel, id = sessionID_](const std::optional<std::string>& trouble) {
        ListeningSession* self = aliveSession(weak);
        if (self && id && self->isCurrent(*id)) {
            self->transcriber(channel, trouble);
        }
    };
}

void ListeningSession::transcriber(AudioChannel channel, const std::optional<std::string>& trouble) {
    const double now = secondsSince1970(clock_.now());
    // No text means the channel is connected; an empty string would still count as trouble.
    evidence_.transcriber(std::string(rawValue(channel)), !trouble.has_value(), now);
    refreshStatus();
    // The old watch is dropped on each report. When the evidence then has no deadline, the return
    // below leaves none armed.
    transcriptionWatch_.reset();
    const std::optional<double> deadline = evidence_.transcriptionDeadline();
    if (!deadline || !sessionID_) {
        return;
    }
    // The deadline counts from the first transcriber that went down, so later reports re-arm
    // the watch without moving it.
    const double wait = std::max(0.0, *deadline - now);
    std::weak_ptr<ListeningSession*> weak = self_;
    transcriptionWatch_ = platform::MainTimer::after(
        std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(wait)),
        [weak, id = *sessionID_] {
            ListeningSession* self = aliveSession(weak);
            if (!self || !self->isCurrent(id)) {
                return;
            }
            // The evidence is asked again when the timer fires, and it decides whether the run
            // ends.
            if (self->evidence_.transcriptionLost(secondsSince1970(self->clock_.now()))) {
                self->note("Cloud transcription stayed disconnected for 120 s; stopping.");
                self->stop();
                self->status.set(Status::failed("Cloud transcription stopped."));
            }
        },
        clock_);
}

}  // namespace dorediz::listening
