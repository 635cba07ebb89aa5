#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Chat/ConversationLog.h"
#include "DoredizAgent/Chat/PendingMessage.h"
#include "DoredizAgent/Chat/TurnSummary.h"
#include "DoredizAgent/Context/CallState.h"
#include "DoredizAgent/Presentation/CanvasRender.h"
#include "DoredizAgent/Protocol/AgentResponse.h"
#include "DoredizAgent/Protocol/Attachment.h"
#include "DoredizAgent/Protocol/CallInterview.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "DoredizAgent/Protocol/RequestMeta.h"
#include "DoredizAgent/Protocol/ToolResult.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Transport/AgentTransport.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// Talks to the model for the user's chat. It queues the messages that arrive while a turn
// runs, folds those that can steer into the running turn at its next model step, and runs
// each turn as a bounded loop of model steps: the model's calls go to the tool executor (or
// to the few tools the turn answers itself), the canvas is rendered after changes and the
// render fed back, and every entry goes to the conversation log.
//
// Life cycle: one per agent session, which sets the callbacks and hands it every message:
// first enqueue (joins a running turn's queue), and only when that returns false send, in
// a task of its own; send runs turns until the queue is empty. stop cancels the running turn
// only (its request in flight too); queued messages still run.
//
// Threads: main thread only. A turn suspends at the transport, the executor and the renders;
// meanwhile the queue may change and the owner may replace `transport` or `executor`, which
// the turn reads afresh at each step or call. The agent must outlive every send.
class ChatAgent {
  public:
    using Status = std::optional<std::string>;
    using Focus = CanvasRender::Focus;
    using TextRuns = std::vector<CanvasRender::TextRun>;

    // Model steps in a row without a steering message.
    static constexpr int maxIterations = 16;
    // Renders fed back to the model between steering messages.
    static constexpr int maxRendersShown = 3;

    static constexpr std::string_view steerNote =
        "The user sent the next message while you were still working on their request, before "
        "you replied. It may change or add to that request: take it into account in what is "
        "left to do, and do not redo what is already done.";
    static constexpr std::string_view stoppedLine =
        "stopped this turn; what it had finished is kept.";
    static constexpr std::string_view thinking = "Thinking…";
    static constexpr std::string_view lookingStatus = "Looking at the canvas…";
    static constexpr std::string_view lastRenderLine =
        "This is the last render you will see this turn. Finish anything the user asked for "
        "that is still missing, without another look; do not polish what already reads well. "
        "Then reply to the user about what is on camera. If something is still wrong, say so in "
        "one clause; if nothing is, say nothing about the check.";
    static constexpr std::string_view shortLastRenderLine =
        "This is the last render. Finish anything missing and describe the result. The app "
        "manages preview and visibility.";
    static constexpr std::string_view preparingNote =
        "From the app, unseen by the user. Preparing a future call. The app manages preview and "
        "visibility after this turn. Describe what you made and leave camera status to the app. "
        "Keep new material hidden until the app previews it.";
    static constexpr std::string_view nothingToShowQuestion =
        "This call doesn’t need anything on camera. Is there one where you’re presenting?";

    Workspace workspace;
    ConversationLog log;
    // Replaceable by the owner; each model step uses the one it finds.
    std::shared_ptr<const AgentTransport> transport;
    // Replaceable by the owner; each call uses the one it finds.
    ChatToolExecutor executor;
    // For the clock texts of the snapshot and the history ("Europe/Berlin").
    std::string timeZone;
    // Entry stamps and turn durations.
    const platform::Clock* clock = &platform::Clock::system();

    std::function<void(const ConversationEntry&)> onEntry;
    std::function<void(const Status&)> onStatus;
    std::function<void()> onWorkspaceChanged;
    // The render, the cues it focused on (none: all) and whether the model is shown it.
    std::function<void(const CanvasRender&, const Focus&, bool shown)> onRender;
    std::function<void(const TurnSummary&)> onTurnCompleted;
    std::function<void(const std::vector<PendingMessage>&)> onPendingChanged;
    std::function<void(const PendingMessage&)> onTurnStarted;
    // Called once per turn (and once more for each deck build or slide rebuild the turn
    // starts) for the request metadata's context.
    std::function<RequestMeta::Context()> metaContext = [] {
        return RequestMeta::Context(true, std::nullopt);
    };

    ChatAgent(Workspace workspace, ConversationLog log,
              std::shared_ptr<const AgentTransport> transport, ChatToolExecutor executor);
    ~ChatAgent();
    ChatAgent(const ChatAgent&) = delete;
    ChatAgent& operator=(const ChatAgent&) = delete;

    // True from the start of a turn until the queue is drained.
    bool isBusy() const { return isBusy_; }
    // True while a build_deck call runs through the staged deck build.
    bool isBuildingDeck() const { return isBuildingDeck_; }
    const std::vector<PendingMessage>& pending() const { return pending_; }
    // A turn is running now (between turns of a busy loop there is none).
    bool hasTurn() const { return turnCancel_ != nullptr; }

