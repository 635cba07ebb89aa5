#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/TranscriptLine.h"
#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/Chat/ConversationLog.h"
#include "DoredizAgent/Chat/TurnSummary.h"
#include "DoredizAgent/Context/ContextBuilder.h"
#include "DoredizAgent/Live/WatcherToolExecutor.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "DoredizAgent/Protocol/RequestMeta.h"
#include "DoredizAgent/Transport/AgentTransport.h"
#include "DoredizAgent/Transport/WatcherGate.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// A model agent that follows a call through its transcript and keeps the live cues on camera
// current. It runs in ticks: once enough new lines arrived (or enough time passed) it sends
// the model the live cues, the new lines and its notes from the last tick, runs the tools the
// model calls (WatcherToolExecutor), logs the changes with source "watcher" and keeps the
// model's final text as its notes, also stored as "watcherNotes" in "state.json". An optional
// gate may skip ticks in which nothing relevant was said.
//
// Lives on the main thread: every member is touched there only. A driver calls consider()
// with the session's transcript store as lines arrive, and resumed() before it hands over a
// different store. Nothing in the app starts one.
class Watcher {
  public:
    using Time = platform::Clock::WallTime;

    static constexpr std::ptrdiff_t minNewLines = 3;
    static constexpr std::chrono::seconds maxInterval{15};
    static constexpr std::size_t overlapLines = 4;
    static constexpr int maxIterations = 4;
    static constexpr std::chrono::seconds forcedInterval{60};
    static constexpr std::size_t maxNotesCharacters = 1200;

    Workspace workspace;
    ConversationLog log;
    std::shared_ptr<const AgentTransport> transport;
    WatcherToolExecutor executor;
    // Absent: every due check runs the model.
    std::shared_ptr<const WatcherGate> gate;

    std::function<void(const ConversationEntry&)> onEntry;
    // Once after a tick in which a tool changed the workspace.
    std::function<void()> onWorkspaceChanged;
    // "Watching…" while a tick runs, nothing when it ends.
    std::function<void(const std::optional<std::string>&)> onStatus;
    // One summary per tick or gate skip.
    std::function<void(const TurnSummary&)> onTickCompleted;
    std::function<RequestMeta::Context()> metaContext = [] {
        return RequestMeta::Context(true, std::nullopt);
    };
    std::function<std::optional<RequestMeta::Call>()> callMeta = [] {
        return std::optional<RequestMeta::Call>();
    };
    // Entry stamps and tick durations; `consider` is told the time it decides on.
    const platform::Clock* clock = &platform::Clock::system();

    // Reads the notes back from "state.json" (empty when it is missing or unreadable).
    Watcher(Workspace workspace, ConversationLog log, std::shared_ptr<const AgentTransport> transport,
            WatcherToolExecutor executor);
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Decides whether a check is due and runs the gate and the tick; returns when the tick (if
    // any) has ended. While a check runs every other call returns at once. The watcher and
    // the store must outlive the call.
    platform::Task<void> consider(const TranscriptStore& store, Time now);

    // Forgets the call: counters, times and notes, and stores the empty notes.
    void reset();
    // Counts the transcript from its first line again; notes and times stay.
    void resumed();

    static bool shouldTick(std::ptrdiff_t newLines,
                           std::optional<platform::Clock::Duration> sinceLastTick);

    // The cues on camera with a live task and readable data, in the workspace's order.
    std::vector<ContextBuilder::LiveCue> liveCues() const;

    // The lines before `from` shown again for context, and the new lines up to `upTo`.
    struct Window {
        std::vector<TranscriptLine> overlap;
        std::vector<TranscriptLine> fresh;
    };
    static Window window(const TranscriptStore& store, std::size_t from, std::size_t upTo);

    bool isBusy() const { return isBusy_; }
    std::size_t seenLines() const { return seenLines_; }
    std::size_t checkedLines() const { return checkedLines_; }
    const std::optional<Time>& pendingSince() const { return pendingSince_; }
    const std::optional<Time>& lastTick() const { return lastTick_; }
    const std::optional<Time>& lastCheck() const { return lastCheck_; }
    const std::string& notes() const { return notes_; }

  private:
    platform::Task<void> tick(const TranscriptStore& store, std::vector<ContextBuilder::LiveCue> cues,
                              std::size_t upTo, Time now, std::optional<double> gateValue,
                              std::optional<std::string> gateError, bool forced);
    void record(const ConversationEntry& entry);
    void storeNotes();
    void finish(TurnSummary& summary, Time started);

    bool isBusy_ = false;
    std::size_t seenLines_ = 0;
    std::size_t checkedLines_ = 0;
    std::optional<Time> pendingSince_;
    std::optional<Time> lastTick_;
    std::optional<Time> lastCheck_;
    std::string notes_;
};

}  // namespace dorediz::agent
