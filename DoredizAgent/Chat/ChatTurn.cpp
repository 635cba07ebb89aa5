/*
 * Runs one chat turn as a coroutine: it records the user's message, builds the model input, then
 * alternates model steps with tool calls until a reply without calls, a question, a stop, an error
 * or the step limit ends it. Answer items and tool outputs are appended to one input list, so the
 * next request carries the whole exchange. TurnState lasts for the turn, StepState for the calls
 * of one step. After a suspension the lifetime guard has to be tested before the agent's members
 * are used. Messages sent meanwhile join between steps.
 */
#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <span>
#include <utility>

#include "DoredizAgent/Chat/ChatTurnState.h"
#include "DoredizAgent/Chat/HistoryWindow.h"
#include "DoredizAgent/Context/ContextBuilder.h"
#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Protocol/MessageShape.h"
#include "DoredizAgent/Tools/QuickEditGuard.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {

namespace {

JSONValue developerNote(std::string_view text) {
    return JSONValue(
        JSONValue::Object{{"role", JSONValue("developer")}, {"content", JSONValue(text)}});
}

// Rethrowing is how the exception behind the pointer is reached. The pointer must not be null;
// turn() calls this only after its catch has filled it. Something thrown that is not a
// std::exception falls through to the general sentence.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "The turn failed.";
}

}  // namespace

// Returns a row of the static table, so the pointer stays valid while the caller is suspended. A
// null `takes` accepts each call of that name; a build_deck call that takesStagedDeck declines
// gives null here and so reaches the executor.
const ChatAgent::OwnedTool* ChatAgent::ownedTool(const FunctionCall& call) {
    // The turn's own tools, by exact name; the first row that takes the call wins. Calls no
    // row takes go to the executor.
    static const std::vector<OwnedTool> tools = {
        {"build_deck", &ChatAgent::takesStagedDeck, &ChatAgent::buildDeckStaged},
        {"rebuild_slides", nullptr, &ChatAgent::rebuildSlides},
    };
    for (const OwnedTool& tool : tools) {
        if (tool.name == call.name && (tool.takes == nullptr || tool.takes(call))) {
            return &tool;
        }
    }
    return nullptr;
}

// Refusals come first, so a refused call reaches no tool. They are error results rather than
// exceptions, which lets turn() hand them to the model as the call's output and go on. Both
// references must outlive the task; turn() holds the objects in its own frame while it awaits.
platform::Task<ToolResult> ChatAgent::dispatch(TurnState& turn, const FunctionCall& call) {
    if (turn.quickEdit) {
        if (auto refusal =
                QuickEditGuard::refusal(call, turn.quickEdit->first, turn.quickEdit->second)) {
            co_return ToolResult::error(*refusal);
        }
    }
    if (turn.message.interview && turn.message.interview->isLast && call.name == "ask_user") {
        co_return ToolResult::error(CallInterview::Turn::noMoreQuestions);
    }
    if (const OwnedTool* owned = ownedTool(call)) {
        auto running = owned->run(*this, call);
        co_return co_await std::move(running);
    }
    // The executor as it is now: the owner may have replaced it since the last call.
    auto running = executor.run(call, turn.cancel);
    co_return co_await std::move(running);
}

