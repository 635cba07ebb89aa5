// Before any Qt header: Qt defines "emit" as a macro, and Log has a member of that name.
#include "platform/system/Log.h"

#include "DoredizAgent/Chat/ChatAgent.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "DoredizAgent/Text/DateFormat.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {

namespace {

const platform::Log& logger() {
    static const platform::Log instance("com.revudizer.dorediz", "chat");
    return instance;
}

}  // namespace

// Quick and compact hold only with a selected cue, and compact implies quick: compact true, quick
// false and a selection give both true, while no selection gives both false. The tests read
// this->selected because the parameter of that name has been moved from. Members initialise in
// declaration order, so selected must stay declared ahead of quick and compact.
PendingMessage::PendingMessage(std::string text, std::vector<Attachment> attachments,
                               CallState call, std::optional<std::string> selected, bool quick,
                               bool compact, std::optional<CallInterview::Turn> interview)
    : id(platform::makeUuid()),
      text(std::move(text)),
      attachments(std::move(attachments)),
      call(std::move(call)),
      selected(std::move(selected)),
      quick((quick || compact) && this->selected.has_value()),
      compact(compact && this->selected.has_value()),
      interview(std::move(interview)) {}

ChatAgent::ChatAgent(Workspace workspace, ConversationLog log,
                     std::shared_ptr<const AgentTransport> transport, ChatToolExecutor executor)
    : workspace(std::move(workspace)),
      log(std::move(log)),
      transport(std::move(transport)),
      executor(std::move(executor)),
      timeZone(text::systemTimeZoneId()) {}

ChatAgent::~ChatAgent() {
    // A turn still suspended must never resume into a dead agent.
    lifetime_.end();
    if (turnCancel_) {
        turnCancel_->cancel();
    }
}

// The first call becomes the runner and stays in the loop until the queue is empty; a call that
// arrives meanwhile only places its message and returns, so two turns never overlap.
platform::Task<void> ChatAgent::send(std::string text, std::vector<Attachment> attachments,
                                     CallState call, std::optional<std::string> selected,
                                     bool quick, bool compact,
                                     std::optional<CallInterview::Turn> interview) {
    platform::MainThread::assertCurrent("ChatAgent::send");
    PendingMessage message(std::move(text), std::move(attachments), std::move(call),
                           std::move(selected), quick, compact, std::move(interview));
    if (isBusy_) {
        place(std::move(message));
        co_return;
    }
    // Taken before the first wait, because afterwards the agent may be gone and its lifetime_
    // could no longer be read.
    const platform::Lifetime::Guard guard = lifetime_.guard();
    isBusy_ = true;
    std::optional<PendingMessage> next(std::move(message));
    bool queued = false;
    while (next) {
        // A source of its own per turn: stopping it never reaches this loop or the next turn.
        turnCancel_ = std::make_unique<platform::CancelSource>();
        auto running = turn(std::move(*next), queued, turnCancel_->token());
        co_await std::move(running);
        // Must come directly after the wait: if the agent was destroyed meanwhile, even resetting
        // turnCancel_ would touch freed memory.
        if (!guard) {
            co_return;
        }
        // Null again between turns, so hasTurn answers false and stop has nothing to cancel.
        turnCancel_.reset();
        queued = true;
        next.reset();
        // What the turn did not take as steering messages runs here, from the head. The message
        // leaves the queue before the report, so listeners no longer see it as pending.
        if (!pending_.empty()) {
            next.emplace(std::move(pending_.front()));
            pending_.erase(pending_.begin());
            reportPending();
        }
    }
    // No wait lies between finding the queue empty and this line, so a message cannot be queued in
    // between and left behind. The flag falls before the status is cleared, so a listener that
    // reacts to the empty status already finds the agent idle.
    isBusy_ = false;
    status(std::nullopt);
}

bool ChatAgent::enqueue(std::string text, std::vector<Attachment> attachments, CallState call,
                        std::optional<std::string> selected, bool quick, bool compact,
                        std::optional<CallInterview::Turn> interview) {
    platform::MainThread::assertCurrent("ChatAgent::enqueue");
    // The arguments arrive by value, so a caller that moves them in needs its own copy for the
    // send that follows a false.
    if (!isBusy_) {
        return false;
    }
    place(PendingMessage(std::move(text), std::move(attachments), std::move(call),
                         std::move(selected), quick, compact, std::move(interview)));
    return true;
}

// With a steering message A and a non-steering B queued, a quick edit Q gives A, Q, B. If every
// queued message steers, Q goes to the end, as a message that is not quick does in any case.
void ChatAgent::place(PendingMessage message) {
    auto at = pending_.end();
    if (message.quick) {
        at = std::find_if(pending_.begin(), pending_.end(),
                          [](const PendingMessage& queued) { return !queued.steers(); });
    }
    pending_.insert(at, std::move(message));
    reportPending();
}

