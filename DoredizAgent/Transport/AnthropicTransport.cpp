// The answer side of the Messages transport: the step with its continuations, the POST with
// its retries, and the answer's content blocks back to a Responses-style response.
#include "DoredizAgent/Transport/AnthropicTransport.h"

#include <algorithm>
#include <set>

#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

namespace {

// The counters that step adds up over its answers and response reads back. A counter missing from
// this list never reaches the usage totals.
const char* const usageKeys[] = {"input_tokens", "output_tokens", "cache_read_input_tokens",
                                 "cache_creation_input_tokens"};

// Rate limiting, server failures and Anthropic's own 529 for overload. Other failing statuses,
// such as 400 or 401, make send throw on the first attempt.
bool retryable(int status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 529;
}

const std::string* idOf(const JSONValue& block) {
    return block.stringMember("id");
}

const std::string* answeredIdOf(const JSONValue& block) {
    return block.stringMember("tool_use_id");
}

// Server tool uses that never got their result, and whatever was called from them, in turn.
std::vector<JSONValue> withoutUnansweredServerTools(const std::vector<JSONValue>& content) {
    // First pass: the ids that some block answers. The whole list is read before judging, so a
    // result may come from a later answer of the same step.
    std::set<std::string> answered;
    for (const auto& b : content) {
        if (const std::string* id = answeredIdOf(b)) {
            answered.insert(*id);
        }
    }
    std::set<std::string> dropped;
    for (const auto& b : content) {
        const std::string* type = b.stringMember("type");
        const std::string* id = idOf(b);
        // Only server tools are judged here. A plain tool_use without a result is normal, since
        // the caller runs it and answers in the next step.
        if (type && *type == "server_tool_use" && id && !answered.count(*id)) {
            dropped.insert(*id);
        }
    }
    std::vector<JSONValue> kept = content;
    // Each round removes the blocks named in dropped and gathers the ids of those called from
    // them. Example: A is an unanswered server tool use and B was called from A. Round one removes
    // A and adds B to dropped, round two removes B and finds no new id, so the loop ends.
    while (true) {
        std::vector<std::string> dependants;
        for (const auto& b : kept) {
            const JSONValue* caller = b.member("caller");
            const std::string* toolID =
                caller && caller->object() ? caller->stringMember("tool_id") : nullptr;
            if (!toolID || !dropped.count(*toolID)) {
                continue;
            }
            // A result block has no id of its own here, so its tool_use_id stands in. That way the
            // call and its result leave together.
            if (const std::string* id = idOf(b)) {
                dependants.push_back(*id);
            } else if (const std::string* id = answeredIdOf(b)) {
                dependants.push_back(*id);
            }
        }
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&](const JSONValue& b) {
                                      const std::string* id = idOf(b);
                                      const std::string* answeredID = answeredIdOf(b);
                                      return (id && dropped.count(*id)) ||
                                             (answeredID && dropped.count(*answeredID));
                                  }),
                   kept.end());
        // Stops once the round found no new id. Since dropped must grow for another round and the
        // ids are finite, the loop ends even when callers form a cycle.
        const bool grown = std::any_of(dependants.begin(), dependants.end(),
                                       [&](const std::string& id) { return !dropped.count(id); });
        if (!grown) {
            break;
        }
        dropped.insert(dependants.begin(), dependants.end());
    }
    return kept;
}

}  // namespace

