/*
 * Turns each live operation into one JSON POST and checks the reply. The public calls build a body
 * and pick a time limit, then hand a copy of the object to a static coroutine, so the running task
 * does not depend on the caller's object. There the bearer token is awaited first, and the
 * exchange then runs under the limit. Only ask looks inside its reply; config and write return the
 * JSON as it came.
 */
#include "DoredizAgent/Live/BackendLive.h"

#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "platform/runtime/Timeout.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Clock;
using platform::Task;
using namespace std::chrono_literals;

QUrl BackendLive::endpoint(const QUrl& origin) {
    QUrl base = origin;
    QString path = base.path();
    if (!path.endsWith('/')) {
        path += '/';
    }
    base.setPath(path);
    return base.resolved(QUrl(QStringLiteral("api/live")));
}

Clock::Duration BackendLive::configTimeout() {
    return 10s;
}

Clock::Duration BackendLive::writeTimeout(LiveWrite kind) {
    switch (kind) {
        case LiveWrite::shape:
            return 20s;
        case LiveWrite::item:
            return 6s;
        case LiveWrite::data:
            return 10s;
        case LiveWrite::memory:
            break;
    }
    return 15s;
}

JSONValue BackendLive::configBody() {
    return JSONValue(JSONValue::Object{{"op", "config"}});
}

JSONValue BackendLive::askBody(JSONValue state, JSONValue questions) {
    return JSONValue(JSONValue::Object{
        {"op", "ask"}, {"state", std::move(state)}, {"questions", std::move(questions)}});
}

JSONValue BackendLive::writeBody(LiveWrite kind, JSONValue content,
                                 const std::vector<std::string>& fields) {
    JSONValue::Object body{{"op", std::string(rawValue(kind))}, {"content", std::move(content)}};
    if (kind == LiveWrite::item) {
        JSONValue::Array names(fields.begin(), fields.end());
        body.emplace("fields", std::move(names));
    }
    return JSONValue(std::move(body));
}

JSONValue BackendLive::answers(const JSONValue& reply) {
    // A reply that is not an object is treated like one without the member.
    const JSONValue* inner = reply.object() ? reply.member("answers") : nullptr;
    if (!inner || !inner->object()) {
        throw AgentError::malformed("live: no answers");
    }
    return *inner;
}

Task<JSONValue> BackendLive::config(CancelToken cancel) const {
    return post(*this, configBody(), configTimeout(), std::move(cancel));
}

Task<JSONValue> BackendLive::ask(JSONValue state, JSONValue questions, CancelToken cancel) const {
    return askAnswers(*this, askBody(std::move(state), std::move(questions)), std::move(cancel));
}

Task<JSONValue> BackendLive::write(LiveWrite kind, JSONValue content,
                                   std::vector<std::string> fields, CancelToken cancel) const {
    return post(*this, writeBody(kind, std::move(content), fields), writeTimeout(kind),
                std::move(cancel));
}

Task<JSONValue> BackendLive::askAnswers(BackendLive live, JSONValue body, CancelToken cancel) {
    // The caller gets the inner object only, so a reply that lacks it fails here and not at a
    // later lookup.
    const JSONValue reply = co_await post(std::move(live), std::move(body), askTimeout, cancel);
    co_return answers(reply);
}

Task<JSONValue> BackendLive::post(BackendLive live, JSONValue body, Clock::Duration limit,
                                  CancelToken cancel) {
    // Awaited before the limit starts, so time spent obtaining the token does not count towards
    // it.
    const std::string bearer = co_await live.token(cancel);
    HTTP::Headers headers;
    headers.emplace("Authorization", "Bearer " + bearer);
    Clock& clock = *live.clock;
    // The limit is the whole exchange, not only the wait for the next byte.
    co_return co_await platform::withTimeout(
        limit,
        [&](CancelToken token) {
            // Body and headers are moved out, so this closure can serve one attempt only.
            return HTTP::post(live.url, std::move(body), std::move(headers), limit,
                              std::move(token), clock);
        },
        cancel, clock);
}

}  // namespace dorediz::agent
