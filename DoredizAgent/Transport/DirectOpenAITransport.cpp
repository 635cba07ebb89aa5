/*
 * Carries an agent step as one POST in the Responses format. The public entry points differ only
 * in the definition and the retry flag they choose; each hands over to the static step, which
 * checks the key and the definition, has ResponsesRequest build the body, posts it through
 * HTTP::post and parses the answer. The step works on its own copy of the transport, so changes to
 * the original's public fields do not reach a request already started.
 */
#include "DoredizAgent/Transport/DirectOpenAITransport.h"

#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Transport/HTTP.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

JSONValue ResponsesRequest::body(const std::string& model, const AgentDefinition& definition,
                                 const std::vector<JSONValue>& input,
                                 const std::optional<std::string>& reasoningEffort,
                                 std::optional<std::int64_t> maxOutputTokens) {
    JSONValue::Object b;
    b.emplace("model", model);
    b.emplace("instructions", definition.instructions);
    b.emplace("tools", JSONValue::Array(definition.tools));
    b.emplace("input", JSONValue::Array(input));
    b.emplace("store", false);
    // With store off the service has no earlier reasoning to look up, so it must come back in
    // encrypted form for the loop to send again with the next step.
    b.emplace("include", JSONValue::Array{"reasoning.encrypted_content"});
    b.emplace("parallel_tool_calls", true);
    // The argument wins, then the definition's own limit, then the default. The step below passes
    // no argument, so a definition with 4000 sends 4000 and one without a limit sends 16000.
    b.emplace("max_output_tokens",
              maxOutputTokens.value_or(definition.maxTokens.value_or(defaultMaxOutputTokens)));
    // An absent or empty effort leaves the key out altogether, so the service applies its own
    // default.
    if (reasoningEffort && !reasoningEffort->empty()) {
        b.emplace("reasoning", JSONValue::Object{{"effort", *reasoningEffort}});
    }
    // A definition with a schema asks for an answer held strictly to it. The parallel tool flag
    // set above is taken out again, so the two keys do not appear in the same body.
    if (definition.schema) {
        b.erase("parallel_tool_calls");
        b.emplace("text", JSONValue::Object{{"format", JSONValue::Object{
                                                           {"type", "json_schema"},
                                                           {"name", "answer"},
                                                           {"schema", *definition.schema},
                                                           {"strict", true},
                                                       }}});
    }
    return JSONValue(std::move(b));
}

DirectOpenAITransport::DirectOpenAITransport(std::string apiKey, std::string model,
                                             std::map<AgentKind, AgentDefinition> definitions,
                                             QUrl baseURL,
                                             std::optional<std::string> reasoningEffort)
    : apiKey(std::move(apiKey)),
      model(std::move(model)),
      definitions(std::move(definitions)),
      baseURL(std::move(baseURL)),
      reasoningEffort(std::move(reasoningEffort)) {}

// Works on a copy, so baseURL stays as configured. The slash is added only when missing: paths
// "/v1" and "/v1/" both end as "/v1/responses".
QUrl DirectOpenAITransport::endpoint() const {
    QUrl url = baseURL;
    QString path = url.path();
    if (!path.endsWith('/')) {
        path += '/';
    }
    url.setPath(path + "responses");
    return url;
}

Task<AgentResponse> DirectOpenAITransport::run(AgentKind kind, std::vector<JSONValue> input,
                                               CancelToken cancel) const {
    return step(*this, kind, std::move(input), false, std::move(cancel));
}

// The request metadata is unnamed because it is dropped here: nothing of it reaches the body or
// the headers.
Task<AgentResponse> DirectOpenAITransport::run(AgentKind kind, std::vector<JSONValue> input,
                                               std::optional<RequestMeta>,
                                               CancelToken cancel) const {
    return step(*this, kind, std::move(input), false, std::move(cancel));
}

// The retry flag does not repeat anything; it only goes into effortFor, which picks the reasoning
// effort for this one request.
Task<AgentResponse> DirectOpenAITransport::runStage(AgentKind kind, std::vector<JSONValue> input,
                                                    std::optional<RequestMeta>, bool retry,
                                                    CancelToken cancel) const {
    return step(*this, kind, std::move(input), retry, std::move(cancel));
}

Task<AgentResponse> DirectOpenAITransport::runQuick(std::vector<JSONValue> input,
                                                    std::optional<RequestMeta>,
                                                    CancelToken cancel) const {
    // The quick definition replaces the chat one in a copy only, so this const object and other
    // steps keep the normal chat definition. When quick is not set, the ordinary chat definition
    // answers.
    DirectOpenAITransport copy = *this;
    if (quick) {
        copy.definitions[AgentKind::chat] = *quick;
    }
    return step(std::move(copy), AgentKind::chat, std::move(input), false, std::move(cancel));
}

// Everything comes by value because a coroutine keeps its parameters in its own frame: the caller
// may drop the transport while the request is in flight. The clock is the exception, copied as a
// pointer, so it must outlive the step.
Task<AgentResponse> DirectOpenAITransport::step(DirectOpenAITransport transport, AgentKind kind,
                                                std::vector<JSONValue> input, bool retry,
                                                CancelToken cancel) {
    if (transport.apiKey.empty()) {
        throw AgentError::noAPIKey();
    }
    const auto found = transport.definitions.find(kind);
    if (found == transport.definitions.end()) {
        throw AgentError::definitionMissing(std::string(rawValue(kind)));
    }
    // Refers into the map of the transport copy held by this coroutine, so it stays valid across
    // the wait below.
    const AgentDefinition& definition = found->second;
    JSONValue body = ResponsesRequest::body(transport.model, definition, input,
                                            definition.effortFor(transport.reasoningEffort, retry),
                                            std::nullopt);
    HTTP::Headers headers;
    headers.emplace("Authorization", "Bearer " + transport.apiKey);
    const JSONValue answer =
        co_await HTTP::post(transport.endpoint(), std::move(body), std::move(headers), std::nullopt,
                            std::move(cancel), *transport.clock);
    co_return AgentResponse::parse(answer);
}

}  // namespace dorediz::agent
