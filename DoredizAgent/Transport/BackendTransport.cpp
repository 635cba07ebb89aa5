/*
 * Builds one JSON body per step and posts it with a bearer token, then parses the reply as an
 * AgentResponse. Both run overloads lead to runStage, while runQuick builds its own body; the two
 * meet in post. The body is printed before that coroutine is called, and the coroutine works on a
 * copy of the transport, so neither the input nor this object has to outlive the call.
 */
#include "DoredizAgent/Transport/BackendTransport.h"

#include "DoredizAgent/Transport/HTTP.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

BackendTransport::BackendTransport(QUrl url, bool decks, bool deckPipeline,
                                   std::optional<std::string> model, TokenProvider token)
    : url(std::move(url)),
      token(std::move(token)),
      decks(decks),
      deckPipeline(deckPipeline),
      model(std::move(model)) {}

JSONValue BackendTransport::body(AgentKind kind, std::vector<JSONValue> input,
                                 const std::optional<RequestMeta>& meta, bool decks,
                                 bool deckPipeline, bool quick, bool retry,
                                 const std::optional<std::string>& model) {
    JSONValue::Object b;
    b.emplace("agent", std::string(rawValue(kind)));
    b.emplace("input", JSONValue(std::move(input)));
    if (meta) {
        b.emplace("meta", meta->json());
    }
    // Decks, quick and brand go out for chat alone. Example: a quick chat with decks on and the
    // pipeline off carries decks, quick, brand and direct, but no deckPipeline.
    const bool chat = kind == AgentKind::chat;
    if (chat && decks) {
        b.emplace("decks", true);
        // Nested on purpose of meaning: the pipeline flag is sent only along with decks, so
        // setting it alone has no effect.
        if (deckPipeline) {
            b.emplace("deckPipeline", true);
        }
    }
    if (chat && quick) {
        b.emplace("quick", true);
    }
    // A retry of any other kind looks the same to the service as a first try.
    if (retry && isDeckStage(kind)) {
        b.emplace("retry", true);
    }
    if (chat) {
        b.emplace("brand", true);
    }
    b.emplace("direct", true);
    // An empty model name counts as unset and leaves the key out.
    if (model && !model->empty()) {
        b.emplace("model", *model);
    }
    return JSONValue(std::move(b));
}

Task<AgentResponse> BackendTransport::run(AgentKind kind, std::vector<JSONValue> input,
                                          CancelToken cancel) const {
    return runStage(kind, std::move(input), std::nullopt, false, std::move(cancel));
}

Task<AgentResponse> BackendTransport::run(AgentKind kind, std::vector<JSONValue> input,
                                          std::optional<RequestMeta> meta,
                                          CancelToken cancel) const {
    return runStage(kind, std::move(input), std::move(meta), false, std::move(cancel));
}

Task<AgentResponse> BackendTransport::runStage(AgentKind kind, std::vector<JSONValue> input,
                                               std::optional<RequestMeta> meta, bool retry,
                                               CancelToken cancel) const {
    return post(*this,
                HTTP::jsonBytes(
                    body(kind, std::move(input), meta, decks, deckPipeline, false, retry, model)),
                std::move(cancel));
}

Task<AgentResponse> BackendTransport::runQuick(std::vector<JSONValue> input,
                                               std::optional<RequestMeta> meta,
                                               CancelToken cancel) const {
    // Fixed to chat, with quick set and retry off, so it differs from a chat run only by the quick
    // flag.
    return post(*this,
                HTTP::jsonBytes(body(AgentKind::chat, std::move(input), meta, decks, deckPipeline,
                                     true, false, model)),
                std::move(cancel));
}

Task<AgentResponse> BackendTransport::post(BackendTransport transport, QByteArray body,
                                           CancelToken cancel) {
    // Fetched anew for each step rather than stored, and awaited before the headers because they
    // need its value.
    const std::string bearer = co_await transport.token(cancel);
    // Named: g++ 12 cannot build braced temporaries inside a co_await expression.
    HTTP::Headers headers;
    headers.emplace("Authorization", "Bearer " + bearer);
    const JSONValue answer = co_await HTTP::postBytes(transport.url, std::move(body),
                                                      std::move(headers), std::nullopt, cancel,
                                                      *transport.clock);
    co_return AgentResponse::parse(answer);
}

}  // namespace dorediz::agent
