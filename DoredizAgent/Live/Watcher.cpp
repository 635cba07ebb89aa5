// Before any Qt header: Qt defines "emit" as a macro, and Log has a member of that name.
#include "platform/system/Log.h"

#include "DoredizAgent/Live/Watcher.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "DoredizAgent/Text/Unicode.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {

namespace {

const platform::Log& logger() {
    static const platform::Log instance("com.revudizer.dorediz", "watcher");
    return instance;
}

// The skip summary carries only the gate's probability.
TurnSummary skipped(double gate) {
    TurnSummary summary(AgentKind::watcher);
    summary.outcome = TurnSummary::Outcome::skipped;
    summary.gate = gate;
    return summary;
}

// An exception_ptr can only be read by rethrowing it, so the text is picked up in the handlers.
// Anything not derived from std::exception becomes "unknown error".
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

// One change to log: a tool event, or a note folded into one.
struct Change {
    // The text of the log entry; a note about the same cue may replace it in tick().
    std::string text;
    std::optional<std::string> cueID;
    // Set when a tool changed the cue. It stays with the change even when a note replaces the
    // text, so the entry can still be undone.
    std::optional<UndoToken> undo;
};

}  // namespace

Watcher::Watcher(Workspace workspace, ConversationLog log,
                 std::shared_ptr<const AgentTransport> transport, WatcherToolExecutor executor)
    : workspace(std::move(workspace)),
      log(std::move(log)),
      transport(std::move(transport)),
      executor(std::move(executor)) {
    // The parameter hides the member and has already been moved from, so this-> is needed to read
    // the state.
    notes_ = this->workspace.state().watcherNotes;
}

// Without new lines nothing is due, however long ago the last check was. Three lines are enough at
// once; one or two wait for the interval: 2 lines after 15 s pass, 2 lines after 10 s do not. With
// no earlier check there is no interval to measure, so the first check needs three lines.
bool Watcher::shouldTick(std::ptrdiff_t newLines,
                         std::optional<platform::Clock::Duration> sinceLastTick) {
    if (newLines <= 0) {
        return false;
    }
    if (newLines >= minNewLines) {
        return true;
    }
    return sinceLastTick && *sinceLastTick >= maxInterval;
}

std::vector<ContextBuilder::LiveCue> Watcher::liveCues() const {
    const auto onCamera = workspace.onCamera();
    std::vector<ContextBuilder::LiveCue> cues;
    for (auto& record : workspace.cues()) {
        if (!onCamera.contains(record.id) || !record.isLive()) {
            continue;
        }
        auto data = workspace.cueData(record.id);
        if (!data) {
            continue;  // followed again once its data reads
        }
        cues.push_back(ContextBuilder::LiveCue{std::move(record), std::move(*data)});
    }
    return cues;
}

Watcher::Window Watcher::window(const TranscriptStore& store, std::size_t from, std::size_t upTo) {
    const auto lines = store.lines();
    const std::size_t count = lines.size();
    const std::size_t start = std::min(from, count);
    const std::size_t end = std::max(start, std::min(upTo, count));
    const std::size_t overlapStart = start > overlapLines ? start - overlapLines : 0;
    Window result;
    result.overlap.assign(lines.begin() + static_cast<std::ptrdiff_t>(overlapStart),
                          lines.begin() + static_cast<std::ptrdiff_t>(start));
    result.fresh.assign(lines.begin() + static_cast<std::ptrdiff_t>(start),
                        lines.begin() + static_cast<std::ptrdiff_t>(end));
    return result;
}

void Watcher::reset() {
    seenLines_ = 0;
    checkedLines_ = 0;
    pendingSince_.reset();
    lastTick_.reset();
    lastCheck_.reset();
    notes_.clear();
    storeNotes();
}

// Keeping lastCheck_ means the interval in shouldTick() still runs from the last check, so a newly
// handed over store does not start with a clean timer.
void Watcher::resumed() {
    seenLines_ = 0;
    checkedLines_ = 0;
    pendingSince_.reset();
}