// Walks the filtered blocks once, collecting text, source URLs and calls, then adds what depends
// on the whole walk: the source lines, the message item, the usage and the incomplete reason. It
// is static and sends nothing, so it depends on its arguments alone.
AgentResponse AnthropicTransport::response(const std::vector<JSONValue>& content,
                                           const std::string& stop,
                                           const std::map<std::string, double>& usage) {
    const std::vector<JSONValue> kept = withoutUnansweredServerTools(content);
    std::vector<JSONValue> items;
    // Must stay the first item: the message item is later inserted at index 1, which relies on
    // this one being there. Built from the filtered blocks, so the turn sent back matches the
    // items below.
    items.emplace_back(
        JSONValue::Object{{"type", "anthropic_turn"}, {"content", JSONValue::Array(kept)}});
    std::string text;
    std::vector<std::string> sources;
    std::vector<FunctionCall> calls;
    for (const auto& block : kept) {
        const std::string* type = block.stringMember("type");
        if (!type) {
            continue;
        }
        if (*type == "text") {
            if (const std::string* t = block.stringMember("text")) {
                // Joined without a separator, because cited text arrives split into several blocks
                // that may break in mid-sentence.
                text += *t;
            }
            const JSONValue* citations = block.member("citations");
            if (citations && citations->array()) {
                for (const auto& c : *citations->array()) {
                    const std::string* url = c.object() ? c.stringMember("url") : nullptr;
                    // Keeps each URL once, in the order of first citation, which is also the order
                    // of the source lines.
                    if (url && !url->empty() &&
                        std::find(sources.begin(), sources.end(), *url) == sources.end()) {
                        sources.push_back(*url);
                    }
                }
            }
        } else if (*type == "tool_use") {
            const std::string* id = idOf(block);
            const std::string* name = block.stringMember("name");
            const JSONValue* input = block.member("input");
            // A missing id or name becomes an empty string and a missing input an empty object, so
            // the call is still passed on.
            FunctionCall call(id ? *id : std::string(), name ? *name : std::string(),
                              input ? *input : JSONValue(JSONValue::Object{}));
            // Has to be built before the call is moved into calls, because it reads the call's
            // fields. The arguments go in as printed JSON text, not as an object.
            items.emplace_back(JSONValue::Object{
                {"type", "function_call"},
                {"call_id", call.callID},
                {"name", call.name},
                {"arguments", call.arguments.text()},
                {"anthropic_echo", true},
            });
            calls.push_back(std::move(call));
        } else if (*type == "server_tool_use") {
            const std::string* name = block.stringMember("name");
            // Other server tools get no item of their own; their blocks remain in the raw turn
            // only.
            if (!name || *name != "web_search") {
                continue;
            }
            const JSONValue* input = block.member("input");
            const JSONValue* query = input && input->object() ? input->member("query") : nullptr;
            items.emplace_back(JSONValue::Object{
                {"type", "web_search_call"},
                {"action",
                 JSONValue::Object{{"type", "search"}, {"query", query ? *query : JSONValue()}}},
                {"anthropic_echo", true},
            });
        }
    }
    std::vector<std::string> missing;
    for (const auto& url : sources) {
        // URLs that the text already spells out are not repeated. With sources u1 and u2 and a
        // text that contains u1, only "Source: u2" is appended on its own line.
        if (text.find(url) == std::string::npos) {
            missing.push_back(url);
        }
    }
    if (!missing.empty()) {
        std::string withSources(text::trimmed(text));
        withSources += '\n';
        for (std::size_t i = 0; i < missing.size(); ++i) {
            if (i > 0) {
                withSources += '\n';
            }
            withSources += "Source: " + missing[i];
        }
        text = std::move(withSources);
    }
    // An answer of tool calls alone has no text and gets no message item. Otherwise the message
    // goes right after the raw turn, ahead of calls and searches, wherever the text stood among
    // the blocks.
    if (!text.empty()) {
        items.insert(items.begin() + 1,
                     JSONValue(JSONValue::Object{
                         {"type", "message"},
                         {"role", "assistant"},
                         {"content", JSONValue::Array{JSONValue::Object{{"type", "output_text"},
                                                                        {"text", text}}}},
                         {"anthropic_echo", true},
                     }));
    }
    // A key absent from the map counts as zero, so a partial or empty usage map is fine.
    auto total = [&](const char* key) {
        const auto it = usage.find(key);
        return it == usage.end() ? 0.0 : it->second;
    };
    // The Messages API counts cache reads and writes apart from input_tokens, while the Responses
    // form has one input total with the cached part as a detail. Example: 100 plain, 2000 read and
    // 300 written give an input of 2400; with 50 output the total is 2450.
    const double input = total("input_tokens") + total("cache_read_input_tokens") +
                         total("cache_creation_input_tokens");
    const double output = total("output_tokens");
    JSONValue usageObject(JSONValue::Object{
        {"input_tokens", input},
        {"output_tokens", output},
        {"total_tokens", input + output},
        {"cache_write_tokens", total("cache_creation_input_tokens")},
        {"input_tokens_details",
         JSONValue::Object{{"cached_tokens", total("cache_read_input_tokens")}}},
    });
    // Stays unset for other stop reasons, such as end_turn or tool_use. From step, pause_turn gets
    // here only after the continuations are used up.
    std::optional<std::string> incomplete;
    if (stop == "max_tokens") {
        incomplete = "max_output_tokens";
    } else if (stop == "refusal" || stop == "pause_turn") {
        incomplete = stop;
    }
    return AgentResponse(std::move(items), std::move(text), std::move(calls),
                         std::move(usageObject), std::move(incomplete));
}

Task<AgentResponse> AnthropicTransport::run(AgentKind kind, std::vector<JSONValue> input,
                                            CancelToken cancel) const {
    // The coroutine receives a copy of the transport, so the task does not depend on this object
    // staying alive or unchanged.
    return step(*this, kind, std::move(input), false, std::move(cancel));
}

Task<AgentResponse> AnthropicTransport::run(AgentKind kind, std::vector<JSONValue> input,
                                            std::optional<RequestMeta>, CancelToken cancel) const {
    return step(*this, kind, std::move(input), false, std::move(cancel));
}

Task<AgentResponse> AnthropicTransport::runStage(AgentKind kind, std::vector<JSONValue> input,
                                                 std::optional<RequestMeta>, bool retry,
                                                 CancelToken cancel) const {
    // The retry flag matters only for the choice of effort; the request meta is not used by this
    // transport.
    return step(*this, kind, std::move(input), retry, std::move(cancel));
}