// Requests cancellation and returns at once; the turn ends later, when it notices, and the loop in
// send then goes on with the queue.
void ChatAgent::stop() {
    if (turnCancel_) {
        turnCancel_->cancel();
    }
}

void ChatAgent::removePending(std::string_view id) {
    std::erase_if(pending_, [&](const PendingMessage& queued) { return queued.id == id; });
    reportPending();
}

void ChatAgent::undo(const ConversationEntry& entry) {
    // An entry without a token, or one already undone, is ignored without an event or a callback.
    if (!entry.undo || entry.undone) {
        return;
    }
    try {
        // The restore comes first, so when it throws the entry is not marked and can still be
        // undone.
        workspace.restore(*entry.undo);
        log.markUndone(entry.id);
    } catch (const std::exception& error) {
        recordEvent("Could not undo: " + std::string(error.what()),
                    ConversationEntry::Source::error);
        return;
    }
    if (onWorkspaceChanged) {
        onWorkspaceChanged();
    }
}

void ChatAgent::markCall(std::string text) {
    record(entry(ConversationEntry::Kind::call, std::move(text)));
}

bool ChatAgent::clear() {
    if (isBusy_) {
        return false;
    }
    try {
        log.rewrite({});
        workspace.updateState([](Workspace::State& state) { state.historyAnchor = 0; });
    } catch (const std::exception& error) {
        logger().error("ChatAgent: clear failed: {}", error.what());
        return false;
    }
    return true;
}

// A failed append does not hold back onEntry: the listener still gets an entry that the log could
// not store.
void ChatAgent::record(const ConversationEntry& entry) {
    try {
        log.append(entry);
    } catch (const std::exception& error) {
        logger().error("ChatAgent: log append failed: {}", error.what());
    }
    if (onEntry) {
        onEntry(entry);
    }
}

// Stops at the first message that is quick or cannot steer, so nothing overtakes it. From steering
// A and B, quick Q and steering C, it takes A and B and leaves Q and C, even though C could steer.
std::vector<PendingMessage> ChatAgent::takeSteers() {
    auto end = std::find_if(pending_.begin(), pending_.end(), [](const PendingMessage& queued) {
        return !queued.steers() || queued.quick;
    });
    std::vector<PendingMessage> taken(std::make_move_iterator(pending_.begin()),
                                      std::make_move_iterator(end));
    if (!taken.empty()) {
        // The taken elements are moved-from shells by now and must be erased before the queue is
        // reported.
        pending_.erase(pending_.begin(), end);
        reportPending();
    }
    return taken;
}

void ChatAgent::stopped(TurnSummary& summary) {
    recordEvent(std::string(stoppedLine), ConversationEntry::Source::user);
    summary.outcome = TurnSummary::Outcome::stopped;
}

// Two reasons have a sentence of their own; any other is quoted as it came, so "length" gives "The
// model stopped early (length)."
std::string ChatAgent::stoppedEarly(std::string_view reason) {
    if (reason == "time_limit") {
        return "The turn ran out of time and stopped. What it finished is kept; ask the agent to "
               "carry on.";
    }
    if (reason == "thinking_only") {
        return "The agent thought too long without answering and stopped. Ask again, or for less "
               "at once.";
    }
    return "The model stopped early (" + std::string(reason) + ").";
}

std::function<void(const ChatAgent::Status&)> ChatAgent::statusClosure() {
    return [this, guard = lifetime_.guard()](const Status& text) {
        if (!guard) {
            return;
        }
        // An empty status from a tool means the tool has nothing to say, while the turn goes on.
        // Passing it through would look like the empty status that send reports once the queue is
        // drained.
        status(text ? text : Status(std::string(thinking)));
    };
}

void ChatAgent::status(const Status& text) {
    if (onStatus) {
        onStatus(text);
    }
}

void ChatAgent::reportPending() {
    if (onPendingChanged) {
        // Listeners get a reference to the live queue, so one that keeps the list must copy it.
        onPendingChanged(pending_);
    }
}

void ChatAgent::recordEvent(std::string text, std::string_view source) {
    ConversationEntry event = entry(ConversationEntry::Kind::event, std::move(text));
    event.source = std::string(source);
    record(event);
}

ConversationEntry ChatAgent::entry(ConversationEntry::Kind kind, std::string text) const {
    return ConversationEntry::make(kind, std::move(text), clock->now());
}

}  // namespace dorediz::agent