    // While busy: queues the message and returns at once. Otherwise runs it as a turn, then
    // every queued message in turn, and returns when the queue is empty.
    platform::Task<void> send(std::string text, std::vector<Attachment> attachments, CallState call,
                              std::optional<std::string> selected, bool quick, bool compact,
                              std::optional<CallInterview::Turn> interview = std::nullopt);
    // Queues the message when a turn is running (true); otherwise does nothing (false).
    bool enqueue(std::string text, std::vector<Attachment> attachments, CallState call,
                 std::optional<std::string> selected, bool quick, bool compact,
                 std::optional<CallInterview::Turn> interview = std::nullopt);
    // Cancels the running turn, if any; it records the stopped entry and ends.
    void stop();
    void removePending(std::string_view id);
    // Takes back the entry's change; a failure is recorded as an error event.
    void undo(const ConversationEntry& entry);
    // Records a call marker (ConversationEntry::callStarted or callEnded).
    void markCall(std::string text);
    // Empties the conversation and moves the history anchor to 0; false while a turn runs
    // or when the log or the state cannot be written.
    bool clear();

    // ---- Steps of the turn, public for their tests
    // Appends to the log (a failure goes to the system log) and reports through onEntry.
    void record(const ConversationEntry& entry);
    // The run of steering, non-quick messages at the head of the queue, taken out of it.
    std::vector<PendingMessage> takeSteers();
    // Records the stopped entry and sets the outcome.
    void stopped(TurnSummary& summary);
    // The entry text of an answer the model ended early.
    static std::string stoppedEarly(std::string_view reason);
    // Where quick edits go: in front of the first queued message that cannot steer.
    void place(PendingMessage message);

    // ---- Render checks, public for their tests
    // The overlap and strip lines of the decks, each piece starting with a line break.
    static std::string deckLines(const std::vector<std::string>& ids, const Workspace& workspace);
    // The cue's text runs as drawn, font sizes times the cue's scale; none when it cannot
    // be measured.
    platform::Task<std::optional<TextRuns>> drawnTexts(std::optional<std::string> of);
    // Takes back a write to the cue that made any of its text smaller than `before`, and
    // answers the model with the refusal; any other result passes unchanged.
    platform::Task<ToolResult> keepTextSizes(ToolResult result, std::string of, TextRuns before);

    // ---- Tools the turn answers itself, ahead of the executor
    // A row names the tool, optionally which of its calls it takes (null: every call), and
    // the coroutine that answers them, after the quick-edit and interview refusals. The
    // coroutine is a static member of this class, so it may set isBuildingDeck_ while it
    // runs; it uses the agent's workspace, transport and executor as they are at the call,
    // a fresh metaContext() and statusClosure(), and must not touch the agent after a wait
    // once lifetime_ has ended.
    struct OwnedTool {
        std::string_view name;
        bool (*takes)(const FunctionCall& call);
        platform::Task<ToolResult> (*run)(ChatAgent& agent, FunctionCall call);
    };
    // The row that takes the call, or null (the executor answers it).
    static const OwnedTool* ownedTool(const FunctionCall& call);
    // Passes status texts of a long tool on to onStatus ("Thinking…" for no text); does
    // nothing once the agent is gone.
    std::function<void(const Status&)> statusClosure();

  private:
    struct TurnState;
    struct StepState;

    // The turn's own tools (ChatOwnedTools.cpp). build_deck without "slides" runs the staged
    // deck build; rebuild_slides the slide rebuild. Both stop with the running turn.
    static bool takesStagedDeck(const FunctionCall& call);
    static platform::Task<ToolResult> buildDeckStaged(ChatAgent& agent, FunctionCall call);
    static platform::Task<ToolResult> rebuildSlides(ChatAgent& agent, FunctionCall call);
    // The transport as it is now, its steps also cancelled when the running turn stops.
    std::shared_ptr<const AgentTransport> turnTransport() const;
    RequestMeta::Context freshMetaContext() const;

    platform::Task<void> turn(PendingMessage message, bool queued, platform::CancelToken cancel);
    platform::Task<void> renderCheck(TurnState& turn, const StepState& step);
    platform::Task<ToolResult> dispatch(TurnState& turn, const FunctionCall& call);
    void status(const Status& text);
    void reportPending();
    void recordEvent(std::string text, std::string_view source);
    ConversationEntry entry(ConversationEntry::Kind kind, std::string text) const;

    bool isBusy_ = false;
    bool isBuildingDeck_ = false;
    std::vector<PendingMessage> pending_;
    // The running turn's cancel source; null between turns.
    std::unique_ptr<platform::CancelSource> turnCancel_;
    // Last: the turn's tasks check it after each wait.
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::agent