Task<AgentResponse> AnthropicTransport::runQuick(std::vector<JSONValue> input,
                                                 std::optional<RequestMeta>,
                                                 CancelToken cancel) const {
    // The chat definition is swapped in a copy, which leaves ordinary chat steps of this transport
    // untouched. Without a quick definition the step runs as plain chat.
    AnthropicTransport copy = *this;
    if (quick) {
        copy.definitions[AgentKind::chat] = *quick;
    }
    return step(std::move(copy), AgentKind::chat, std::move(input), false, std::move(cancel));
}

Task<JSONValue> AnthropicTransport::post(JSONValue body, CancelToken cancel) const {
    return send(*this, std::move(body), std::move(cancel));
}

// Runs one step: looks up the definition, builds the messages once, then sends until the answer is
// no longer paused. All parameters are taken by value because they must live in the coroutine
// frame across each co_await.
Task<AgentResponse> AnthropicTransport::step(AnthropicTransport transport, AgentKind kind,
                                             std::vector<JSONValue> input, bool retry,
                                             CancelToken cancel) {
    const auto found = transport.definitions.find(kind);
    // Checked first, so a kind without a definition fails before any request is sent.
    if (found == transport.definitions.end()) {
        throw AgentError::definitionMissing(std::string(rawValue(kind)));
    }
    const AgentDefinition definition = found->second;
    const std::optional<std::string> effort = definition.effortFor(transport.effort, retry);
    std::vector<JSONValue> messages =
        AnthropicTransport::messages(input, transport.contextAsSystem);

    // Content and usage gather over all answers of the step, while stop holds the reason of the
    // latest one.
    std::vector<JSONValue> content;
    std::map<std::string, double> usage;
    std::string stop;
    int continuations = 0;
    while (true) {
        const JSONValue answer =
            co_await send(transport, transport.requestBody(definition, messages, effort), cancel);
        // An answer that is no object, or has no content array, adds no blocks. Without a stop
        // reason stop becomes empty, which ends the loop.
        const JSONValue* blocks = answer.object() ? answer.member("content") : nullptr;
        const JSONValue::Array* list = blocks ? blocks->array() : nullptr;
        if (list) {
            content.insert(content.end(), list->begin(), list->end());
        }
        const std::string* stopReason =
            answer.object() ? answer.stringMember("stop_reason") : nullptr;
        stop = stopReason ? *stopReason : std::string();
        const JSONValue* answerUsage = answer.object() ? answer.member("usage") : nullptr;
        // Summed per request: output counts of 10 and 20 give 30, and input sent again in a
        // continuation counts again.
        for (const char* key : usageKeys) {
            const JSONValue* n = answerUsage ? answerUsage->member(key) : nullptr;
            usage[key] += n ? n->number().value_or(0) : 0;
        }
        // With maxContinuations at 4 a step makes at most five requests, not counting the retries
        // inside send. If the fifth answer is still paused, what has been gathered is returned.
        if (stop != "pause_turn" || continuations >= maxContinuations) {
            break;
        }
        // The paused turn goes back unchanged as the last message, which is how the Messages API
        // is told to resume it. Only this answer's blocks are added, as earlier ones are already
        // in messages.
        messages.emplace_back(JSONValue::Object{
            {"role", "assistant"},
            {"content", list ? JSONValue(*list) : JSONValue(JSONValue::Array{})},
        });
        ++continuations;
    }
    co_return response(content, stop, usage);
}

Task<JSONValue> AnthropicTransport::send(AnthropicTransport transport, JSONValue body,
                                         CancelToken cancel) {
    std::vector<std::pair<std::string, std::string>> headers{
        {"content-type", "application/json"},
        {"x-api-key", transport.apiKey},
        {"anthropic-version", std::string(apiVersion)},
    };
    // An empty workspace ID is treated like none, so the header is never sent without a value.
    if (transport.workspaceID && !transport.workspaceID->empty()) {
        headers.emplace_back("anthropic-workspace-id", *transport.workspaceID);
    }
    // Printed once before the loop; each attempt sends the same bytes.
    const QByteArray bytes = HTTP::jsonBytes(body);
    const HTTP::Limits limits{requestTimeout, resourceTimeout};
    for (int attempt = 0;; ++attempt) {
        const HTTP::Answer answer = co_await HTTP::exchange(
            session(), transport.endpoint(), bytes, headers, limits, cancel, *transport.clock);
        if (answer.status >= 200 && answer.status <= 299) {
            co_return JSONValue::parse(std::string_view(
                answer.body.constData(), static_cast<std::size_t>(answer.body.size())));
        }
        // Attempts count from 0, so the fifth failure throws, after waits of 60 seconds in all.
        // Only a status leads to a retry: an error thrown by the exchange itself leaves the loop
        // at once.
        if (!retryable(answer.status) || attempt >= maxRetries) {
            throw AgentError::http(answer.status, HTTP::errorText(answer.body));
        }
        // 4, 8, 16, then 32 seconds.
        co_await platform::sleep(std::chrono::seconds(2 << (attempt + 1)), cancel,
                                 *transport.clock);
    }
}

}  // namespace dorediz::agent
