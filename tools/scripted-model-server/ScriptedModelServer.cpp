/*
 * Runs a loopback HTTP server whose replies are prepared in advance, and records what clients send
 * so that it can be inspected. Answers are built by small factories or parsed from a JSON script.
 * A request handler records each arrival and picks its answer in one locked step, sits out any
 * delay, hold or gate, and then replies, cuts the connection or sends half a body. One mutex
 * guards the script, rules, gates and logs, and one condition variable serves request threads and
 * waiting callers alike. Shutdown must wake the parked requests before it stops the server.
 */
#include "tools/scripted-model-server/ScriptedModelServer.h"


#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/standin-support/ServingThread.h"

namespace dorediz::tools {

namespace {

// Compares ASCII names without regard to case. The size check comes first because std::equal reads
// as many characters of b as a has. The casts matter because std::tolower is undefined for
// negative char values.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns null when the key is absent or the value is not an object. A key that is present with a
// JSON null still yields a non-null pointer, so callers that need a type must check it.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

// Returns the first match in stored order; headerCount tells whether a name was repeated.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::size_t RecordedRequest::headerCount(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); }));
}

ScriptedAnswer ScriptedAnswer::json(std::string jsonText, int status) {
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(jsonText);
    return a;
}

ScriptedAnswer ScriptedAnswer::text(std::string body, int status, std::string contentType) {
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(contentType);
    return a;
}

// Expects the array of output items and wraps it, so [] becomes {"output":[]}.
ScriptedAnswer ScriptedAnswer::responses(nlohmann::json outputItems) {
    return json(nlohmann::json{{"output", std::move(outputItems)}}.dump());
}

ScriptedAnswer ScriptedAnswer::responsesText(std::string_view text) {
    nlohmann::json message = {
        {"type", "message"},
        {"role", "assistant"},
        {"content", nlohmann::json::array({{{"type", "output_text"}, {"text", text}}})}};
    return responses(nlohmann::json::array({message}));
}

ScriptedAnswer ScriptedAnswer::messages(nlohmann::json content, std::string_view stopReason,
                                        nlohmann::json usage) {
    nlohmann::json body = {{"type", "message"},
                           {"role", "assistant"},
                           {"content", std::move(content)},
                           {"stop_reason", stopReason},
                           {"usage", std::move(usage)}};
    return json(body.dump());
}

ScriptedAnswer ScriptedAnswer::messagesText(std::string_view text, std::string_view stopReason) {
    return messages(nlohmann::json::array({{{"type", "text"}, {"text", text}}}), stopReason);
}

ScriptedAnswer ScriptedAnswer::dropped() {
    ScriptedAnswer a;
    a.fault = Fault::drop;
    return a;
}

// The body is given whole here; handle() announces its full length and sends only the first half.
ScriptedAnswer ScriptedAnswer::truncated(std::string body, int status) {
    ScriptedAnswer a = json(std::move(body), status);
    a.fault = Fault::truncate;
    return a;
}

// The text "late" goes out only after release(). If the server stops first, the connection is cut
// instead.
ScriptedAnswer ScriptedAnswer::held() {
    ScriptedAnswer a = responsesText("late");
    a.hold = true;
    return a;
}

// Empty text gives an empty output array rather than a message with an empty text part.
ScriptedAnswer ScriptedAnswer::incomplete(std::string_view reason, std::string_view text) {
    nlohmann::json output = nlohmann::json::array();
    if (!text.empty()) {
        output.push_back({{"type", "message"},
                          {"role", "assistant"},
                          {"content", nlohmann::json::array({{{"type", "output_text"},
                                                              {"text", text}}})}});
    }
    return json(nlohmann::json{{"status", "incomplete"},
                               {"incomplete_details", {{"reason", reason}}},
                               {"output", std::move(output)}}
                    .dump());
}

// Builds the answer in two passes: one key chooses the body, then the remaining keys adjust the
// result. A value of the wrong type throws from the JSON library.
ScriptedAnswer ScriptedAnswer::fromJSON(const nlohmann::json& entry) {
    if (!entry.is_object()) {
        throw std::runtime_error("a script entry must be an object");
    }
    ScriptedAnswer a;
    // The first key found wins, in the order responses, messages, json, text. Each branch replaces
    // the whole answer, so the overrides below must come after it: {"responses":"hi","status":429}
    // keeps its text body and ends with status 429. With none of these keys, the default answer is
    // what gets adjusted.
    if (const auto* m = member(entry, "responses")) {
        a = m->is_string() ? responsesText(m->get<std::string>()) : responses(*m);
    } else if (const auto* m = member(entry, "messages")) {
        const auto* stop = member(entry, "stop_reason");
        const auto* usage = member(entry, "usage");
        const std::string stopReason = stop ? stop->get<std::string>() : "end_turn";
        // A bare string is shorthand for a single text block; anything else is passed on as the
        // content unchanged.
        nlohmann::json content =
            m->is_string() ? nlohmann::json::array({{{"type", "text"}, {"text", *m}}}) : *m;
        a = messages(std::move(content), stopReason, usage ? *usage : nlohmann::json::object());
    } else if (const auto* m = member(entry, "json")) {
        a = json(m->dump());
    } else if (const auto* m = member(entry, "text")) {
        a = text(m->get<std::string>());
    }
    if (const auto* m = member(entry, "status")) {
        a.status = m->get<int>();
    }
    if (const auto* m = member(entry, "content_type")) {
        a.contentType = m->get<std::string>();
    }
    if (const auto* m = member(entry, "headers")) {
        for (const auto& [name, value] : m->items()) {
            a.headers.emplace_back(name, value.get<std::string>());
        }
    }
    if (const auto* m = member(entry, "delay_ms")) {
        a.delay = std::chrono::milliseconds(m->get<long long>());
    }
    if (const auto* m = member(entry, "hold")) {
        a.hold = m->get<bool>();
    }
    if (const auto* m = member(entry, "gate")) {
        a.gate = m->get<std::string>();
    }
    if (const auto* m = member(entry, "fault")) {
        const auto fault = m->get<std::string>();
        if (fault == "drop") {
            a.fault = Fault::drop;
        } else if (fault == "truncate") {
            a.fault = Fault::truncate;
        } else if (fault != "none") {
            throw std::runtime_error("unknown fault \"" + fault + "\"");
        }
    }
    return a;
}

// Loads all or nothing: an unreadable file, malformed JSON (an empty file included) or one bad
// entry throws, and no answers are returned.
std::vector<ScriptedAnswer> ScriptedModelServer::loadScript(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json script = nlohmann::json::parse(text.str());
    const nlohmann::json* entries = &script;
    if (script.is_object()) {
        entries = member(script, "answers");
    }
    // The pointer is null when the script is an object without "answers", so it has to be tested
    // before is_array().
    if (!entries || !entries->is_array()) {
        throw std::runtime_error("a script is an array of answers or {\"answers\": [...]}");
    }
    std::vector<ScriptedAnswer> answers;
    for (const auto& entry : *entries) {
        answers.push_back(ScriptedAnswer::fromJSON(entry));
    }
    return answers;
}

ScriptedModelServer::ScriptedModelServer() : ScriptedModelServer(std::vector<ScriptedAnswer>{}) {}

ScriptedModelServer::ScriptedModelServer(std::vector<ScriptedAnswer> script, int port)
    : server_(std::make_unique<httplib::Server>()),
      script_(std::make_move_iterator(script.begin()), std::make_move_iterator(script.end())) {
    // One request per connection: an idle kept-alive connection would hold a worker (and the
    // shutdown) for the keep-alive time-out.
    server_->set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        for (const auto& [name, value] : req.headers) {
            r.headers.emplace_back(name, value);
        }
        r.body = req.body;
        // Parsing with exceptions turned off marks bad input as discarded. Such a body, an empty
        // one included, is recorded with no JSON value, while the raw text stays in body.
        r.json = nlohmann::json::parse(req.body, nullptr, false);
        if (r.json->is_discarded()) {
            r.json.reset();
        }
        handle(std::move(r), req.remote_addr, req.remote_port, &res);
    };
    const std::string any = ".*";
    server_->Get(any, handler);
    server_->Post(any, handler);
    server_->Put(any, handler);
    server_->Patch(any, handler);
    server_->Delete(any, handler);
    server_->Options(any, handler);
    // Serving starts after the handlers are registered, since requests can arrive from this point
    // on. The handlers capture this, so the object must stay at its address while serving.
    serving_ = std::make_unique<ServingThread>(*server_, "scripted model server", port);
    port_ = serving_->port();
}