platform::Task<void> Watcher::consider(const TranscriptStore& store, Time now) {
    if (isBusy_) {
        co_return;
    }
    const std::size_t total = store.count();
    if (total < checkedLines_ || total < seenLines_) {
        // Fewer lines than already counted: a different store, handed over without
        // resumed(). Count it from its start rather than read past its end.
        resumed();
    }
    const auto newLines =
        static_cast<std::ptrdiff_t>(total) - static_cast<std::ptrdiff_t>(checkedLines_);
    std::optional<platform::Clock::Duration> sinceLastCheck;
    if (lastCheck_) {
        sinceLastCheck = std::chrono::duration_cast<platform::Clock::Duration>(now - *lastCheck_);
    }
    // pendingSince_ is the time of the first skip since the last tick. Once it is 60 s old the
    // tick runs without asking the gate, even if no line has arrived since, so skipped lines
    // cannot be held back by further skips.
    const bool forced = pendingSince_ && now - *pendingSince_ >= forcedInterval;
    if (!forced && !shouldTick(newLines, sinceLastCheck)) {
        co_return;
    }

    auto cues = liveCues();
    if (cues.empty()) {
        // Lines heard while nothing live is on camera are never shown to the model.
        seenLines_ = checkedLines_ = total;
        pendingSince_.reset();
        lastTick_ = lastCheck_ = now;
        co_return;
    }

    if (gate && !forced) {
        isBusy_ = true;
        const auto checked = window(store, checkedLines_, total);
        auto states = ContextBuilder::gateStates(cues, checked.overlap, checked.fresh);
        // The local copy keeps the gate alive across the suspension, even if the member is
        // replaced meanwhile.
        std::shared_ptr<const WatcherGate> asked = gate;
        std::optional<GateDecision> decision;
        // co_await is not allowed inside a catch handler, so the failure is stored and dealt with
        // after the try block.
        std::exception_ptr failure;
        try {
            GateDecision answer = co_await asked->check(std::move(states));
            decision = std::move(answer);
        } catch (...) {
            failure = std::current_exception();
        }
        isBusy_ = false;
        // A gate that fails does not block the tick: the model runs as if the gate had let it
        // through, and the summary carries the kind of error instead of a probability.
        if (failure) {
            std::optional<std::string> kind = TurnSummary::kindOf(failure);
            co_await tick(store, std::move(cues), total, now, std::nullopt, std::move(kind),
                          false);
            co_return;
        }
        const double probability = decision->probability();
        if (decision->skip) {
            checkedLines_ = total;
            lastCheck_ = now;
            // Later skips leave the first time in place; overwriting it would push the forced tick
            // back each time.
            if (!pendingSince_) {
                pendingSince_ = now;
            }
            if (onTickCompleted) {
                onTickCompleted(skipped(probability));
            }
            co_return;
        }
        co_await tick(store, std::move(cues), total, now, probability, std::nullopt, false);
        co_return;
    }
    co_await tick(store, std::move(cues), total, now, std::nullopt, std::nullopt, forced);
}

