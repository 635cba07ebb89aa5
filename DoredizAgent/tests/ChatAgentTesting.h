/*
 * Lets a test drive a ChatAgent through its transports against scripted answers and then look at
 * all it reported. The shape chosen at construction decides the transport, the vocabulary of the
 * answers and where a request keeps its items, so one test body can serve all three. The harness
 * owns the folder, clock, workspace, server and agent, and the agent's callbacks append to its
 * vectors. Answers have to be scripted before a message is sent; after that a test either runs the
 * turn to its end or starts it and acts midway.
 */
#pragma once

// A chat agent wired to the scripted model server in one of the three request shapes, with a
// stand-in canvas renderer that measures each cue's first heading from its stored HTML.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DoredizAgent/Chat/ChatAgent.h"
#include "DoredizAgent/Chat/CompactGuard.h"
#include "DoredizAgent/Transport/AnthropicTransport.h"
#include "DoredizAgent/Transport/BackendTransport.h"
#include "DoredizAgent/Transport/DirectOpenAITransport.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent::testing {

// Which wire the steps travel: Responses through the maker's service or straight to the
// model API, or Messages.
enum class Shape { backend, direct, messages };

inline std::string shapeName(Shape shape) {
    switch (shape) {
        case Shape::backend:
            return "backend";
        case Shape::direct:
            return "direct";
        case Shape::messages:
            return "messages";
    }
    return "?";
}

// One scripted tool call. The arguments stay a JSON value here because the shapes write them
// differently.
struct Call {
    std::string id;
    std::string name;
    nlohmann::json arguments;
};

// Model answers in the shape's own vocabulary.
struct Answers {
    Shape shape;