// The message is moved into the TurnState and read through `m` from then on. When the agent goes
// away during a wait the coroutine returns at once, without onTurnCompleted; a turn that leaves
// the loop normally reports its summary at the bottom.
platform::Task<void> ChatAgent::turn(PendingMessage message, bool queued,
                                     platform::CancelToken cancel) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    TurnState t(std::move(message), std::move(cancel));
    const PendingMessage& m = t.message;
    using Kind = ConversationEntry::Kind;
    using Outcome = TurnSummary::Outcome;

    if (onTurnStarted) {
        onTurnStarted(m);
    }
    // Read before this turn records anything, so the newest reply or question, searched from the
    // end, belongs to an earlier turn. With none, sinceReply stays empty.
    std::vector<ConversationEntry> entries = log.entries();
    std::optional<double> sinceReply;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->kind == Kind::agent || it->kind == Kind::question) {
            sinceReply = std::chrono::duration<double>(clock->now() - it->at).count();
            break;
        }
    }
    const MessageShape shape(m.text, sinceReply);
    if (m.interview) {
        for (const ConversationEntry& scripted : m.interview->scripted) {
            record(scripted);
        }
    }
    ConversationEntry user = entry(Kind::user, m.text);
    for (const Attachment& attachment : m.attachments) {
        user.attachments.push_back(attachment.name);
    }
    if (m.quick) {
        user.cueID = m.selected;
    }
    record(user);
    t.started = clock->now();

    t.summary.queued = queued;
    t.summary.message = shape;
    // A set, so the labels come out sorted and once each: three attachments with two distinct
    // labels give two.
    std::set<std::string> labels;
    for (const Attachment& attachment : m.attachments) {
        labels.insert(FileEntry::extensionLabel(attachment.name));
    }
    t.summary.attached.assign(labels.begin(), labels.end());

    t.meta.turn = platform::makeUuid();
    t.meta.seq = 1;
    t.meta.selected = m.selected;
    t.meta.call = m.call.meta();
    for (const Attachment& attachment : m.attachments) {
        t.meta.attachments.emplace_back(attachment);
    }
    t.meta.pasted = shape;
    if (m.interview) {
        t.meta.interview = RequestMeta::Interview(*m.interview);
    }
    t.meta.context = freshMetaContext();

    // Read again, because the log has grown by what was just recorded.
    entries = log.entries();
    const std::size_t anchor = HistoryWindow::anchor(entries, workspace.state().historyAnchor);
    try {
        workspace.updateState([&](Workspace::State& state) {
            state.historyAnchor = static_cast<std::int64_t>(anchor);
        });
    } catch (const std::exception&) {
        // The window is worked out again from the log next turn.
    }
    // The history ends before this message. When its append failed the log does not end
    // with it, and nothing else is cut off.
    std::span<const ConversationEntry> history(entries);
    if (!history.empty() && history.back().id == user.id) {
        history = history.first(history.size() - 1);
    }
    const std::string snapshot =
        ContextBuilder::snapshot(workspace, m.call, m.selected, clock->now(), timeZone);
    // The anchor was found with the new message in the list, and history may be one shorter. With
    // 5 entries and an anchor of 5, history has 4, and subspan(5) would be out of range; the
    // minimum gives an empty window instead.
    t.input =
        ContextBuilder::historyItems(history.subspan(std::min(anchor, history.size())), timeZone);
    t.input.push_back(developerNote(snapshot));
    t.input.push_back(ContextBuilder::userMessage(m.text, m.attachments));
    // Needs the user message to be the last item already. Each note goes in right before it, so
    // notes keep the order they are added in and the message stays last.
    const auto noteBeforeMessage = [&](std::string_view text) {
        t.input.insert(t.input.end() - 1, developerNote(text));
    };
    if (m.interview) {
        noteBeforeMessage(m.interview->note());
    } else if (m.call.preparingCall && !m.quick) {
        noteBeforeMessage(preparingNote);
    }
    // Filling quickEdit is what switches on the guard in dispatch(). A cue that does not read
    // leaves the name empty, and the guard then works with the id alone.
    if (m.quick && m.selected) {
        std::optional<std::string> name;
        if (auto cue = workspace.cue(*m.selected)) {
            name = cue->name;
        }
        noteBeforeMessage(QuickEditGuard::note(*m.selected, name));
        t.quickEdit.emplace(*m.selected, name);
    }
    // Has to happen before the first step, while no tool call of this turn has touched the cue.
    if (m.compact && m.selected) {
        auto measuring = drawnTexts(m.selected);
        t.baseline = co_await std::move(measuring);
        if (!guard) {
            co_return;
        }
    }
    t.selection = m.selected;

    // Before the next step: false when the turn ends instead.
    const auto prepareNext = [&]() -> bool {
        // Checked before the waiting messages are taken, so a stopped turn does not take them.
        if (t.cancel.isCancelled()) {
            stopped(t.summary);
            return false;
        }
        std::vector<PendingMessage> steers = takeSteers();
        for (const PendingMessage& steer : steers) {
            record(entry(Kind::user, steer.text));
            std::string note(steerNote);
            // Compared with the last selection told to the model, not the one at the start: from
            // "a", two messages with "b" selected name the change once, on the first.
            if (steer.selected != t.selection) {
                note += " Selected now: " + steer.selected.value_or("nothing") + ".";
                t.selection = steer.selected;
                t.meta.selected = steer.selected;
            }
            t.input.push_back(developerNote(note));
            t.input.push_back(ContextBuilder::userMessage(steer.text, {}));
        }
        // A new message from the user gives the turn its full step allowance again; otherwise the
        // step just finished counts against it.
        if (!steers.empty()) {
            t.summary.steered += static_cast<std::int64_t>(steers.size());
            t.sinceSteer = 0;
            t.rendersShown = 0;
        } else {
            ++t.sinceSteer;
        }
        ++t.seq;
        t.meta.seq = t.seq;
        t.summary.steps = t.seq;
        status(std::string(thinking));
        return true;
    };
    const auto exhausted = [&] {
        recordEvent("Stopped after " + std::to_string(maxIterations) + " steps without finishing.",
                    ConversationEntry::Source::error);
        t.summary.outcome = Outcome::exhausted;
    };

    bool running = true;
    // A turn cancelled this early sends no request, yet still reaches the summary below.
    if (t.cancel.isCancelled()) {
        stopped(t.summary);
        running = false;
    } else {
        t.summary.steps = 1;
        status(std::string(thinking));
    }
    while (running) {
        std::optional<AgentResponse> answer;
        std::exception_ptr failure;
        try {
            // The transport as it is now: the owner may have replaced it since the last step.
            const std::shared_ptr<const AgentTransport> current = transport;
            auto step = m.quick ? current->runQuick(t.input, t.meta, t.cancel)
                                : current->run(AgentKind::chat, t.input, t.meta, t.cancel);
            answer.emplace(co_await std::move(step));
        } catch (...) {
            // Only kept here. Reporting it uses the agent, so the guard has to be tested first.
            failure = std::current_exception();
        }
        if (!guard) {
            co_return;
        }
        if (!answer) {
            // Cancelling can itself make the request throw, so a cancelled turn counts as stopped
            // and not as an error.
            if (t.cancel.isCancelled()) {
                stopped(t.summary);
            } else {
                recordEvent(describe(failure), ConversationEntry::Source::error);
                t.summary.outcome = Outcome::error;
                t.summary.errorKind = TurnSummary::kindOf(failure);
            }
            break;
        }
        // Added before any tool runs, because each call's output must follow the call it answers.
        t.input.insert(t.input.end(), answer->items.begin(), answer->items.end());

        // Applies to a complete reply without calls, and once per turn: `nudged` lets a second
        // such reply through. The unwanted reply stays in the input, followed by the note, but is
        // not recorded in the log.
        if (m.interview && !t.nudged && answer->functionCalls.empty() &&
            !answer->incompleteReason) {
            if (auto note = CallInterview::Turn::refusal(answer->text)) {
                // The user never sees that reply; the model writes it again.
                t.input.push_back(developerNote(*note));
                t.nudged = true;
                if (t.sinceSteer >= maxIterations - 1) {
                    exhausted();
                    break;
                }
                running = prepareNext();
                continue;
            }
        }
        // Text that comes along with tool calls is recorded too, before the calls run.
        if (!answer->text.empty()) {
            ConversationEntry reply = entry(Kind::agent, answer->text);
            reply.turn = t.meta.turn;
            record(reply);
        }
        if (answer->functionCalls.empty()) {
            if (answer->incompleteReason) {
                recordEvent(stoppedEarly(*answer->incompleteReason),
                            ConversationEntry::Source::error);
                t.summary.outcome = Outcome::error;
                t.summary.errorKind = "incomplete_" + *answer->incompleteReason;
            } else {
                t.summary.outcome = Outcome::answered;
            }
            break;
        }

        StepState step;
        for (const FunctionCall& call : answer->functionCalls) {
            status(ChatToolExecutor::statusLine(call));
            t.summary.tools.push_back(call.name);
            auto dispatched = dispatch(t, call);
            ToolResult result = co_await std::move(dispatched);
            if (!guard) {
                co_return;
            }
            // The checked result replaces the tool's own before errors are counted and events
            // recorded, so everything below sees what keepTextSizes returned.
            if (m.compact && t.baseline && m.selected) {
                auto guarded = keepTextSizes(std::move(result), *m.selected, *t.baseline);
                result = co_await std::move(guarded);
                if (!guard) {
                    co_return;
                }
            }
            if (result.isError) {
                ++t.summary.toolErrors;
            }
            t.input.push_back(call.output(result.output));
            t.input.insert(t.input.end(), result.extraInput.begin(), result.extraInput.end());
            for (const ToolEvent& event : result.events) {
                ConversationEntry change = entry(Kind::event, event.text);
                change.cueID = event.cueID;
                change.deckID = event.deckID;
                change.undo = event.undo;
                record(change);
                // An event with a deck goes to touchedDecks and does not widen the focus, even if
                // it names a cue as well.
                if (event.deckID) {
                    if (std::find(step.touchedDecks.begin(), step.touchedDecks.end(),
                                  *event.deckID) == step.touchedDecks.end()) {
                        step.touchedDecks.push_back(*event.deckID);
                    }
                } else if (event.cueID) {
                    // Once the focus has been reset to mean all cues, later events must not narrow
                    // it. Events for cue "a", then a change naming neither cue nor deck, then cue
                    // "b" leave it at all cues.
                    if (step.focus) {
                        step.focus->insert(*event.cueID);
                    }
                } else if (result.workspaceChanged) {
                    step.focus.reset();
                }
            }
            if (result.workspaceChanged) {
                step.changed = true;
            }
            // Asking does not cut the step short: the remaining calls still run, and the turn ends
            // after the loop.
            if (result.question) {
                ToolResult::Question question = *result.question;
                if (m.interview &&
                    question.text.find(CallInterview::nothingToShow) != std::string::npos) {
                    question.text = CallInterview::needsNothing().text;
                    question.options = CallInterview::needsNothing().options;
                }
                ConversationEntry asked = entry(Kind::question, question.text);
                asked.options = question.options;
                asked.turn = t.meta.turn;
                record(asked);
                step.asked = true;
            }
            if (t.cancel.isCancelled()) {
                break;
            }
        }

        if (t.cancel.isCancelled()) {
            // Changes made before the stop are kept, so the owner still has to hear of them; the
            // render check is skipped.
            if (step.changed && onWorkspaceChanged) {
                onWorkspaceChanged();
            }
            stopped(t.summary);
            break;
        }
        // The owner is told first, since the render check may suspend. The check also runs when a
        // question was asked, before that ends the turn.
        if (step.changed) {
            if (onWorkspaceChanged) {
                onWorkspaceChanged();
            }
            auto checking = renderCheck(t, step);
            co_await std::move(checking);
            if (!guard) {
                co_return;
            }
        }
        if (step.asked) {
            t.summary.outcome = Outcome::asked;
            break;
        }
        // sinceSteer is 0 during the first step, so with a limit of 3 the steps run at 0, 1 and 2,
        // and the turn ends after the third.
        if (t.sinceSteer >= maxIterations - 1) {
            exhausted();
            break;
        }
        running = prepareNext();
    }

    t.summary.duration = std::chrono::duration<double>(clock->now() - t.started).count();
    if (onTurnCompleted) {
        onTurnCompleted(t.summary);
    }
}

}  // namespace dorediz::agent
