#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::tools {

// One request to "api/live" as the stand-in saw it, the bearer token hidden.
struct LiveRequest {
    std::string op;  // the body's "op", empty when there is none
    std::string path;
    std::string authorization;  // "Bearer <hidden>", "Bearer <wrong>", "<wrong>" or "" (none)
    std::string body;           // the exact bytes
    std::optional<nlohmann::json> json;
};

// The backend's live service on 127.0.0.1, port chosen by the system. It answers POSTs to
// "/api/live" in the live wire forms: "config" from its configuration, "ask" from a small
// deterministic decider, "shape", "item", "data" and "memory" from per-operation scripts, and
// by rule once a script is used up. A wrong or missing bearer token gets 401; every request
// is recorded with the token hidden (and appended to a JSON-lines file when one is named).
//
// The decider reads the state's "latest_line" and, for each question, scores each text
// against it by shared words: a "choice" criterion's text, or for a "noul" question its
// "agenda_item" or "item" (else the instructions as text). The share of the text's words found
// in the line is the probability; the choice is the best-scoring key, "none" (when offered)
// if nothing scores. So a recorded transcript moves an agenda without per-line scripts.
// A collector's "add" is 1 for a line with a question mark or an "I'll", its "kind" only for
// the sentence kind its instructions name, "dup" for a line holding a listed text whole.
//
// The item writer words the flagged line's first question, or what follows its "I'll", with
// who said it in brackets ("Can we ship? (Ana)"), and declines ({"add": false}) a line with
// neither or a wording already listed. Scripts give its faults: a held or late answer, a
// decline, an empty text, a text that is already an item.
class LiveStandin {
  public:
    static constexpr std::string_view path = "/api/live";

    LiveStandin(std::string token, nlohmann::json config);
    ~LiveStandin();
    LiveStandin(const LiveStandin&) = delete;
    LiveStandin& operator=(const LiveStandin&) = delete;

    int port() const { return server_.port(); }
    // "http://127.0.0.1:PORT/": the sign-in origin whose "api/live" this serves.
    std::string origin() const;

    void setConfig(nlohmann::json config);
    // The next request of `op` gets `answer` (queued in order, each used once).
    void script(const std::string& op, ScriptedAnswer answer);
    // The next request of `op` is answered by rule, ahead of the ones queued after it.
    void byRule(const std::string& op);
    // How many held answers were handed out so far (each waits for release()).
    std::size_t held() const;
    // Every request of `op` gets `answer` until cleared (after the queued ones).
    void always(const std::string& op, ScriptedAnswer answer);
    void clearAlways(const std::string& op);
    // Lets held answers go.
    void release() { server_.release(); }
    // Appends each request as one JSON line to `file` (token hidden).
    void recordTo(std::filesystem::path file);

    std::vector<LiveRequest> requests() const;
    std::vector<LiveRequest> requests(std::string_view op) const;
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return server_.waitForRequests(count, limit);
    }

    // A script file: {"token": …, "config": {…}, "answers": {op: [entry, …]},
    // "always": {op: entry}}; entries as the scripted model server reads them, plus
    // {"html": status} for an HTML error page and {"rule": true} for an answer by rule.
    // Every member is optional.
    void load(const nlohmann::json& script);

    // The rules, public for tests and for reading.
    static nlohmann::json decide(const nlohmann::json& state, const nlohmann::json& questions);
    static nlohmann::json shapeRule(const nlohmann::json& content);
    static nlohmann::json itemRule(const nlohmann::json& content,
                                   const std::vector<std::string>& fields);
    static nlohmann::json dataRule(const nlohmann::json& content);
    static nlohmann::json memoryRule(const nlohmann::json& content);
    // Lower-cased words of three letters or more, apart from a few fillers.
    static std::set<std::string> words(std::string_view text);
    static ScriptedAnswer entry(const nlohmann::json& entry);

  private:
    ScriptedAnswer answer(const RecordedRequest& request);

    const std::string token_;

    mutable std::mutex mutex_;  // guards everything below
    nlohmann::json config_;
    // A queued entry without an answer is answered by rule.
    std::map<std::string, std::deque<std::optional<ScriptedAnswer>>> scripts_;
    std::size_t held_ = 0;
    std::map<std::string, ScriptedAnswer> always_;
    std::vector<LiveRequest> requests_;
    std::optional<std::filesystem::path> recordFile_;

    // Last: stopped (its threads joined) before the state they read goes away.
    ScriptedModelServer server_;
};

}  // namespace dorediz::tools