    ScriptedAnswer text(const std::string& text) const {
        return shape == Shape::messages ? ScriptedAnswer::messagesText(text)
                                        : ScriptedAnswer::responsesText(text);
    }
    // Function calls, after an optional reasoning item (a thinking block for Messages).
    ScriptedAnswer calls(const std::vector<Call>& calls,
                         const std::optional<nlohmann::json>& reasoning = std::nullopt) const {
        nlohmann::json items = nlohmann::json::array();
        if (reasoning) {
            items.push_back(*reasoning);
        }
        for (const Call& c : calls) {
            if (shape == Shape::messages) {
                items.push_back(
                    {{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", c.arguments}});
            } else {
                // Responses carries the arguments as JSON text, hence the dump, where Messages
                // takes the object itself. The result comes back under the same call_id.
                items.push_back({{"type", "function_call"},
                                 {"call_id", c.id},
                                 {"name", c.name},
                                 {"arguments", c.arguments.dump()}});
            }
        }
        // Messages also needs the stop reason "tool_use" to say that the model waits for results;
        // in Responses the function_call items say it by themselves.
        return shape == Shape::messages ? ScriptedAnswer::messages(items, "tool_use")
                                        : ScriptedAnswer::responses(items);
    }
    // The signature or encrypted_content gives the item a recognisable value, so a test can pass
    // the same item to containsItem and see whether a later request returns it unchanged.
    nlohmann::json reasoning() const {
        if (shape == Shape::messages) {
            return {
                {"type", "thinking"}, {"thinking", "Plan the card."}, {"signature", "SIG-7f3a"}};
        }
        return {{"type", "reasoning"},
                {"id", "rs_1"},
                {"summary", nlohmann::json::array()},
                {"encrypted_content", "ENC-7f3a"}};
    }
    // An answer the model cut short for running out of output tokens.
    ScriptedAnswer outOfTokens() const {
        // Messages reports the cut in its stop reason, here beside an empty text block. Responses
        // reports it in status and incomplete_details, with a reasoning item as the only output.
        // In both cases there is no text to show as a reply.
        if (shape == Shape::messages) {
            return ScriptedAnswer::messages(
                nlohmann::json::array({{{"type", "text"}, {"text", ""}}}), "max_tokens");
        }
        return ScriptedAnswer::json(
            R"({"status": "incomplete", "incomplete_details": {"reason": "max_output_tokens"},
                "output": [{"type": "reasoning", "id": "rs_2", "summary": []}]})");
    }
    // The messages or input items of a request.
    static nlohmann::json items(const RecordedRequest& request, Shape shape) {
        // A request without a JSON body, or without the shape's key, counts as having no items, so
        // callers can loop over the result unchecked.
        if (!request.json) {
            return nlohmann::json::array();
        }
        const char* key = shape == Shape::messages ? "messages" : "input";
        return request.json->contains(key) ? (*request.json)[key] : nlohmann::json::array();
    }
};

inline BackendTransport::TokenProvider testToken() {
    // Finishes at once with a fixed text and ignores the cancel token, so fetching a token adds no
    // wait to a turn.
    return [](platform::CancelToken) -> platform::Task<std::string> {
        co_return std::string("test-token");
    };
}

// The backend gets its full endpoint, the direct transport a /v1 base, and the Messages transport
// an origin set after construction. Each one keeps a plain pointer to the clock, so the clock must
// outlive the transport.
inline std::shared_ptr<const AgentTransport> makeTransport(Shape shape,
                                                           const ScriptedModelServer& server,
                                                           platform::Clock& clock) {
    // Used by the direct and Messages transports, which are given the agent's instructions on this
    // side; the backend transport takes none.
    const std::map<AgentKind, AgentDefinition> definitions{
        {AgentKind::chat,
         AgentDefinition("Help with cues.", {}, std::nullopt, std::nullopt, 1000)}};
    switch (shape) {
        case Shape::backend: {
            auto transport = std::make_shared<BackendTransport>(
                QUrl(QString::fromStdString(server.url("/agent-turn"))), false, false, std::nullopt,
                testToken());
            transport->clock = &clock;
            return transport;
        }
        case Shape::direct: {
            auto transport = std::make_shared<DirectOpenAITransport>(
                "test-key", "test-model", definitions,
                QUrl(QString::fromStdString(server.url("/v1"))), std::nullopt);
            transport->clock = &clock;
            return transport;
        }
        case Shape::messages: {
            auto transport = std::make_shared<AnthropicTransport>(
                "test-key", std::nullopt, "test-model", definitions, std::nullopt, false);
            transport->origin = QUrl(QString::fromStdString(server.url()));
            transport->clock = &clock;
            return transport;
        }
    }
    return nullptr;
}

// Measures what the canvas would draw: each cue's first h1 with its inline font size.
inline CanvasRender standInRender(const Workspace& workspace,
                                  const std::optional<std::vector<std::string>>& only) {
    // Matches only an h1 whose style is a single px font size and whose content has no tags. From
    // <h1 style="font-size:40px">Card</h1> it takes 40 and Card; an h1 with a second style
    // property is not measured.
    static const std::regex heading(R"(<h1 style="font-size:\s*(\d+(?:\.\d+)?)px">([^<]*)</h1>)");
    nlohmann::json cues = nlohmann::json::array();
    for (const CueRecord& record : workspace.cues()) {
        // Without a list every cue is drawn; with an empty list none is.
        if (only && std::find(only->begin(), only->end(), record.id) == only->end()) {
            continue;
        }
        nlohmann::json texts = nlohmann::json::array();
        const std::string html = workspace.cueHTML(record.id).value_or("");
        std::smatch match;
        // A cue without a matching heading still appears in the result, with an empty tx list.
        if (std::regex_search(html, match, heading)) {
            texts.push_back({std::stod(match[1]), match[2].str(), "h1"});
        }
        // The position comes from the record, but the size is 600 by 200 whatever the HTML holds.
        cues.push_back({{"id", record.id},
                        {"x", record.x},
                        {"y", record.y},
                        {"w", 600},
                        {"h", 200},
                        {"tx", texts}});
    }
    return CanvasRender(JSONValue::fromAny({{"cues", cues}, {"errors", nlohmann::json::array()}}),
                        {});
}

// Starts a task without a value (a send) and watches it.
inline std::shared_ptr<Outcome<bool>> start(platform::Task<void> task) {
    // The wrapper gives the void task a bool result, so a send can be watched through the same
    // Outcome type as tasks that return a value.
    return launch(detail::asValue(std::move(task)));
}

struct RenderCall {
    CanvasRender::Focus focus;
    bool shown = false;
};

// A temporary workspace, the server and an agent on it, and everything the callbacks said.
class ChatAgentHarness {
  public:
    explicit ChatAgentHarness(Shape shape)
        : shape(shape), answers{shape}, workspace(folder.path(), clock) {
        workspace.prepare();
        ToolServices services = ToolServices::none();
        // The callbacks and services capture this, so the harness has to stay where it was built.
        // This service ignores the set it is given and draws every cue, while renderOnly passes
        // its ids on; both add to the same counter.
        services.renderCanvas = [this](std::optional<std::set<std::string>>)
            -> platform::Task<std::optional<CanvasRender>> {
            ++renders;
            co_return standInRender(workspace, std::nullopt);
        };
        services.renderOnly =
            [this](std::vector<std::string> ids,
                   std::set<std::string>) -> platform::Task<std::optional<CanvasRender>> {
            ++renders;
            co_return standInRender(workspace, ids);
        };
        // The agent writes to the same file that logged() later opens through a log object of its
        // own.
        agent = std::make_unique<ChatAgent>(workspace, ConversationLog(workspace.conversationURL()),
                                            makeTransport(shape, server, clock),
                                            ChatToolExecutor(workspace, services));
        // The agent runs on the same manual clock as its transport, so its time moves only when a
        // test moves it. The fixed zone keeps local times independent of the machine.
        agent->clock = &clock;
        agent->timeZone = "UTC";
        agent->onEntry = [this](const ConversationEntry& e) { entries.push_back(e); };
        agent->onStatus = [this](const ChatAgent::Status& s) { statuses.push_back(s); };
        agent->onWorkspaceChanged = [this] { ++workspaceChanges; };
        // The drawn canvas is dropped; only the focus and the shown flag are kept for checks.
        agent->onRender = [this](const CanvasRender&, const CanvasRender::Focus& focus,
                                 bool shown) {
            renderCalls.push_back({focus, shown});
        };
        agent->onTurnCompleted = [this](const TurnSummary& s) { summaries.push_back(s); };
        agent->onPendingChanged = [this](const std::vector<PendingMessage>& q) {
            queueReports.push_back(q);
        };
    }

    // Writes straight to the workspace, past the agent, so workspaceChanges does not count it.
    void addCue(const std::string& id, const std::string& name, double px) {
        workspace.writeCue(CueRecord(id, name, "", 64, 144, true, std::nullopt, std::nullopt,
                                     clock.now(), clock.now()),
                           headingHTML(name, px), std::nullopt);
    }
    // The markup has to keep matching the pattern in standInRender, or cues would lose their
    // measured heading. The name goes in unescaped, so it must not contain "<".
    static std::string headingHTML(const std::string& name, double px) {
        return "<div class=\"card\"><h1 style=\"font-size:" + CompactGuard::px(px) + "px\">" +
               name + "</h1></div>";
    }

    // Sends one ordinary message and runs the loop until the agent is idle again.
    std::shared_ptr<Outcome<bool>> send(
        const std::string& text, CallState call = {},
        std::optional<std::string> selected = std::nullopt, bool quick = false,
        bool compact = false, std::optional<CallInterview::Turn> interview = std::nullopt) {
        // Attachments are always empty here. Since the loop runs until the turn has ended, the
        // recorded vectors are complete on return; a test that must act during a turn uses start
        // and spinUntil instead.
        return finish(agent->send(text, {}, std::move(call), std::move(selected), quick, compact,
                                  std::move(interview)));
    }

    // One element for each request received, so index 1 holds what the agent sent after the first
    // answer.
    std::vector<nlohmann::json> requestItems() const {
        std::vector<nlohmann::json> out;
        for (const RecordedRequest& r : server.requests()) {
            out.push_back(Answers::items(r, shape));
        }
        return out;
    }
    // Reads the file afresh and so shows what was stored, while entries shows what onEntry
    // reported. The two differ when an append fails.
    std::vector<ConversationEntry> logged() const {
        return ConversationLog(workspace.conversationURL()).entries();
    }
    std::vector<ConversationEntry> ofKind(ConversationEntry::Kind kind) const {
        std::vector<ConversationEntry> out;
        for (const ConversationEntry& e : entries) {
            if (e.kind == kind) {
                out.push_back(e);
            }
        }
        return out;
    }

    Shape shape;
    Answers answers;
    // The order of these members matters. The workspace is built from the folder's path and the
    // clock, and the agent from the workspace and the server's address; as members are destroyed
    // in reverse, the agent goes before all that it points to.
    platform::testing::TestFolder folder;
    platform::ManualClock clock;
    Workspace workspace;
    ScriptedModelServer server;
    std::unique_ptr<ChatAgent> agent;

    std::vector<ConversationEntry> entries;
    std::vector<ChatAgent::Status> statuses;
    int workspaceChanges = 0;
    int renders = 0;
    std::vector<RenderCall> renderCalls;
    std::vector<TurnSummary> summaries;
    // Each report is a copy of the whole queue, so the last element is the queue as last
    // announced.
    std::vector<std::vector<PendingMessage>> queueReports;
};

// The text of every "function_call_output" (Responses) or "tool_result" (Messages) in a
// request, by call id.
inline std::map<std::string, std::string> callOutputs(const nlohmann::json& items) {
    // Looks for both layouts in every item, so the caller need not pass the shape. When an id
    // occurs twice, the later output wins.
    std::map<std::string, std::string> out;
    for (const auto& item : items) {
        if (item.value("type", "") == "function_call_output") {
            out[item.value("call_id", "")] = item.value("output", "");
        }
        // Messages nests results as blocks inside an item's content. A result given as parts is
        // joined without a separator, so "a" and "b" give "ab", and a part without text adds
        // nothing.
        if (item.contains("content") && item["content"].is_array()) {
            for (const auto& block : item["content"]) {
                if (block.is_object() && block.value("type", "") == "tool_result") {
                    std::string text;
                    if (block.contains("content") && block["content"].is_string()) {
                        text = block["content"].get<std::string>();
                    } else if (block.contains("content") && block["content"].is_array()) {
                        for (const auto& part : block["content"]) {
                            text += part.value("text", "");
                        }
                    }
                    out[block.value("tool_use_id", "")] = text;
                }
            }
        }
    }
    return out;
}

// Every block or item anywhere in the request equal to `wanted`.
inline bool containsItem(const nlohmann::json& items, const nlohmann::json& wanted) {
    // Compares whole JSON values, so a block with one field added, dropped or changed does not
    // match. The search covers the items and the entries of their content arrays, and goes no
    // deeper.
    for (const auto& item : items) {
        if (item == wanted) {
            return true;
        }
        if (item.is_object() && item.contains("content") && item["content"].is_array()) {
            for (const auto& block : item["content"]) {
                if (block == wanted) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Counts without overlap, since each search resumes behind the last match: "aa" occurs once in
// "aaa". The needle must not be empty, or the position would never move on.
inline std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

}  // namespace dorediz::agent::testing