platform::Task<void> Watcher::tick(const TranscriptStore& store,
                                   std::vector<ContextBuilder::LiveCue> cues, std::size_t upTo,
                                   Time now, std::optional<double> gateValue,
                                   std::optional<std::string> gateError, bool forced) {
    isBusy_ = true;
    // Starts at seenLines_ rather than checkedLines_, so lines the gate skipped are included.
    const std::size_t from = std::min(seenLines_, upTo);
    const auto shown = window(store, from, upTo);
    // The session time is the end of the newest line shown. A forced tick without fresh lines
    // falls back to the overlap, and an empty transcript gives 0.
    double sessionSeconds = 0;
    if (!shown.fresh.empty()) {
        sessionSeconds = shown.fresh.back().end;
    } else if (!shown.overlap.empty()) {
        sessionSeconds = shown.overlap.back().end;
    }
    // Moved on before the model is called, so a failed request does not send the same lines again;
    // they can then return only as overlap.
    seenLines_ = checkedLines_ = upTo;
    pendingSince_.reset();
    lastTick_ = lastCheck_ = now;

    std::vector<JSONValue> input =
        ContextBuilder::watcherInput(notes_, cues, shown.overlap, shown.fresh, sessionSeconds);

    if (onStatus) {
        onStatus(std::string("Watching…"));
    }
    const Time started = clock->now();
    TurnSummary summary(AgentKind::watcher);
    summary.steps = 1;
    summary.gate = gateValue;
    summary.gateError = gateError;
    summary.gateForced = forced;

    RequestMeta meta;
    meta.turn = platform::makeUuid();
    meta.seq = 1;
    // Calling an empty std::function throws, so a hook that was cleared falls back to a default
    // here.
    meta.call = callMeta ? callMeta() : std::nullopt;
    meta.context = metaContext ? metaContext() : RequestMeta::Context(true, std::nullopt);

    // Held locally for the whole loop, so every step uses the same transport and it outlives each
    // suspension.
    std::shared_ptr<const AgentTransport> model = transport;
    std::string latestText;
    std::vector<Change> changes;
    std::vector<Change> notes;
    bool workspaceChanged = false;
    std::exception_ptr failure;

    // Each round sends the grown input, runs the tools the answer asks for and appends their
    // outputs. It ends when an answer has no calls, when a request fails, or after four rounds.
    for (int i = 0;; ++i) {
        std::optional<AgentResponse> answer;
        try {
            AgentResponse response = co_await model->run(AgentKind::watcher, input, meta);
            answer = std::move(response);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            break;
        }
        // The answer's own items go in before the tool outputs, so the next request shows each
        // call ahead of its result.
        for (const auto& item : answer->items) {
            input.push_back(item);
        }
        latestText = answer->text;
        if (answer->functionCalls.empty()) {
            summary.outcome = TurnSummary::Outcome::answered;
            break;
        }
        // Calls in the fourth answer (i == 3) still run, but the model does not get to see their
        // results, hence "exhausted".
        summary.outcome = i == maxIterations - 1 ? TurnSummary::Outcome::exhausted
                                                 : TurnSummary::Outcome::answered;
        for (const auto& call : answer->functionCalls) {
            summary.tools.push_back(call.name);
            ToolResult result = executor.execute(call);
            if (result.isError) {
                ++summary.toolErrors;
            }
            JSONValue::Object output;
            output.emplace("type", JSONValue("function_call_output"));
            output.emplace("call_id", JSONValue(call.callID));
            output.emplace("output", JSONValue(result.output));
            input.emplace_back(std::move(output));
            workspaceChanged = workspaceChanged || result.workspaceChanged;
            // Notes are kept apart until the loop ends, because a note may come before the change
            // it describes.
            auto& into = call.name == "note" ? notes : changes;
            for (auto& event : result.events) {
                into.push_back(Change{std::move(event.text), std::move(event.cueID),
                                      std::move(event.undo)});
            }
        }
        if (i >= maxIterations - 1) {
            break;  // the last response's calls ran; no further call is made
        }
        // Numbering starts at 1 and i at 0, so after the first round (i == 0) the next request is
        // number 2.
        meta.seq = i + 2;
        summary.steps = i + 2;
    }

    if (failure) {
        auto entry = ConversationEntry::make(ConversationEntry::Kind::event,
                                             "Watcher: " + errorText(failure), clock->now());
        entry.source = std::string(ConversationEntry::Source::error);
        record(entry);
        summary.outcome = TurnSummary::Outcome::error;
        summary.errorKind = TurnSummary::kindOf(failure);
        // The notes stay, and no change entry is written for what earlier steps did.
        finish(summary, started);
        co_return;
    }

    // A note about a changed cue becomes that change's text instead of a second entry. If "Updated
    // Score" and the note "Home team leads" name the same cue, one entry reads "Home team leads"
    // and keeps the undo token. With several changes to one cue the first takes the note; a note
    // without a match is added as its own entry, without undo.
    for (auto& note : notes) {
        auto same = note.cueID ? std::find_if(changes.begin(), changes.end(),
                                              [&](const Change& c) { return c.cueID == note.cueID; })
                               : changes.end();
        if (same != changes.end()) {
            same->text = std::move(note.text);
        } else {
            changes.push_back(Change{std::move(note.text), std::move(note.cueID), std::nullopt});
        }
    }
    for (auto& change : changes) {
        auto entry = ConversationEntry::make(ConversationEntry::Kind::event, std::move(change.text),
                                             clock->now());
        entry.cueID = std::move(change.cueID);
        entry.undo = std::move(change.undo);
        entry.source = std::string(ConversationEntry::Source::watcher);
        record(entry);
    }
    if (workspaceChanged && onWorkspaceChanged) {
        onWorkspaceChanged();
    }
    // Replaces the old notes entirely, so an empty final text clears them. The cut counts
    // characters rather than bytes, which keeps multi-byte text whole.
    notes_ = std::string(text::prefixCharacters(latestText, maxNotesCharacters));
    storeNotes();
    finish(summary, started);
}

// A failed append is logged and the listener still gets the entry, so a disk problem does not end
// the tick.
void Watcher::record(const ConversationEntry& entry) {
    try {
        log.append(entry);
    } catch (const std::exception& error) {
        logger().error("Watcher: log append failed: {}", error.what());
    }
    if (onEntry) {
        onEntry(entry);
    }
}

void Watcher::storeNotes() {
    try {
        const std::string notes = notes_;
        workspace.updateState([&notes](Workspace::State& state) { state.watcherNotes = notes; });
    } catch (const std::exception&) {
        // The notes stay in memory; the next tick writes them again.
    }
}

// The summary goes out while isBusy_ is still set, so a consider() called from that callback
// returns at once. The flag is cleared before the status, so a status listener already sees the
// watcher as idle.
void Watcher::finish(TurnSummary& summary, Time started) {
    summary.duration = std::chrono::duration<double>(clock->now() - started).count();
    if (onTickCompleted) {
        onTickCompleted(summary);
    }
    isBusy_ = false;
    if (onStatus) {
        onStatus(std::nullopt);
    }
}

}  // namespace dorediz::agent
