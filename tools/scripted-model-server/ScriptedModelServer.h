#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace dorediz::tools {

class ServingThread;

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    std::string body;                                          // the exact bytes
    std::optional<nlohmann::json> json;                        // the body, when it is JSON

    // Value of the header (name compared without case), or nothing.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t headerCount(std::string_view name) const;
};

// What the server does with one request.
struct ScriptedAnswer {
    enum class Fault {
        none,
        drop,      // close the connection without answering
        truncate,  // send the status, headers and half the body, then close
    };

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    bool hold = false;  // wait until release() or the server stops
    std::string gate;   // when named: wait until that gate lets it through
    Fault fault = Fault::none;

    // A JSON text as the body (not checked: a test may send broken JSON on purpose).
    static ScriptedAnswer json(std::string jsonText, int status = 200);
    static ScriptedAnswer text(std::string body, int status = 200,
                               std::string contentType = "text/plain");
    // A Responses-shaped answer: {"output": items}, or one assistant message with `text`.
    static ScriptedAnswer responses(nlohmann::json outputItems);
    static ScriptedAnswer responsesText(std::string_view text);
    // A Messages-shaped answer with content blocks, stop reason and usage.
    static ScriptedAnswer messages(nlohmann::json content, std::string_view stopReason = "end_turn",
                                   nlohmann::json usage = nlohmann::json::object());
    static ScriptedAnswer messagesText(std::string_view text,
                                       std::string_view stopReason = "end_turn");
    static ScriptedAnswer dropped();
    static ScriptedAnswer truncated(std::string body, int status = 200);
    static ScriptedAnswer held();
    // A Responses answer that stopped early: "status": "incomplete" with the reason.
    static ScriptedAnswer incomplete(std::string_view reason, std::string_view text = "");

    ScriptedAnswer& atGate(std::string name) {
        gate = std::move(name);
        return *this;
    }

    ScriptedAnswer& after(std::chrono::milliseconds wait) {
        delay = wait;
        return *this;
    }

    // One entry of a script file (the format is described in docs/tools.md, beside
    // `scripted-model-server SCRIPT.json`).
    static ScriptedAnswer fromJSON(const nlohmann::json& entry);
};

// Answers kept for requests of one kind: every given condition must hold. `contains` is
// looked for in the texts of the request's input items (their "text" members and string
// contents).
struct ScriptedRule {
    std::optional<std::string> agent;  // the body's "agent"
    std::optional<bool> retry;         // the body's "retry" (absent counts as false)
    std::optional<std::string> contains;
    std::deque<ScriptedAnswer> answers;
};

// When one request arrived and when its answer was done (or the connection given up).
struct ScriptedArrival {
    std::string agent;
    bool retry = false;
    std::optional<long long> seq;  // the body's "meta"."seq"
    std::chrono::steady_clock::time_point arrived;
    std::optional<std::chrono::steady_clock::time_point> finished;
    std::size_t inFlight = 0;  // requests in flight just after this one arrived
};

// A model service stand-in on 127.0.0.1 with a port of its own. It answers requests on any
// path and method: first from the first rule that matches and still has answers, then in
// arrival order from its script; when the script is used up it asks the responder, then the
// oracle when it is on, and otherwise answers 501. Every request is recorded and logged.
//
// The oracle answers the deck-building stages from the request alone: "deck_read" with one
// digest per "## Slide N" section, "deck_outline" with one card per digest line (hidden
// slides as backups), "deck_build" with one statement card per planned card, made of the
// words of its slides' sections.
//
// The rules answer a chat turn from its message alone, for runs without the maker's agent
// service: a card holding the message's words (placed at a corner or edge the message names),
// a live checklist or agenda when the message asks for one and lists its items, then one reply
// line; a presentation sent with the message is imported and built in stages, which the oracle
// answers.
class ScriptedModelServer {
  public:
    using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;

    ScriptedModelServer();
    // On `port` of 127.0.0.1, any free one for 0.
    explicit ScriptedModelServer(std::vector<ScriptedAnswer> script, int port = 0);
    ~ScriptedModelServer();
    ScriptedModelServer(const ScriptedModelServer&) = delete;
    ScriptedModelServer& operator=(const ScriptedModelServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(std::string_view path = "") const;

    void play(std::vector<ScriptedAnswer> answers);
    // Called on the server's threads, several at once when requests overlap.
    void respondWith(Responder responder);
    // Called for every request as it arrives, on the server's threads.
    void observe(std::function<void(const RecordedRequest&)> observer);
    // Lets every held answer go, now and later.
    void release();
    void addRule(ScriptedRule rule);
    // Lets `count` answers waiting at (or later reaching) the gate through; without a count,
    // every one, now and later.
    void openGate(const std::string& name, std::optional<std::size_t> count = std::nullopt);
    void setOracle(bool on);
    // Answers by the rules once the script is used up (before the oracle).
    void setRules(bool on);
    // Keep request bodies in requests() (on by default; off keeps long runs small).
    void keepBodies(bool on);
    std::vector<ScriptedArrival> log() const;
    std::size_t peakInFlight() const;
    // Waits (real time) until `count` answers are waiting at the gate.
    bool waitAtGate(const std::string& name, std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // The oracle's answer to one request body; a 400 for a body it cannot read. `whole`: a
    // slide a card cannot hold whole (a chart, a picture, too many rows) gets no card, so that
    // it keeps its own page, as the rules' local agent answers; else every slide gets a card.
    static ScriptedAnswer oracleAnswer(const nlohmann::json& body, bool whole = false);
    // The rules' answer to one request body: chat turns by rule, deck stages by the oracle.
    static ScriptedAnswer ruleAnswer(const nlohmann::json& body);
    // The texts of a body's input items, in order.
    static std::vector<std::string> inputTexts(const nlohmann::json& body);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Waits (real time) until `count` requests arrived.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // A script file: a JSON array of entries, or an object whose "answers" member is one.
    static std::vector<ScriptedAnswer> loadScript(const std::filesystem::path& file);

  private:
    void handle(RecordedRequest request, const std::string& remoteAddress, int remotePort,
                void* response);
    // Waits `delay`, until released (hold) and through the gate; false when the server is
    // stopping.
    bool wait(std::chrono::milliseconds delay, bool hold, const std::string& gate);
    void finished(std::size_t entry);

    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::unique_ptr<ServingThread> serving_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<ScriptedAnswer> script_;
    Responder responder_;
    std::function<void(const RecordedRequest&)> observer_;
    std::vector<RecordedRequest> requests_;
    std::vector<ScriptedRule> rules_;
    struct Gate {
        std::size_t passes = 0;
        bool open = false;
        std::size_t waiting = 0;
    };
    std::map<std::string, Gate> gates_;
    std::vector<ScriptedArrival> log_;
    std::size_t inFlight_ = 0;
    std::size_t peak_ = 0;
    bool oracle_ = false;
    bool byRule_ = false;
    bool keepBodies_ = true;
    bool released_ = false;
    bool stopping_ = false;
};

}  // namespace dorediz::tools
