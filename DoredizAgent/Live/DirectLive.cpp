/*
 * Performs the live operations straight against two services, using settings and prompts loaded
 * from a folder when the object is built. Questions go to one host with a bearer key, and writes
 * go to the other as a message request whose output must follow a JSON schema. Configuration is
 * answered from the loaded settings with no request. Each request runs in a static coroutine
 * holding its own copy of the object, and time limits and the check of answers are shared with the
 * backend transport.
 */
#include "DoredizAgent/Live/DirectLive.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "DoredizAgent/Live/BackendLive.h"
#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Transport/AnthropicTransport.h"
#include "DoredizAgent/Transport/DirectKeys.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "platform/runtime/Timeout.h"
#include "platform/system/Defaults.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Clock;
using platform::Task;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
    std::error_code error;
    // The size is checked first, so an oversized file is refused before memory is reserved for it.
    const auto size = fs::file_size(file, error);
    if (error) {
        throw fs::filesystem_error("cannot read the live settings", file, error);
    }
    if (size > DirectLive::maxFileBytes) {
        throw fs::filesystem_error("the live settings file is too large", file,
                                   std::make_error_code(std::errc::file_too_large));
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // A stream need not set errno when opening fails, so EIO stands in when it is zero.
        throw fs::filesystem_error("cannot read the live settings", file,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    // Bounded even when the file grows while it is read.
    std::istreambuf_iterator<char> it(in), end;
    // The loop may take one byte more than the limit. That extra byte is how the check below tells
    // a file that grew too large from one of exactly the limit.
    while (it != end && text.size() <= DirectLive::maxFileBytes) {
        text += *it++;
    }
    if (text.size() > DirectLive::maxFileBytes) {
        throw fs::filesystem_error("the live settings file is too large", file,
                                   std::make_error_code(std::errc::file_too_large));
    }
    return text;
}

QUrl joined(const QUrl& origin, std::string_view path) {
    QUrl url = origin;
    url.setPath(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    return url;
}

// Properties not listed are forbidden, so the caller names everything the object may hold.
JSONValue objectSchema(JSONValue::Array required, JSONValue::Object properties) {
    return JSONValue(JSONValue::Object{{"type", "object"},
                                       {"additionalProperties", false},
                                       {"required", std::move(required)},
                                       {"properties", std::move(properties)}});
}

}  // namespace

DirectLiveHosts DirectLiveHosts::fromDefaults(const platform::Defaults& defaults) {
    DirectLiveHosts hosts;
    // A missing or empty setting leaves the default host in place.
    if (auto zan = defaults.getString(zanSetting); zan && !zan->empty()) {
        hosts.zan = QUrl(QString::fromStdString(*zan));
    }
    if (auto anthropic = defaults.getString(anthropicSetting); anthropic && !anthropic->empty()) {
        hosts.anthropic = QUrl(QString::fromStdString(*anthropic));
    }
    return hosts;
}

// Reads everything up front and throws on the first file that cannot be used, so a constructed
// object holds a prompt for each kind in allLiveWrites. Later edits to the folder are seen only by
// a new object.
DirectLive::DirectLive(std::string zanKey, std::string anthropicKey, const fs::path& folder,
                       Hosts hosts)
    : zanKey(std::move(zanKey)), anthropicKey(std::move(anthropicKey)), hosts(std::move(hosts)) {
    live = JSONValue::parse(readFile(folder / "live.json"));
    for (LiveWrite kind : allLiveWrites) {
        const std::string relative = "prompts/live-" + std::string(rawValue(kind)) + ".md";
        const std::string text = readFile(folder / relative);
        // Trimming comes before the empty test, so a prompt file of nothing but whitespace counts
        // as missing. The name before the colons is looked up as a namespace, so the local string
        // does not hide it.
        const std::string prompt(text::trimmed(text));
        if (prompt.empty()) {
            throw AgentError::definitionMissing(relative);
        }
        prompts[kind] = prompt;
    }
}

// The keys are awaited one after the other and the files are read last, so a failed key read ends
// the task before the folder is touched. The store is held by reference and must outlive the task;
// the folder is taken by value for the same reason.
Task<DirectLive> DirectLive::create(platform::SecretStore& store, fs::path folder, Hosts hosts) {
    std::string zan = co_await DirectKeys::read(store, std::string(DirectKeys::zan));
    std::string anthropic = co_await DirectKeys::read(store, std::string(DirectKeys::anthropic));
    co_return DirectLive(std::move(zan), std::move(anthropic), folder, std::move(hosts));
}

QUrl DirectLive::zanEndpoint() const {
    return joined(hosts.zan, zanPath);
}

QUrl DirectLive::anthropicEndpoint() const {
    return joined(hosts.anthropic, anthropicPath);
}

std::int64_t DirectLive::maxTokens(LiveWrite kind) {
    switch (kind) {
        case LiveWrite::shape:
            return 3000;
        case LiveWrite::item:
            return 300;
        case LiveWrite::data:
            return 1500;
        case LiveWrite::memory:
            break;
    }
    return 2000;
}

Clock::Duration DirectLive::writeTimeout(LiveWrite kind) {
    // Both transports use one table of limits, so a change there applies here too.
    return BackendLive::writeTimeout(kind);
}

// Builds the shape the writer's answer must have. The shape kind takes its schema from the loaded
// settings, or a default JSONValue when there is none; the others are built here, with memory
// handled after the switch.
JSONValue DirectLive::schema(LiveWrite kind, const std::vector<std::string>& fields) const {
    switch (kind) {
        case LiveWrite::shape: {
            const JSONValue* s = live.member("shapeSchema");
            return s ? *s : JSONValue();
        }
        case LiveWrite::item: {
            JSONValue::Array required;
            JSONValue::Object properties;
            std::set<std::string> seen;
            for (const auto& f : fields) {
                // "state" is left out and repeats are dropped: the fields title, state, title give
                // one required string property, title. The set keeps names unique while the
                // required list stays in the caller's order.
                if (f != "state" && seen.insert(f).second) {
                    required.emplace_back(f);
                    properties.emplace(f, JSONValue::Object{{"type", "string"}});
                }
            }
            // Both members are required, so even an answer with add set to false must carry an
            // item.
            return objectSchema(
                {"add", "item"},
                {{"add", JSONValue::Object{{"type", "boolean"}}},
                 {"item", objectSchema(std::move(required), std::move(properties))}});
        }
        case LiveWrite::data:
            // The new data travels as a string holding JSON, because its structure is not known to
            // this schema.
            return objectSchema(
                {"change", "data"},
                {{"change", JSONValue::Object{{"type", "boolean"}}},
                 {"data",
                  JSONValue::Object{{"type", "string"},
                                    {"description", "the complete new data as JSON, or empty"}}}});
        case LiveWrite::memory:
            break;
    }
    return objectSchema({"memory"}, {{"memory", JSONValue::Object{{"type", "string"}}}});
}

JSONValue DirectLive::askBody(JSONValue state, JSONValue questions) const {
    // The model named in the settings wins over the built-in default; writeBody chooses its model
    // the same way.
    const JSONValue* decider = live.member("decider");
    return JSONValue(
        JSONValue::Object{{"model", decider ? *decider : JSONValue(std::string(defaultDecider))},
                          {"state", std::move(state)},
                          {"questions", std::move(questions)}});
}

// The prompt goes in the system part and the content in the single user message. The prompt is the
// same for each call of a kind, so it carries the cache mark, while the changing content stays
// outside it.
JSONValue DirectLive::writeBody(LiveWrite kind, const JSONValue& content,
                                const std::vector<std::string>& fields) const {
    const JSONValue* writer = live.member("writer");
    const auto prompt = prompts.find(kind);
    return JSONValue(JSONValue::Object{
        {"model", writer ? *writer : JSONValue(std::string(defaultWriter))},
        {"max_tokens", maxTokens(kind)},
        {"thinking", JSONValue::Object{{"type", "disabled"}}},
        {"output_config",
         JSONValue::Object{{"effort", "low"},
                           {"format", JSONValue::Object{{"type", "json_schema"},
                                                        {"schema", schema(kind, fields)}}}}},
        {"system", JSONValue::Array{JSONValue::Object{
                       {"type", "text"},
                       {"text", prompt == prompts.end() ? std::string() : prompt->second},
                       {"cache_control", JSONValue::Object{{"type", "ephemeral"}}}}}},
        {"messages",
         JSONValue::Array{JSONValue::Object{{"role", "user"}, {"content", content.text()}}}},
    });
}

// Joins the text blocks before parsing, since one JSON document may be split between them: the
// parts {"add": and true} parse as one object. Blocks of another type are skipped.
JSONValue DirectLive::writerAnswer(const JSONValue& reply) {
    std::string text;
    const JSONValue* content = reply.member("content");
    if (content && content->array()) {
        for (const auto& block : *content->array()) {
            const std::string* type = block.object() ? block.stringMember("type") : nullptr;
            const std::string* part =
                type && *type == "text" ? block.stringMember("text") : nullptr;
            if (part) {
                text += *part;
            }
        }
    }
    return JSONValue::parse(text);
}

Task<JSONValue> DirectLive::config(CancelToken) const {
    const auto* object = live.object();
    if (!object) {
        throw AgentError::malformed("live.json");
    }
    // Works on a copy, because the schema removed for the caller is still needed by later shape
    // writes.
    JSONValue::Object copy = *object;
    copy.erase("shapeSchema");
    co_return JSONValue(std::move(copy));
}

Task<JSONValue> DirectLive::ask(JSONValue state, JSONValue questions, CancelToken cancel) const {
    // The body is built before the coroutine starts and the object is copied into it, so the task
    // may outlive this one. The copy shares the clock pointer, so the clock must live as long as
    // the task.
    return askTask(*this, askBody(std::move(state), std::move(questions)), std::move(cancel));
}

Task<JSONValue> DirectLive::write(LiveWrite kind, JSONValue content,
                                  std::vector<std::string> fields, CancelToken cancel) const {
    return writeTask(*this, kind, writeBody(kind, content, fields), std::move(cancel));
}

Task<JSONValue> DirectLive::askTask(DirectLive live, JSONValue body, CancelToken cancel) {
    // An empty key ends the task before any request is made.
    if (live.zanKey.empty()) {
        throw AgentError::noAPIKey();
    }
    HTTP::Headers headers;
    headers.emplace("Authorization", "Bearer " + live.zanKey);
    const Clock::Duration limit = askTimeout;
    Clock& clock = *live.clock;
    const JSONValue reply = co_await platform::withTimeout(
        limit,
        [&](CancelToken token) {
            return HTTP::post(live.zanEndpoint(), std::move(body), std::move(headers), limit,
                              std::move(token), clock);
        },
        cancel, clock);
    // The same check as for the backend, so callers see one error for a reply without answers.
    co_return BackendLive::answers(reply);
}

Task<JSONValue> DirectLive::writeTask(DirectLive live, LiveWrite kind, JSONValue body,
                                      CancelToken cancel) {
    if (live.anthropicKey.empty()) {
        throw AgentError::noAPIKey();
    }
    HTTP::Headers headers;
    // This service takes the key in its own header and not as a bearer token, and needs the API
    // version beside it.
    headers.emplace("x-api-key", live.anthropicKey);
    headers.emplace("anthropic-version", std::string(AnthropicTransport::apiVersion));
    const Clock::Duration limit = writeTimeout(kind);
    Clock& clock = *live.clock;
    const JSONValue reply = co_await platform::withTimeout(
        limit,
        [&](CancelToken token) {
            return HTTP::post(live.anthropicEndpoint(), std::move(body), std::move(headers), limit,
                              std::move(token), clock);
        },
        cancel, clock);
    // Unwraps the message, so the caller receives the JSON the model wrote and not the envelope
    // around it.
    co_return writerAnswer(reply);
}

}  // namespace dorediz::agent