ScriptedModelServer::~ScriptedModelServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a thread between testing its condition and going to sleep
        // can't miss the wake-up. Requests parked in wait() then return, and stop() isn't left
        // with workers that can't finish.
        stopping_ = true;
    }
    changed_.notify_all();
    serving_->stop();
}

std::string ScriptedModelServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Appends behind the answers still queued; requests that have already chosen their answer are
// unaffected.
void ScriptedModelServer::play(std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mutex_);
    for (auto& a : answers) {
        script_.push_back(std::move(a));
    }
}

// Consulted only when no rule answer matches and the script is empty. It runs without the mutex
// and may run on several worker threads at once, so it must guard its own state.
void ScriptedModelServer::respondWith(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

// Each request copies the observer on arrival, so a replaced one may still be running afterwards;
// what it captures must outlive those requests.
void ScriptedModelServer::observe(std::function<void(const RecordedRequest&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// Permanent: released_ is not reset, so later held answers no longer block either.
void ScriptedModelServer::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

std::vector<RecordedRequest> ScriptedModelServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ScriptedModelServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Counts all requests since the start, not new ones, and returns false on time-out. A request
// counts once it is recorded, which is before its answer is sent.
bool ScriptedModelServer::waitForRequests(std::size_t count,
                                          std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

// Applies delay, hold and gate one after another, so their times add up. Returns false when the
// server is stopping, and the caller must then send no answer.
bool ScriptedModelServer::wait(std::chrono::milliseconds delay, bool hold,
                               const std::string& gate) {
    std::unique_lock lock(mutex_);
    if (delay.count() > 0) {
        changed_.wait_for(lock, delay, [&] { return stopping_; });
    }
    if (hold) {
        changed_.wait(lock, [&] { return stopping_ || released_; });
    }
    if (!gate.empty()) {
        // The reference is kept while the lock is released in the wait, so the gate container must
        // not move its elements when other gates are added.
        Gate& g = gates_[gate];
        ++g.waiting;
        // Wakes waitAtGate() callers, which look at the new waiting count once the wait below
        // gives up the lock. At a gate already open, the count rises and falls under one lock and
        // they don't see it.
        changed_.notify_all();
        changed_.wait(lock, [&] { return stopping_ || g.open || g.passes > 0; });
        --g.waiting;
        // A pass is used up only when it was what let the request through. With openGate("a", 2)
        // and three requests waiting, passes go 2, 1, 0 and the third stays parked.
        if (!stopping_ && !g.open) {
            --g.passes;
        }
    }
    return !stopping_;
}

// Must run once per logged request, or the in-flight count drifts. The entry index stays valid
// because log_ only grows.
void ScriptedModelServer::finished(std::size_t entry) {
    {
        std::lock_guard lock(mutex_);
        log_[entry].finished = std::chrono::steady_clock::now();
        --inFlight_;
    }
    changed_.notify_all();
}

void ScriptedModelServer::addRule(ScriptedRule rule) {
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
}

// With a count, lets that many requests through, and passes granted early are kept for later
// arrivals. Without one, the gate stays open for good. notify_all is needed because threads with
// different conditions share changed_.
void ScriptedModelServer::openGate(const std::string& name, std::optional<std::size_t> count) {
    {
        std::lock_guard lock(mutex_);
        Gate& g = gates_[name];
        if (count) {
            g.passes += *count;
        } else {
            g.open = true;
        }
    }
    changed_.notify_all();
}

bool ScriptedModelServer::waitAtGate(const std::string& name, std::size_t count,
                                     std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        auto g = gates_.find(name);
        return g != gates_.end() && g->second.waiting >= count;
    });
}

void ScriptedModelServer::setOracle(bool on) {
    std::lock_guard lock(mutex_);
    oracle_ = on;
}

// Switches on the computed ruleAnswer() fallback, which takes precedence over the oracle. Rules
// added with addRule() apply whatever this is set to.
void ScriptedModelServer::setRules(bool on) {
    std::lock_guard lock(mutex_);
    byRule_ = on;
}

// When off, requests are still counted and keep method, path and headers, but their body and JSON
// are left empty.
void ScriptedModelServer::keepBodies(bool on) {
    std::lock_guard lock(mutex_);
    keepBodies_ = on;
}

std::vector<ScriptedArrival> ScriptedModelServer::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t ScriptedModelServer::peakInFlight() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

void ScriptedModelServer::handle(RecordedRequest request, const std::string& remoteAddress,
                                 int remotePort, void* out) {
    // The void pointer hides the type from the compiler, so callers must pass an
    // httplib::Response.
    auto& res = *static_cast<httplib::Response*>(out);
    std::optional<ScriptedAnswer> answer;
    Responder responder;
    std::function<void(const RecordedRequest&)> observer;
    bool oracle = false;
    bool rules = false;
    std::size_t entry = 0;
    {
        // Logging, counting and choosing the answer share one lock, so concurrent requests can't
        // take the same answer, and log_ and requests_ keep the same order.
        std::lock_guard lock(mutex_);
        ScriptedArrival arrival;
        arrival.arrived = std::chrono::steady_clock::now();
        std::vector<std::string> texts;
        if (request.json && request.json->is_object()) {
            const nlohmann::json& body = *request.json;
            if (const auto* agent = member(body, "agent"); agent && agent->is_string()) {
                arrival.agent = agent->get<std::string>();
            }
            if (const auto* retry = member(body, "retry"); retry && retry->is_boolean()) {
                arrival.retry = retry->get<bool>();
            }
            if (const auto* meta = member(body, "meta"); meta && meta->is_object()) {
                if (const auto* seq = member(*meta, "seq"); seq && seq->is_number()) {
                    arrival.seq = seq->get<long long>();
                }
            }
            texts = inputTexts(body);
        }
        ++inFlight_;
        // The count includes requests parked in wait(): three that arrive before any finishes give
        // a peak of 3.
        peak_ = std::max(peak_, inFlight_);
        arrival.inFlight = inFlight_;
        entry = log_.size();
        for (auto& rule : rules_) {
            // Rules are tried in the order added, and a used-up rule is skipped so that a later
            // one can match. Conditions left unset match anything.
            if (rule.answers.empty() || (rule.agent && *rule.agent != arrival.agent) ||
                (rule.retry && *rule.retry != arrival.retry)) {
                continue;
            }
            // With no input texts, none_of is true, so a rule with a contains condition can't
            // match a request whose body isn't a JSON object.
            if (rule.contains &&
                std::none_of(texts.begin(), texts.end(), [&](const std::string& t) {
                    return t.find(*rule.contains) != std::string::npos;
                })) {
                continue;
            }
            answer = std::move(rule.answers.front());
            rule.answers.pop_front();
            break;
        }
        log_.push_back(std::move(arrival));
        if (keepBodies_) {
            requests_.push_back(request);
        } else {
            RecordedRequest kept;
            kept.method = request.method;
            kept.path = request.path;
            kept.headers = request.headers;
            requests_.push_back(std::move(kept));
        }
        observer = observer_;
        // An answer from a rule leaves the script untouched; the next unmatched request gets the
        // script's front entry.
        if (answer) {
        } else if (!script_.empty()) {
            answer = std::move(script_.front());
            script_.pop_front();
        } else {
            responder = responder_;
            oracle = oracle_;
            rules = byRule_;
        }
    }
    changed_.notify_all();
    // Runs after the lock is released, so the observer may call this server's own methods without
    // deadlock.
    if (observer) {
        observer(request);
    }
    if (!answer) {
        if (responder) {
            answer = responder(request);
        } else if (rules) {
            answer = request.json ? ruleAnswer(*request.json)
                                  : ScriptedAnswer::text("the rules read JSON bodies", 400);
        } else if (oracle) {
            answer = request.json ? oracleAnswer(*request.json)
                                  : ScriptedAnswer::text("the oracle reads JSON bodies", 400);
        } else {
            answer = ScriptedAnswer::text("no scripted answer for " + request.path, 501);
        }
    }
    // Frees the body and JSON before a wait that may be long; nothing below may read the request.
    request = RecordedRequest();
    if (!wait(answer->delay, answer->hold, answer->gate)) {
        shutDownConnection(port_, remoteAddress, remotePort);
        finished(entry);
        return;
    }
    // The log calls the request done once its answer is handed to the connection.
    struct Done {
        ScriptedModelServer* server;
        std::size_t entry;
        ~Done() { server->finished(entry); }
    } done{this, entry};
    switch (answer->fault) {
        case ScriptedAnswer::Fault::drop:
            shutDownConnection(port_, remoteAddress, remotePort);
            return;
        case ScriptedAnswer::Fault::truncate: {
            res.status = answer->status;
            // Shared ownership keeps the text alive, because httplib calls the provider after this
            // handler has returned.
            auto body = std::make_shared<std::string>(std::move(answer->body));
            res.set_content_provider(
                body->size(), answer->contentType,
                [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // Ten bytes are announced and five sent for a ten-byte body; returning false
                    // then makes httplib abandon the response, leaving the client short. A
                    // one-byte body sends nothing.
                    if (offset == 0 && body->size() > 1) {
                        sink.write(body->data(), body->size() / 2);
                    }
                    return false;
                });
            return;
        }
        case ScriptedAnswer::Fault::none:
            break;
    }
    res.status = answer->status;
    for (const auto& [name, value] : answer->headers) {
        res.set_header(name, value);
    }
    if (!answer->body.empty()) {
        res.set_content(answer->body, answer->contentType);
    }
}

}  // namespace dorediz::tools
